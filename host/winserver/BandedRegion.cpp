#include "BandedRegion.h"

#include <algorithm>
#include <climits>

namespace spawn::ws {

namespace {

// A band of a region: its rows and its rects.
struct Band {
    int top = 0;
    int bottom = 0;
    const Rect* first = nullptr;
    const Rect* last = nullptr; // one past
};

// The band starting at `at` (rects of a band share their top and height).
Band band_at(const Rect* at, const Rect* end)
{
    Band band { at->y, at->bottom(), at, at };
    while (band.last != end && band.last->y == band.top)
        ++band.last;
    return band;
}

// The rect with edges past the end of int cut there, so right() and
// bottom() hold; empty stays empty.
Rect clamped(const Rect& rect)
{
    if (rect.is_empty())
        return {};
    long long right = std::min<long long>(rect.wide_right(), INT_MAX);
    long long bottom = std::min<long long>(rect.wide_bottom(), INT_MAX);
    return { rect.x, rect.y, int(right - rect.x), int(bottom - rect.y) };
}

// Appends bands to a rect list, merging a band into the one above it when
// they touch and have the same spans; refuses to pass `max_rects`.
class BandWriter {
public:
    explicit BandWriter(std::vector<Rect>& out)
        : m_out(out)
    {
        m_out.clear();
    }

    // Rows top to bottom covered by the spans [first, last): only their x
    // and width count.
    bool add(int top, int bottom, const Rect* first, const Rect* last)
    {
        std::size_t count = std::size_t(last - first);
        if (count == 0 || bottom <= top)
            return true;
        if (continues_last(top, first, count)) {
            for (std::size_t i = m_last_band; i < m_out.size(); ++i)
                m_out[i].height = bottom - m_out[i].y;
            return true;
        }
        if (m_out.size() + count > BandedRegion::max_rects)
            return false;
        m_last_band = m_out.size();
        for (const Rect* s = first; s != last; ++s)
            m_out.push_back({ s->x, top, s->width, bottom - top });
        return true;
    }
    bool add(int top, int bottom, const std::vector<Rect>& spans)
    {
        return add(top, bottom, spans.data(), spans.data() + spans.size());
    }

private:
    bool continues_last(int top, const Rect* spans, std::size_t count) const
    {
        if (m_out.empty() || m_out.back().bottom() != top || m_out.size() - m_last_band != count)
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            const Rect& r = m_out[m_last_band + i];
            if (r.x != spans[i].x || r.width != spans[i].width)
                return false;
        }
        return true;
    }

    std::vector<Rect>& m_out;
    std::size_t m_last_band = 0;
};

// The spans of one row of the answer from the spans of both operands: a walk
// over every span edge of both in order, keeping whether x is inside each.
template<typename Inside>
void combine_spans(const Rect* a, const Rect* a_end, const Rect* b, const Rect* b_end,
    Inside inside, std::vector<Rect>& out)
{
    out.clear();
    // Edge k of a span list: the left edge of span k / 2, or its right edge.
    auto edge = [](const Rect* spans, std::size_t k) {
        const Rect& r = spans[k / 2];
        return k % 2 == 0 ? r.x : r.right();
    };
    std::size_t a_edges = 2 * std::size_t(a_end - a), b_edges = 2 * std::size_t(b_end - b);
    std::size_t i = 0, j = 0;
    bool in_a = false, in_b = false, was_inside = false;
    int start = 0;
    while (i < a_edges || j < b_edges) {
        int x;
        if (i == a_edges)
            x = edge(b, j);
        else if (j == b_edges)
            x = edge(a, i);
        else
            x = std::min(edge(a, i), edge(b, j));
        while (i < a_edges && edge(a, i) == x) {
            in_a = !in_a;
            ++i;
        }
        while (j < b_edges && edge(b, j) == x) {
            in_b = !in_b;
            ++j;
        }
        bool now = inside(in_a, in_b);
        if (now && !was_inside)
            start = x;
        else if (!now && was_inside)
            out.push_back({ start, 0, x - start, 0 });
        was_inside = now;
    }
}

} // namespace

BandedRegion::BandedRegion(const Rect& rect)
{
    if (Rect r = clamped(rect); !r.is_empty())
        m_rects.push_back(r);
}

