// The window-server wrappers: arguments reach the server in the right order
// and results follow the standard rule.

#include <GuestTest.h>
#include <errno.h>
#include <gui.h>
#include <string.h>

namespace {

constexpr int s_no_such_window = 424242;

// Returns the server's answer unchanged, so the caller checks for a positive id.
int create_window(const GUI_Rect& rect, const char* title)
{
    GUI_CreateWindowParams params {};
    params.rect = rect;
    params.color = 0x00ffc0c0;
    strcpy(params.title, title);
    return gui_create_window(&params);
}

bool same_rect(const GUI_Rect& a, const GUI_Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

} // namespace

TEST(window_lifecycle_through_the_wrappers)
{
    const GUI_Rect rect = { 50, 60, 300, 40 };
    int id = create_window(rect, "wrapper test");
    // Ends the case on failure, since everything below needs the id.
    ASSERT_GT(id, 0);
    EXPECT_EQ(errno, 0);

    GUI_Rect reported {};
    EXPECT_EQ(gui_get_window_rect(id, &reported), 0);
    EXPECT_TRUE(same_rect(reported, rect));

    // Differs from the first rect in all four fields, so a field left over from it would show.
    const GUI_Rect moved = { 10, 20, 120, 80 };
    EXPECT_EQ(gui_set_window_rect(id, &moved), 0);
    EXPECT_EQ(gui_get_window_rect(id, &reported), 0);
    EXPECT_TRUE(same_rect(reported, moved));

    const char title[] = "renamed";
    EXPECT_EQ(gui_set_window_title(id, title, strlen(title)), 0);

    GUI_BackingStoreInfo info {};
    EXPECT_EQ(gui_get_window_backing_store(id, &info), 0);
    // The store has the size set last, 120 by 80, not the 300 by 40 the window was made with.
    EXPECT_EQ(info.width, moved.width);
    EXPECT_EQ(info.height, moved.height);
    // Checked before the address is turned into a pointer and written through.
    ASSERT_NE(info.pixels, 0u);
    auto* pixels = reinterpret_cast<uint32_t*>(info.pixels);
    pixels[0] = 0x00123456; // mapped and writable until the release
    // The last pixel, index 120 * 80 - 1 = 9599; with the first one it shows both ends of the
    // store are mapped.
    pixels[info.width * info.height - 1] = 0x00654321;
    const GUI_Rect painted = { 0, 0, moved.width, moved.height };
    EXPECT_EQ(gui_notify_paint_finished(id, &painted), 0);
    EXPECT_EQ(gui_release_window_backing_store(info.backing_store_id), 0);

    // Both forms are accepted: no rect at all, and a given one.
    EXPECT_EQ(gui_invalidate_window(id, nullptr), 0);
    EXPECT_EQ(gui_invalidate_window(id, &painted), 0);
    EXPECT_EQ(gui_set_global_cursor_tracking_enabled(id, true), 0);
    EXPECT_EQ(gui_set_global_cursor_tracking_enabled(id, false), 0);

    EXPECT_EQ(gui_destroy_window(id), 0);
    // The id is dead after the first destroy, so the same call now fails and sets errno.
    EXPECT_EQ(gui_destroy_window(id), -1);
    EXPECT_EQ(errno, EBADWINDOW);
}

TEST(unknown_ids_are_refused)
{
    struct Case {
        int (*call)();
        int error;
    };
    // Static so that the lambdas can use it without a capture; one with a capture would not
    // convert to the plain function pointer in Case.
    static GUI_Rect s_rect;
    const Case cases[] = {
        { [] { return gui_destroy_window(s_no_such_window); }, EBADWINDOW },
        { [] { return gui_get_window_rect(s_no_such_window, &s_rect); }, EBADWINDOW },
        { [] { return gui_set_window_rect(s_no_such_window, &s_rect); }, EBADWINDOW },
        { [] { return gui_invalidate_window(s_no_such_window, nullptr); }, EBADWINDOW },
        { [] { return gui_set_window_title(s_no_such_window, "x", 1); }, EBADWINDOW },
        { [] { return gui_release_window_backing_store(s_no_such_window); }, EBADBACKINGSTORE },
    };
    for (const auto& c : cases) {
        // The row's index in the table, counted from 0, since the rows have no names to print.
        GuestTest::context("call %u of the table", unsigned(&c - cases));
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, c.error);
    }
}
