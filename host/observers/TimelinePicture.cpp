/*
 * Turns trace events into an image in two passes. The first sorts events into lanes by (pid, tid),
 * pairs begin and end events into slices and lifetimes, and finds the time range. The lanes'
 * depths then give the image height, and the second pass paints ruler, shading, labels, lifetimes,
 * slices and instants in that order, later ones over earlier ones. Both passes work in
 * microseconds until x_of maps a time to a pixel column.
 */
#include "TimelinePicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace spawn::observers {

namespace {

constexpr int label_width = 224;
constexpr int ruler_height = 22;
constexpr int row_height = 14;
constexpr int lane_gap = 6;
// Bounds the image height whatever the input: tracks beyond this many get no lane, and slices
// nested deeper than max_depth rows are not drawn.
constexpr int max_lanes = 64;
constexpr int max_depth = 6;

constexpr uint32_t background = 0xFFFFFFFF;
constexpr uint32_t lane_shade = 0xFFF1F3F5;
constexpr uint32_t text_colour = 0xFF202428;
constexpr uint32_t rule = 0xFFB8BEC4;
constexpr uint32_t lifetime = 0xFF7A8794;
constexpr uint32_t instant = 0xFF303840;

// A viewer's kind of colours: one per name, the same name always alike.
uint32_t colour_of(const std::string& name)
{
    static constexpr uint32_t palette[] = { 0xFF4E79A7, 0xFFF28E2B, 0xFF59A14F, 0xFFE15759,
        0xFF76B7B2, 0xFFEDC948, 0xFFB07AA1, 0xFFFF9DA7, 0xFF9C755F, 0xFF6B8EC9 };
    // The hash depends on the bytes alone, so a name keeps its colour from one picture to the
    // next. With ten colours, different names can share one.
    uint32_t hash = 2166136261u;
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    return palette[hash % std::size(palette)];
}

struct Slice {
    double start, end; // microseconds
    // Row within the lane, 0 at the top: the number of B events still open around the slice.
    int depth;
    std::string name;
};

struct Lane {
    std::string process, thread;
    std::vector<Slice> slices;
    std::vector<double> instants;
    std::vector<std::pair<double, double>> lifetimes;
    std::vector<std::pair<double, std::string>> open; // B events waiting for their E
    std::map<std::string, double> async_open; // b events by id
    int depth = 1;
};

// Drawing that clips to the image, so callers may pass coordinates partly or wholly outside it.
class Canvas {
public:
    Canvas(ws::Image& image, const ws::SystemFont& font)
        : m_image(image)
        , m_font(font)
    {
    }
    void fill(int x, int y, int w, int h, uint32_t colour)
    {
        int x0 = std::max(x, 0), y0 = std::max(y, 0);
        int x1 = std::min(x + w, m_image.width), y1 = std::min(y + h, m_image.height);
        // The inner max makes the range empty when the rectangle lies wholly to one side. With x =
        // -3 and w = 10, columns 0 to 6 are filled.
        for (int row = y0; row < y1; ++row)
            std::fill(m_image.row(row) + x0, m_image.row(row) + std::max(x0, x1), colour);
    }
    // At most `room` pixels of `text`; what does not fit is left out.
    void text(int x, int y, const std::string& text, uint32_t colour, int room)
    {
        // One glyph per byte, so a multi-byte UTF-8 character takes several cells. A negative room
        // gives a negative count and draws nothing.
        int fits = std::min<int>(int(text.size()), room / ws::SystemFont::glyph_width);
        for (int i = 0; i < fits; ++i)
            for (int gy = 0; gy < ws::SystemFont::glyph_height; ++gy)
                for (int gx = 0; gx < ws::SystemFont::glyph_width; ++gx)
                    if (m_font.pixel(static_cast<unsigned char>(text[i]), gx, gy))
                        fill(x + i * ws::SystemFont::glyph_width + gx, y + gy, 1, 1, colour);
    }

private:
    ws::Image& m_image;
    const ws::SystemFont& m_font;
};

// A step of 1, 2 or 5 times a power of ten giving about `wanted` ticks.
double tick_step(double span, int wanted)
{
    // For a span of 3000 and 8 wanted, raw is 375 and power 100; 100 and 200 are too small, so the
    // step is 500. The floor of 1e-3 keeps log10 away from zero.
    double raw = span / std::max(wanted, 1);
    double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-3))));
    for (double factor : { 1.0, 2.0, 5.0, 10.0 })
        if (power * factor >= raw)
            return power * factor;
    return power * 10;
}