Rect BandedRegion::bounds() const
{
    if (m_rects.empty())
        return {};
    int left = INT_MAX, right = INT_MIN;
    for (const Rect& r : m_rects) {
        left = std::min(left, r.x);
        right = std::max(right, r.right());
    }
    int top = m_rects.front().y;
    return { left, top, right - left, m_rects.back().bottom() - top };
}

long long BandedRegion::area() const
{
    long long sum = 0;
    for (const Rect& r : m_rects)
        sum += (long long)r.width * r.height;
    return sum;
}

bool BandedRegion::contains(int x, int y) const
{
    for (const Rect& r : m_rects) {
        if (r.contains(x, y))
            return true;
    }
    return false;
}

bool BandedRegion::combine(const BandedRegion& other, Op op)
{
    auto inside = [op](bool in_a, bool in_b) {
        switch (op) {
        case Op::Unite:
            return in_a || in_b;
        case Op::Intersect:
            return in_a && in_b;
        case Op::Subtract:
            return in_a && !in_b;
        }
        return false;
    };
    std::vector<Rect> result;
    result.reserve(m_rects.size() + other.size() + 4);
    BandWriter writer(result);
    std::vector<Rect> spans;
    const Rect *a = begin(), *a_end = end(), *b = other.begin(), *b_end = other.end();
    Band band_a = a != a_end ? band_at(a, a_end) : Band {};
    Band band_b = b != b_end ? band_at(b, b_end) : Band {};
    bool have_a = a != a_end, have_b = b != b_end;
    // Rows from y down to the next edge of a band of either operand have the
    // same spans in both, so they make one band of the answer.
    int y = std::min(have_a ? band_a.top : INT_MAX, have_b ? band_b.top : INT_MAX);
    while (have_a || have_b) {
        if (op == Op::Intersect && (!have_a || !have_b))
            break;
        if (op == Op::Subtract && !have_a)
            break;
        bool in_a = have_a && band_a.top <= y;
        bool in_b = have_b && band_b.top <= y;
        int next = INT_MAX;
        if (have_a)
            next = std::min(next, in_a ? band_a.bottom : band_a.top);
        if (have_b)
            next = std::min(next, in_b ? band_b.bottom : band_b.top);
        // Where only one operand has spans, the answer has them or none.
        bool written;
        if (in_a && !in_b && op != Op::Intersect)
            written = writer.add(y, next, band_a.first, band_a.last);
        else if (in_b && !in_a && op == Op::Unite)
            written = writer.add(y, next, band_b.first, band_b.last);
        else if (in_a && in_b) {
            combine_spans(band_a.first, band_a.last, band_b.first, band_b.last, inside, spans);
            written = writer.add(y, next, spans);
        } else
            written = true;
        if (!written)
            return false;
        y = next;
        if (have_a && band_a.bottom <= y) {
            a = band_a.last;
            have_a = a != a_end;
            if (have_a)
                band_a = band_at(a, a_end);
        }
        if (have_b && band_b.bottom <= y) {
            b = band_b.last;
            have_b = b != b_end;
            if (have_b)
                band_b = band_at(b, b_end);
        }
        // Skip rows that neither operand covers.
        int first_top = std::min(have_a ? band_a.top : INT_MAX, have_b ? band_b.top : INT_MAX);
        y = std::max(y, first_top == INT_MAX ? y : first_top);
    }
    m_rects = std::move(result);
    return true;
}

BandedRegion BandedRegion::intersected(const Rect& rect) const
{
    BandedRegion out;
    Rect cut = clamped(rect);
    if (cut.is_empty() || m_rects.empty())
        return out;
    BandWriter writer(out.m_rects);
    std::vector<Rect> spans;
    // The first band that reaches below the rect's top.
    const Rect* at
        = std::partition_point(begin(), end(), [&](const Rect& r) { return r.bottom() <= cut.y; });
    while (at != end() && at->y < cut.bottom()) {
        Band band = band_at(at, end());
        spans.clear();
        for (const Rect* r = band.first; r != band.last; ++r) {
            int left = std::max(r->x, cut.x), right = std::min(r->right(), cut.right());
            if (left < right)
                spans.push_back({ left, 0, right - left, 0 });
        }
        // Never more rects than this region has, so the room always suffices.
        writer.add(std::max(band.top, cut.y), std::min(band.bottom, cut.bottom()), spans);
        at = band.last;
    }
    return out;
}

} // namespace spawn::ws
