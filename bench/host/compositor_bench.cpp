// What the screen costs: a full 1024x768 composition against a plain copy of
// the same bytes, and the server's share of paint-finished-to-screen. The
// compositions report `x_memcpy`: their time over a memcpy of the screen's
// bytes measured in the same run. The many-window scenes also report what
// was drawn: `screens` (pixels written over the screen's), `pieces` (rects
// drawn) and `refused` (windows whose cut-out the bookkeeping could not
// hold, so what lies below them was drawn as well).

#include "winserver/Compositor.h"
#include "winserver/WindowServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

using namespace spawn::ws;

namespace {

constexpr int kW = 1024, kH = 768;

GUI_CreateWindowParams params(Rect r, const char* title)
{
    GUI_CreateWindowParams p;
    std::memset(&p, 0, sizeof p);
    p.rect = r.to_gui();
    p.color = 0x00E0E0E0;
    std::strncpy(p.title, title, sizeof p.title - 1);
    return p;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A memcpy of the screen's bytes, best of many, in seconds: the yardstick.
double memcpy_screen_seconds()
{
    static const double best = [] {
        std::vector<uint32_t> from(std::size_t(kW) * kH, 0x11223344), to(std::size_t(kW) * kH);
        double fastest = 1e9;
        for (int i = 0; i < 200; ++i) {
            auto start = Clock::now();
            std::memcpy(to.data(), from.data(), to.size() * 4);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
            fastest = std::min(fastest, seconds_since(start));
        }
        return fastest;
    }();
    return best;
}

// Runs compose() per iteration; reports its time against the yardstick.
template<typename Compose> void measure_against_memcpy(benchmark::State& state, Compose compose)
{
    double yardstick = memcpy_screen_seconds();
    double fastest = 1e9;
    for (auto _ : state) {
        auto start = Clock::now();
        compose();
        fastest = std::min(fastest, seconds_since(start));
    }
    state.counters["x_memcpy"] = fastest / yardstick;
    state.counters["best_us"] = fastest * 1e6;
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 4);
}

// A desktop with a large window, a middle one and a small one overlapping.
struct Scene {
    std::vector<std::vector<uint32_t>> stores;
    std::vector<SceneWindow> windows;
    Scene()
    {
        const Rect rects[] = { { 40, 60, 900, 620 }, { 300, 200, 420, 300 }, { 50, 50, 300, 60 } };
        for (const Rect& r : rects)
            stores.emplace_back(static_cast<std::size_t>(r.width) * r.height, 0x00808080);
        for (std::size_t i = 0; i < 3; ++i)
            windows.push_back({ rects[i], stores[i].data(), rects[i].width, rects[i].height,
                "A window title", i == 2 });
    }
};

void BM_ComposeFullScreen(benchmark::State& state)
{
    Compositor compositor(kW, kH);
    Scene scene;
    measure_against_memcpy(state, [&] {
        compositor.compose(compositor.bounds(), scene.windows, Point { 500, 400 });
        benchmark::DoNotOptimize(compositor.framebuffer().pixels.data());
    });
}
BENCHMARK(BM_ComposeFullScreen);

// `count` windows, 120-420 by 90-330, placed at random (the same every run)
// so they overlap in every way: the last one is on top and active.
struct ManyWindows {
    std::vector<std::vector<uint32_t>> stores;
    std::vector<SceneWindow> windows;
    explicit ManyWindows(int count)
    {
        uint32_t seed = 12345;
        auto next = [&](int below) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % uint32_t(below));
        };
        std::vector<Rect> rects;
        for (int i = 0; i < count; ++i) {
            int w = 120 + next(301), h = 90 + next(241);
            rects.push_back({ 4 + next(kW - w - 16), 24 + next(kH - h - 36), w, h });
        }
        for (const Rect& r : rects)
            stores.emplace_back(static_cast<std::size_t>(r.width) * r.height, 0x00808080);
        for (int i = 0; i < count; ++i)
            windows.push_back({ rects[i], stores[i].data(), rects[i].width, rects[i].height,
                "A window title", i == count - 1 });
    }
};

void BM_ComposeWindows(benchmark::State& state)
{
    Compositor compositor(kW, kH);
    ManyWindows scene(static_cast<int>(state.range(0)));
    measure_against_memcpy(state, [&] {
        compositor.compose(compositor.bounds(), scene.windows, Point { 500, 400 });
        benchmark::DoNotOptimize(compositor.framebuffer().pixels.data());
    });
    const CompositionStats& drawn = compositor.last_stats();
    state.counters["screens"] = double(drawn.pixels) / (double(kW) * kH);
    state.counters["pieces"] = drawn.pieces;
    state.counters["refused"] = drawn.cut_outs_refused;
}
BENCHMARK(BM_ComposeWindows)->Arg(1)->Arg(8)->Arg(32);

void BM_ComposeDesktopOnly(benchmark::State& state)
{
    Compositor compositor(kW, kH);
    measure_against_memcpy(state, [&] {
        compositor.compose(compositor.bounds(), {}, std::nullopt);
        benchmark::DoNotOptimize(compositor.framebuffer().pixels.data());
    });
}
BENCHMARK(BM_ComposeDesktopOnly);

void BM_MemcpyScreen(benchmark::State& state)
{
    std::vector<uint32_t> from(std::size_t(kW) * kH, 0x11223344), to(std::size_t(kW) * kH);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 4);
}
BENCHMARK(BM_MemcpyScreen);

// paint_finished for a whole window: the server's part of showing a repaint
// (compose the rect, with what lies above it), window size as the argument.
void BM_PaintFinishedToScreen(benchmark::State& state)
{
    WindowServer server(kW, kH);
    server.create_window(1, params({ 40, 60, 900, 620 }, "Below"));
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int id = server.create_window(2, params({ 60, 80, w, h }, "Painted"));
    GUI_Rect whole { 0, 0, w, h };
    for (auto _ : state) {
        server.paint_finished(2, id, whole);
        benchmark::DoNotOptimize(server.screen().pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 4);
}
BENCHMARK(BM_PaintFinishedToScreen)->Args({ 300, 60 })->Args({ 50, 50 })->Args({ 800, 600 });

} // namespace