// The unit follows the step, not the time, so all labels of one ruler share it: with a step of
// 2000, the time 4000 reads "4 ms".
std::string time_label(double microseconds, double step)
{
    char text[32];
    if (step >= 1000000)
        snprintf(text, sizeof text, "%.0f s", microseconds / 1e6);
    else if (step >= 1000)
        snprintf(text, sizeof text, "%.0f ms", microseconds / 1e3);
    else
        snprintf(text, sizeof text, "%.0f us", microseconds);
    return text;
}

} // namespace

ws::Image draw_timeline(const nlohmann::json& events, const ws::SystemFont& font, int width)
{
    std::map<std::pair<long long, long long>, Lane> lanes; // by (pid, tid)
    double first = std::numeric_limits<double>::max(), last = 0;
    // Both readers give a fallback for a member that is absent or of another type, where a plain
    // get would throw.
    auto number = [](const nlohmann::json& e, const char* key, double fallback) {
        auto it = e.find(key);
        return it != e.end() && it->is_number() ? it->get<double>() : fallback;
    };
    auto text_of = [](const nlohmann::json& e, const char* key) {
        auto it = e.find(key);
        return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const nlohmann::json& e : events) {
        if (!e.is_object())
            continue;
        std::string phase = text_of(e, "ph");
        auto key = std::make_pair((long long)number(e, "pid", 0), (long long)number(e, "tid", 0));
        // Metadata names a lane and needs no "ts", so it is handled before the time check and
        // leaves the time range alone.
        if (phase == "M") {
            if (!lanes.contains(key) && lanes.size() >= max_lanes)
                continue;
            Lane& lane = lanes[key];
            std::string name = e.contains("args") && e["args"].is_object()
                ? text_of(e["args"], "name")
                : std::string();
            (text_of(e, "name") == "process_name" ? lane.process : lane.thread) = name;
            continue;
        }
        if (phase.empty() || !e.contains("ts") || !e["ts"].is_number())
            continue;
        // Tested before first and last change, so an event without a lane does not stretch the
        // time axis. Lanes that exist already go on taking events.
        if (!lanes.contains(key) && lanes.size() >= max_lanes)
            continue;
        double ts = e["ts"].get<double>();
        first = std::min(first, ts);
        last = std::max(last, ts + number(e, "dur", 0));
        Lane& lane = lanes[key];
        std::string name = text_of(e, "name");
        if (phase == "X") {
            lane.slices.push_back({ ts, ts + number(e, "dur", 0), int(lane.open.size()), name });
        } else if (phase == "B") {
            lane.open.emplace_back(ts, name);
        } else if (phase == "E" && !lane.open.empty()) {
            // Copied out before the pop destroys the entry. An E closes the latest B: B at 10, B
            // at 20, E at 30, E at 50 give 20-30 at depth 1, then 10-50 at depth 0.
            auto [start, begun] = lane.open.back();
            lane.open.pop_back();
            lane.slices.push_back({ start, ts, int(lane.open.size()), begun });
        } else if (phase == "i" || phase == "I") {
            lane.instants.push_back(ts);
        } else if (phase == "b") {
            // The id is dumped as JSON, so the number 5 and the string "5" are different keys. A
            // second b with the same key replaces the start time.
            lane.async_open[text_of(e, "name") + "/" + e.value("id", nlohmann::json()).dump()] = ts;
        } else if (phase == "e") {
            auto it = lane.async_open.find(
                text_of(e, "name") + "/" + e.value("id", nlohmann::json()).dump());
            if (it != lane.async_open.end()) {
                lane.lifetimes.emplace_back(it->second, ts);
                lane.async_open.erase(it);
            }
        }
    }
    for (auto& [key, lane] : lanes) {
        for (auto& [start, name] : lane.open) // still open at the end: to the end
            lane.slices.push_back({ start, last, 0, name });
        for (auto& [name, start] : lane.async_open)
            lane.lifetimes.emplace_back(start, last);
        for (const Slice& s : lane.slices)
            lane.depth = std::max(lane.depth, std::min(s.depth + 1, max_depth));
    }
    // With no timed event, first still holds the largest double; both become 0 and the picture is
    // an empty ruler with any named lanes.
    if (first > last)
        first = last = 0;
    // At least 1, because x_of divides by it.
    double span = std::max(last - first, 1.0);

    // Must add up the same lane heights as the drawing loop's y: a single lane of depth 1 gives 22
    // + 14 + 4 + 6 = 46.
    int height = ruler_height;
    for (auto& [key, lane] : lanes)
        height += lane.depth * row_height + 4 + lane_gap;
    ws::Image image(width, std::max(height, ruler_height + 1), background);
    Canvas canvas(image, font);
    int plot = std::max(width - label_width - 8, 1);
    // At width 1024 the plot is 792 pixels: first falls on column 224, the middle of the span on
    // 620 and last on 1016.
    auto x_of = [&](double ts) { return label_width + int((ts - first) / span * plot); };

    // The ruler: ticks across the whole picture.
    double step = tick_step(span, 8);
    for (double t = 0; t <= span; t += step) {
        int x = x_of(first + t);
        canvas.fill(x, 0, 1, height, 0xFFE4E7EA);
        canvas.text(x + 3, 6, time_label(t, step), text_colour, width - x - 3);
    }
    canvas.fill(0, ruler_height - 1, width, 1, rule);

    int y = ruler_height;
    bool shaded = false;
    // The map's order puts lanes by pid, then tid, not by first appearance.
    for (auto& [key, lane] : lanes) {
        int lane_height = lane.depth * row_height + 4;
        if (shaded)
            canvas.fill(0, y, width, lane_height + lane_gap, lane_shade);
        shaded = !shaded;
        std::string label = lane.process.empty() ? std::to_string(key.first) : lane.process;
        if (!lane.thread.empty())
            label += " " + lane.thread;
        canvas.text(6, y + 3, label, text_colour, label_width - 12);
        canvas.text(6, y + 3 + 11, "pid " + std::to_string(key.first), rule, label_width - 12);
        for (auto [start, end] : lane.lifetimes)
            canvas.fill(x_of(start), y + lane_height - 3, std::max(x_of(end) - x_of(start), 1), 2,
                lifetime);
        for (const Slice& s : lane.slices) {
            if (s.depth >= max_depth)
                continue;
            // At least one pixel wide, so a slice too short for the scale still shows.
            int x = x_of(s.start), w = std::max(x_of(s.end) - x, 1);
            int top = y + s.depth * row_height;
            canvas.fill(x, top, w, row_height - 2, colour_of(s.name));
            // Two pixels are kept free on each side, so a name is tried only where at least one
            // glyph fits.
            if (w > ws::SystemFont::glyph_width + 4)
                canvas.text(x + 2, top + 1, s.name, 0xFFFFFFFF, w - 4);
        }
        for (double at : lane.instants) {
            int x = x_of(at);
            // Four rows 1, 3, 5 and 7 pixels wide make a small triangle whose tip is at the
            // instant's column.
            for (int i = 0; i < 4; ++i)
                canvas.fill(x - i, y + lane_height - 8 + i, 2 * i + 1, 1, instant);
        }
        y += lane_height + lane_gap;
    }
    // Drawn last, since the lane shading spans the full width and would cover it.
    canvas.fill(label_width - 1, ruler_height, 1, height - ruler_height, rule);
    return image;
}

} // namespace spawn::observers
