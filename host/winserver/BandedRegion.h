#pragma once

#include "Geometry.h"

#include <cstddef>
#include <vector>

namespace spawn::ws {

// A part of the screen as disjoint rects in y-bands: a band is a run of rows
// covered by the same x-spans, sorted left to right, none touching another;
// bands run top to bottom, and two that touch with the same spans are one.
// Every region so has exactly one list of rects, however it was made, and
// each operation is one sweep down both operands' bands.
//
// The room is bounded, whatever a client sends: an operation whose answer
// would need more than max_rects rects returns false and leaves the region
// as it was. Intersecting never needs more room than the region has.
class BandedRegion {
public:
    static constexpr std::size_t max_rects = 2048;

    BandedRegion() = default;
    explicit BandedRegion(const Rect& rect);

    bool is_empty() const { return m_rects.empty(); }
    std::size_t size() const { return m_rects.size(); }
    const Rect* begin() const { return m_rects.data(); }
    const Rect* end() const { return m_rects.data() + m_rects.size(); }
    Rect bounds() const;
    long long area() const;
    bool contains(int x, int y) const;
    void clear() { m_rects.clear(); }

    bool unite(const BandedRegion& other) { return combine(other, Op::Unite); }
    bool intersect(const BandedRegion& other) { return combine(other, Op::Intersect); }
    bool subtract(const BandedRegion& other) { return combine(other, Op::Subtract); }
    bool unite(const Rect& rect) { return unite(BandedRegion(rect)); }
    bool intersect(const Rect& rect) { return intersect(BandedRegion(rect)); }
    bool subtract(const Rect& rect) { return subtract(BandedRegion(rect)); }

    // The part inside `rect`.
    BandedRegion intersected(const Rect& rect) const;

    friend bool operator==(const BandedRegion&, const BandedRegion&) = default;

private:
    enum class Op { Unite, Intersect, Subtract };
    bool combine(const BandedRegion& other, Op op);

    std::vector<Rect> m_rects; // band by band, top to bottom; left to right in a band
};

} // namespace spawn::ws
