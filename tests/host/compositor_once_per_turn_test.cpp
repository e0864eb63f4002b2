// Composition happens once for everything a turn changed, draws each layer
// only where it shows, and its bookkeeping cannot grow.

#include "winserver/Compositor.h"
#include "winserver/ScreenRegion.h"
#include "winserver_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace spawn::ws;
using namespace spawn::ws::test;

TEST(CompositorOncePerTurn, ChangesWaitForOneComposition)
{
    WindowServer server(320, 200);
    int changes = 0;
    WindowServerHooks hooks;
    hooks.screen_changed = [&] { ++changes; };
    server.set_hooks(hooks);
    EXPECT_TRUE(server.compose()) << "the first screen";
    EXPECT_FALSE(server.compose()) << "nothing changed since";

    int id = server.create_window(1, params({ 20, 40, 50, 50 }));
    server.mouse_move(30, 50);
    server.mouse_button(1, true);
    server.set_title(1, id, "Other");
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(server.compose());
    EXPECT_FALSE(server.compose()) << "one composition covered the whole turn";
}

TEST(CompositorOncePerTurn, ScreenReadsComposePendingChanges)
{
    WindowServer server(320, 200);
    server.compose();
    server.create_window(1, params({ 20, 40, 50, 50 }, "T", 0x123456));
    EXPECT_EQ(server.screen().at(30, 50), 0xFF123456u) << "read before the turn's end";
    EXPECT_FALSE(server.compose()) << "already composed by the read";
}

// Overlapping windows (one with a store smaller than its content, which must
// not hide what lies below) composed in many small pieces look exactly like
// one composition of the whole screen.
TEST(CompositorOncePerTurn, PiecesAndOcclusionDrawTheSameScreen)
{
    constexpr int kW = 240, kH = 180;
    std::vector<std::vector<uint32_t>> stores;
    std::vector<SceneWindow> scene;
    const Rect rects[]
        = { { 10, 30, 150, 100 }, { 60, 60, 120, 90 }, { 30, 50, 40, 30 }, { 100, 25, 60, 60 } };
    for (int i = 0; i < 4; ++i) {
        const Rect& r = rects[i];
        int store_w = i == 3 ? r.width / 2 : r.width; // the last one is half backed
        stores.emplace_back(std::size_t(store_w) * r.height);
        for (std::size_t p = 0; p < stores.back().size(); ++p)
            stores.back()[p] = uint32_t(0x010203 * (i + 1) + p * 7);
        scene.push_back({ r, stores.back().data(), store_w, r.height, "", i == 2 });
    }

    Compositor whole(kW, kH);
    whole.compose(whole.bounds(), scene, Point { 70, 70 });

    // Pieces cut the layers' visible parts differently: any mistake in what
    // a layer hides shows up as a difference.
    Compositor pieces(kW, kH);
    pieces.compose(pieces.bounds(), {}, std::nullopt);
    for (int y = 0; y < kH; y += 7)
        for (int x = 0; x < kW; x += 11)
            pieces.compose({ x, y, 11, 7 }, scene, Point { 70, 70 });

    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(pieces.framebuffer().at(x, y), whole.framebuffer().at(x, y)) << x << "," << y;

    // Where the half-backed window has no pixels, what is below it shows:
    // the same as the scene without it.
    Compositor without(kW, kH);
    without.compose(without.bounds(), std::span(scene.data(), 3), Point { 70, 70 });
    for (Point p : { Point { 145, 40 }, Point { 135, 80 } })
        EXPECT_EQ(whole.framebuffer().at(p.x, p.y), without.framebuffer().at(p.x, p.y))
            << p.x << "," << p.y;
    EXPECT_NE(whole.framebuffer().at(105, 40), without.framebuffer().at(105, 40))
        << "its backed part hides what is below";
}

TEST(CompositorOncePerTurn, ARegionStaysWithinItsRoomAndCoversWhatWasAdded)
{
    ScreenRegion region;
    std::vector<Rect> added;
    for (int i = 0; i < 500; ++i) {
        Rect r { (i * 37) % 1000, (i * 53) % 700, 3 + i % 5, 2 + i % 7 };
        region.add(r);
        added.push_back(r);
    }
    EXPECT_LE(region.size(), ScreenRegion::capacity);
    for (const Rect& r : added) {
        bool covered = false;
        for (const Rect& held : region)
            covered = covered || held.intersected(r) == r;
        ASSERT_TRUE(covered) << r.x << "," << r.y;
    }

    ScreenRegion open;
    open.add({ 0, 0, 1000, 1000 });
    int refused = 0;
    for (int i = 0; i < 200; ++i)
        refused += open.subtract({ (i * 97) % 990, (i * 61) % 990, 5, 5 }) ? 0 : 1;
    EXPECT_LE(open.size(), ScreenRegion::capacity);
    EXPECT_GT(refused, 0) << "holes past the room are left in, not stored";
}
