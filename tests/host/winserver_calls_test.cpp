// The window server's call-serving half: ids, ownership, bad requests,
// bounds, backing stores and the end of a process.

#include "winserver_test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

using namespace spawn::ws;
using namespace spawn::ws::test;
using namespace spawn::abi;

TEST(WinserverCalls, WindowIdsArePositiveUniqueAndNeverReused)
{
    WindowServer server;
    std::set<int> ids;
    // Process 1 appears twice, so a counter kept per process would give the same number out again
    // and fail here.
    for (int pid : { 1, 2, 1, 3 }) {
        int id = server.create_window(pid, params({ 10, 30, 50, 40 }));
        ASSERT_GT(id, 0);
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
    }
    // The set is sorted, so this is the smallest id. The destroy below works only if that window
    // is process 1's, which holds as long as ids grow, since process 1 made the first window.
    int first = *ids.begin();
    ASSERT_EQ(server.destroy_window(1, first), 0);
    int next = server.create_window(1, params({ 10, 30, 50, 40 }));
    // The set still contains the destroyed id, so handing out either that one or an id still in
    // use fails.
    EXPECT_EQ(ids.count(next), 0u);
}

TEST(WinserverCalls, ForeignOrUnknownWindowIsBadWindowForEveryCall)
{
    WindowServer server;
    int id = server.create_window(1, params({ 10, 30, 50, 40 }, "Mine"));
    ASSERT_GT(id, 0);
    // The rectangles here and in the table are valid in size, so a refusal can come only from the
    // window or its owner, not from the bounds check that gives -E_INVAL.
    GUI_Rect r { 0, 0, 5, 5 };
    BackingStoreGrant grant;
    struct Case {
        const char* call;
        std::function<int(int pid, int window)> invoke;
    };
    // Each entry hides a call's own arguments behind the same (pid, window) shape, so one loop can
    // send the same bad pairs through them all. The lambdas share r and grant by reference as
    // scratch space.
    std::vector<Case> cases {
        { "destroy", [&](int p, int w) { return server.destroy_window(p, w); } },
        { "get_backing_store",
            [&](int p, int w) { return server.get_backing_store(p, w, grant); } },
        { "invalidate", [&](int p, int w) { return server.invalidate(p, w, nullptr); } },
        { "set_title", [&](int p, int w) { return server.set_title(p, w, "Theirs"); } },
        { "get_rect", [&](int p, int w) { return server.get_rect(p, w, r); } },
        { "set_rect",
            [&](int p, int w) {
                return server.set_rect(p, w, { 0, 30, 9, 9 });
            } },
        { "paint_finished", [&](int p, int w) { return server.paint_finished(p, w, r); } },
        { "set_cursor_tracking",
            [&](int p, int w) { return server.set_cursor_tracking(p, w, true); } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.invoke(2, id), -E_BADWINDOW) << c.call << " on another process's window";
        // Only one window was made on this server, so id + 100 cannot name a real one.
        EXPECT_EQ(c.invoke(1, id + 100), -E_BADWINDOW) << c.call << " on an unknown window";
        EXPECT_EQ(c.invoke(1, 0), -E_BADWINDOW) << c.call << " on window 0";
    }
    // None of the refused calls touched the window.
    auto windows = server.windows();
    // Destroy, set_title and set_rect would each have left a visible trace here: a missing window,
    // the title "Theirs" or the 9 by 9 rect.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Mine");
    EXPECT_EQ(windows[0].rect, (Rect { 10, 30, 50, 40 }));
}

TEST(WinserverCalls, BackingStoreReleaseChecksOwnerAndHolds)
{
    WindowServer server;
    int id = server.create_window(1, params({ 10, 30, 50, 40 }));
    BackingStoreGrant grant;
    ASSERT_EQ(server.get_backing_store(1, id, grant), 0);
    // The two refusals come before the real release on purpose. If either had used up the hold,
    // the release by the owner below would fail.
    EXPECT_EQ(server.release_backing_store(2, grant.store_id), -E_BADBACKINGSTORE);
    EXPECT_EQ(server.release_backing_store(1, grant.store_id + 1000), -E_BADBACKINGSTORE);
    EXPECT_EQ(server.release_backing_store(1, grant.store_id), 0);
    // One get gives one hold, and the release above spent it. The store still exists as the
    // window's current one, yet a release without a hold is refused.
    EXPECT_EQ(server.release_backing_store(1, grant.store_id), -E_BADBACKINGSTORE)
        << "released more often than it was got";
}

TEST(WinserverCalls, BadRequestsAreInvalidArgument)
{
    WindowServer server;
    struct Case {
        const char* what;
        Rect rect;
    };
    // Width and height are limited to 1..4096, so 4097 is the first size refused. The last case
    // has a good size and fails for its position alone, x being 1048576.
    for (const auto& c : std::vector<Case> {
             { "zero width", { 0, 30, 0, 10 } },
             { "negative height", { 0, 30, 10, -1 } },
             { "too wide", { 0, 30, 4097, 10 } },
             { "too tall", { 0, 30, 10, 4097 } },
             { "far away", { 1 << 20, 30, 10, 10 } },
         })
        EXPECT_EQ(server.create_window(1, params(c.rect)), -E_INVAL) << c.what;
    EXPECT_GT(server.create_window(1, params({ 0, 30, 4096, 1 })), 0) << "largest width allowed";

    auto unterminated = params({ 0, 30, 10, 10 });
    // Filling the whole array leaves no NUL anywhere in it. The server must refuse such a title
    // rather than read past the field.
    std::memset(unterminated.title, 'x', sizeof unterminated.title);
    EXPECT_EQ(server.create_window(1, unterminated), -E_INVAL);
    auto longest = unterminated;
    longest.title[sizeof longest.title - 1] = '\0';
    int id = server.create_window(1, longest);
    ASSERT_GT(id, 0) << "127 characters and a NUL fit";
    // A new window goes on top, and windows() lists the top one last, so back() is the window just
    // made.
    EXPECT_EQ(server.windows().back().title.size(), 127u);

    // One character more than the longest title accepted above. The limit is the same whether a
    // title comes at creation or later.
    EXPECT_EQ(server.set_title(1, id, std::string(128, 't')), -E_INVAL);
    EXPECT_EQ(server.set_rect(1, id, { 0, 30, 0, 10 }), -E_INVAL);
    GUI_Rect negative { 0, 0, -5, 5 };
    EXPECT_EQ(server.invalidate(1, id, &negative), -E_INVAL);
    EXPECT_EQ(server.paint_finished(1, id, negative), -E_INVAL);
    // This drains everything queued since the server began, including the activation records from
    // creating windows, so it looks only for Paint. It also relies on window creation queueing no
    // Paint itself.
    for (const auto& e : drain(server, 1))
        EXPECT_NE(e.type, GUI_Event::Paint) << "a refused invalidate queued a paint";
}

// Invalidated rects are in window coordinates and clipped to the 100 by 50 content. Adding x and
// width in plain int would overflow for several of these: 90 + 0x7fffffff does not fit, though the
// right answer is just the 10 columns from 90 to 100.
TEST(WinserverCalls, RectsAtTheEdgesOfIntClipWithoutOverflowing)
{
    WindowServer server;
    int id = server.create_window(1, params({ 10, 30, 100, 50 }));
    ASSERT_GT(id, 0);
    // Takes away the activation record, so the drains in the loop start from an empty queue.
    drain(server, 1);
    constexpr int big = 0x7fffffff;
    struct Case {
        const char* what;
        GUI_Rect rect;
        // The second and fourth cases end exactly at x = 0, as -big + big is 0. A right edge is
        // exclusive, so they touch the window without covering a pixel and no Paint comes. The
        // last one ends at big - 1000, far past both edges, and clips to the whole window.
        std::optional<GUI_Rect> painted; // the Paint record's rect, if one comes
    } cases[] = {
        { "far right, huge", { big - 1, 0, big, big }, std::nullopt },
        { "far left, huge", { -big, -big, big, big }, std::nullopt },
        { "from inside to the end of int", { 90, 40, big, big }, GUI_Rect { 90, 40, 10, 10 } },
        { "from the far left across the window", { -big, 0, big, 50 }, std::nullopt },
        { "covering everything", { -1000, -1000, big, big }, GUI_Rect { 0, 0, 100, 50 } },
    };
    for (auto& c : cases) {
        EXPECT_EQ(server.invalidate(1, id, &c.rect), 0) << c.what;
        std::optional<GUI_Rect> painted;
        for (auto& e : drain(server, 1))
            if (e.type == GUI_Event::Paint)
                painted = e.paint_rect;
        // Both must agree on whether a Paint came before either is read. This has to be an ASSERT,
        // since the lines below dereference c.painted.
        ASSERT_EQ(painted.has_value(), c.painted.has_value()) << c.what;
        if (painted) {
            EXPECT_EQ(painted->x, c.painted->x) << c.what;
            EXPECT_EQ(painted->y, c.painted->y) << c.what;
            EXPECT_EQ(painted->width, c.painted->width) << c.what;
            EXPECT_EQ(painted->height, c.painted->height) << c.what;
        }
        // The same unclipped rect must be accepted here too. Even one wholly outside the window is
        // no error, unlike a negative size.
        EXPECT_EQ(server.paint_finished(1, id, c.rect), 0) << c.what;
    }
}

TEST(WinserverCalls, TitleAndRectAreKeptAndReported)
{
    WindowServer server;
    int id = server.create_window(1, params({ 10, 30, 50, 40 }, "First"));
    ASSERT_EQ(server.set_title(1, id, "Second"), 0);
    EXPECT_EQ(server.windows().at(0).title, "Second");
    // The length is given because a string_view made from the bare literal would end at the NUL,
    // and the server would never see the rest. The 8 counts "Cut", the NUL and "here".
    ASSERT_EQ(server.set_title(1, id, std::string_view("Cut\0here", 8)), 0);
    EXPECT_EQ(server.windows().at(0).title, "Cut") << "a title ends at its first NUL";

    GUI_Rect r;
    ASSERT_EQ(server.get_rect(1, id, r), 0);
    EXPECT_EQ(Rect::from_gui(r), (Rect { 10, 30, 50, 40 }));
    ASSERT_EQ(server.set_rect(1, id, { 70, 80, 20, 10 }), 0);
    ASSERT_EQ(server.get_rect(1, id, r), 0);
    EXPECT_EQ(Rect::from_gui(r), (Rect { 70, 80, 20, 10 }));
}

TEST(WinserverCalls, LimitsOnWindowsAndMemory)
{
    // The three limits are tested one after another, with sizes chosen so that only one can refuse
    // at a time. The 10 by 10 windows take 400 bytes each, far below the 120000 byte limit set
    // here.
    WindowServerLimits limits;
    limits.max_windows_per_process = 3;
    limits.max_windows = 5;
    limits.max_store_bytes_per_process = 100 * 100 * 4 * 3;
    WindowServer server(1024, 768, limits);
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(server.create_window(1, params({ 0, 30, 10, 10 })), 0);
    EXPECT_EQ(server.create_window(1, params({ 0, 30, 10, 10 })), -E_AGAIN) << "per process";
    ASSERT_GT(server.create_window(2, params({ 0, 30, 10, 10 })), 0);
    ASSERT_GT(server.create_window(2, params({ 0, 30, 10, 10 })), 0);
    // Process 3 has no windows yet, so its own limit cannot be the reason: 3 + 2 windows already
    // fill the total of 5.
    EXPECT_EQ(server.create_window(3, params({ 0, 30, 10, 10 })), -E_AGAIN) << "in all";

    // Empties the server, so neither window count can refuse what follows and only the byte limit
    // is left.
    server.process_exited(1);
    server.process_exited(2);
    // 100 x 200 pixels of 4 bytes are 80000 of the 120000 allowed. One such window fits, and a
    // second would bring the sum to 160000.
    int big = server.create_window(4, params({ 0, 30, 100, 200 }));
    ASSERT_GT(big, 0);
    EXPECT_EQ(server.create_window(4, params({ 0, 30, 100, 200 })), -E_NOMEM);
    EXPECT_EQ(server.set_rect(4, big, { 0, 30, 200, 200 }), -E_NOMEM)
        << "the new store would not fit beside the old one";
    GUI_Rect r;
    ASSERT_EQ(server.get_rect(4, big, r), 0);
    EXPECT_EQ(r.width, 100) << "a refused resize leaves the window as it was";
}

TEST(WinserverCalls, BackingStoreIsSharedMemoryOfTheWindowSize)
{
    WindowServer server;
    int id = server.create_window(1, params({ 10, 30, 60, 20 }, "Shared", 0x00123456));
    BackingStoreGrant grant;
    ASSERT_EQ(server.get_backing_store(1, id, grant), 0);
    EXPECT_GT(grant.store_id, 0);
    EXPECT_EQ(grant.width, 60);
    EXPECT_EQ(grant.height, 20);
    // The pitch is in bytes: 60 pixels of 4 bytes, with no padding at the end of a row.
    EXPECT_EQ(grant.pitch, 240);
    EXPECT_EQ(grant.size_bytes, 60u * 20u * 4u);

    // A second mapping of the memfd, as the kernel makes in the guest.
    void* map = mmap(nullptr, grant.size_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, grant.fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* guest = static_cast<uint32_t*>(map);
    EXPECT_EQ(guest[0], 0x00123456u) << "a new store holds the window's colour";
    // The map is indexed in pixels, so a row is 60 entries and this is x = 7, y = 5, the point
    // read back below.
    guest[5 * 60 + 7] = 0x00ABCDEF;
    auto content = server.window_content(id);
    ASSERT_TRUE(content);
    // The top byte was written as 0 but reads as FF: the content is opaque whatever the guest
    // leaves there.
    EXPECT_EQ(content->at(7, 5), 0xFFABCDEFu) << "the server sees the guest's write";
    munmap(map, grant.size_bytes);

    BackingStoreGrant again;
    ASSERT_EQ(server.get_backing_store(1, id, again), 0);
    EXPECT_EQ(again.store_id, grant.store_id) << "one store for the window's life";
    // Even the descriptor is the same one, so a caller must not treat each grant as a new
    // descriptor of its own to close.
    EXPECT_EQ(again.fd, grant.fd);
}

TEST(WinserverCalls, ResizeMakesANewStoreAndFreesTheOldOnceReleased)
{
    WindowServer server;
    std::vector<std::pair<int, int>> freed;
    WindowServerHooks hooks;
    // Records owner and store in the order they are freed, so the test can tell when a store goes
    // and not only that it went.
    hooks.store_freed = [&](int pid, int store) { freed.emplace_back(pid, store); };
    server.set_hooks(hooks);
    int id = server.create_window(1, params({ 10, 30, 4, 4 }, "Grow", 0x00010101));
    BackingStoreGrant old_grant;
    ASSERT_EQ(server.get_backing_store(1, id, old_grant), 0);
    auto* old_pixels = static_cast<uint32_t*>(
        mmap(nullptr, old_grant.size_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, old_grant.fd, 0));
    // Row 1, column 2 of a store 4 pixels wide. It is written before the resize so that the copy
    // into the new store can be seen at the same x and y.
    old_pixels[1 * 4 + 2] = 0x00777777;
    // Clears the activation record, so that the one event expected after the resize can only come
    // from the resize.
    drain(server, 1);

    ASSERT_EQ(server.set_rect(1, id, { 10, 30, 8, 6 }), 0);
    EXPECT_TRUE(freed.empty()) << "the old store is still held";
    BackingStoreGrant grant;
    // The client learns of the new store by asking again. Its old grant still names the old store,
    // which stays alive because of the hold taken above.
    ASSERT_EQ(server.get_backing_store(1, id, grant), 0);
    EXPECT_NE(grant.store_id, old_grant.store_id);
    EXPECT_EQ(grant.width, 8);
    EXPECT_EQ(grant.height, 6);
    auto content = server.window_content(id);
    EXPECT_EQ(content->at(2, 1), 0xFF777777u) << "what was drawn survives the resize";
    // The last pixel of the 8 by 6 store, outside the old 4 by 4 area in both directions.
    EXPECT_EQ(content->at(7, 5), 0xFF010101u) << "new area gets the window colour";
    auto events = drain(server, 1);
    // One Paint for the whole window and not just the added strip, in window coordinates, so it
    // starts at 0,0.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, GUI_Event::Paint);
    EXPECT_EQ(Rect::from_gui(events[0].paint_rect), (Rect { 0, 0, 8, 6 }));

    ASSERT_EQ(server.release_backing_store(1, old_grant.store_id), 0);
    // The last hold on a replaced store frees it at once, inside the release call. The current
    // store, released below, is not freed, because the window still uses it.
    EXPECT_EQ(freed, (std::vector<std::pair<int, int>> { { 1, old_grant.store_id } }));
    munmap(old_pixels, old_grant.size_bytes);
    EXPECT_EQ(server.release_backing_store(1, grant.store_id), 0);
    EXPECT_EQ(freed.size(), 1u) << "the current store stays";
}

namespace {

int open_descriptors()
{
    // Listing the directory opens a descriptor that may itself be counted. It does so equally in
    // each call, so compare two results rather than trust one as an exact count.
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
        std::filesystem::directory_iterator {}));
}

} // namespace

TEST(WinserverCalls, DestroyingAWindowFreesItsStoresHeldOrNot)
{
    WindowServer server;
    std::vector<int> freed;
    WindowServerHooks hooks;
    hooks.store_freed = [&](int, int store) { freed.push_back(store); };
    server.set_hooks(hooks);

    int id = server.create_window(1, params({ 10, 30, 4, 4 }));
    BackingStoreGrant first, second;
    ASSERT_EQ(server.get_backing_store(1, id, first), 0);
    // After this the window has two stores: the 4 by 4 one, kept only by its hold, and the current
    // 6 by 6 one. Destroying the window must free both.
    ASSERT_EQ(server.set_rect(1, id, { 10, 30, 6, 6 }), 0); // the first store stays held
    ASSERT_EQ(server.get_backing_store(1, id, second), 0);
    ASSERT_EQ(server.destroy_window(1, id), 0);
    // Sorted because the order of freeing is not part of what is tested. The expected list then
    // relies on the later store having the larger id.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<int> { first.store_id, second.store_id }));
    // Destroying the window ended the holds as well, so a late release finds no store.
    EXPECT_EQ(server.release_backing_store(1, first.store_id), -E_BADBACKINGSTORE);

    // Made, held and destroyed over and over, windows leave no descriptor behind.
    int before = open_descriptors();
    // The hold is never released and the descriptor never closed here, so destroy_window must do
    // both. One descriptor left per round would show as 2000 too many.
    for (int i = 0; i < 2000; ++i) {
        int window = server.create_window(1, params({ 10, 30, 1, 1 }));
        ASSERT_GT(window, 0) << "round " << i;
        BackingStoreGrant grant;
        ASSERT_EQ(server.get_backing_store(1, window, grant), 0);
        ASSERT_EQ(server.destroy_window(1, window), 0);
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(WinserverCalls, StoresPerProcessAndInAllAreBounded)
{
    WindowServerLimits limits;
    limits.max_stores_per_process = 3;
    limits.max_stores = 4;
    WindowServer server(1024, 768, limits);
    // Creating a window already makes its first store, so process 1 starts with one of its three.
    int id = server.create_window(1, params({ 10, 30, 4, 4 }));
    std::vector<int> held;
    // Each resize while the store is held keeps the old one alive.
    for (int size = 5; size <= 6; ++size) {
        BackingStoreGrant grant;
        ASSERT_EQ(server.get_backing_store(1, id, grant), 0);
        held.push_back(grant.store_id);
        ASSERT_EQ(server.set_rect(1, id, { 10, 30, size, size }), 0);
    }
    // The new store is counted while the current one still exists, so this would be a fourth. The
    // total of 4 would still allow it, which leaves the process limit of 3 as the reason.
    EXPECT_EQ(server.set_rect(1, id, { 10, 30, 7, 7 }), -E_AGAIN) << "per process";
    GUI_Rect rect;
    ASSERT_EQ(server.get_rect(1, id, rect), 0);
    EXPECT_EQ(rect.width, 6) << "a refused resize leaves the window as it was";

    ASSERT_GT(server.create_window(2, params({ 10, 30, 4, 4 })), 0);
    // Process 1 has three stores and process 2 has one, so the total of 4 is reached and even a
    // first window is refused.
    EXPECT_EQ(server.create_window(3, params({ 10, 30, 4, 4 })), -E_AGAIN) << "in all";

    ASSERT_EQ(server.release_backing_store(1, held[0]), 0);
    BackingStoreGrant grant;
    // This hold keeps the 6 by 6 store alive through the next resize. Without it that store would
    // go, and the total would not be full again below.
    ASSERT_EQ(server.get_backing_store(1, id, grant), 0);
    EXPECT_EQ(server.set_rect(1, id, { 10, 30, 7, 7 }), 0) << "a released store makes room";
    EXPECT_EQ(server.create_window(3, params({ 10, 30, 4, 4 })), -E_AGAIN) << "full in all again";
    // Ends three stores at once, two of them kept only by holds, and leaves process 2's single
    // one.
    server.process_exited(1);
    EXPECT_GT(server.create_window(3, params({ 10, 30, 4, 4 })), 0) << "an exit frees them all";
}

TEST(WinserverCalls, ProcessExitDestroysOnlyItsWindows)
{
    WindowServer server;
    int mine = server.create_window(1, params({ 10, 30, 50, 40 }, "Gone"));
    int theirs = server.create_window(2, params({ 300, 300, 50, 40 }, "Stays"));
    BackingStoreGrant grant;
    ASSERT_EQ(server.get_backing_store(1, mine, grant), 0);
    // Tracking, a pending repaint and a held store are three kinds of state that could outlive the
    // process. The checks below look for each.
    server.set_cursor_tracking(1, mine, true);
    server.invalidate(1, mine, nullptr);
    server.process_exited(1);

    auto windows = server.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].id, theirs);
    EXPECT_FALSE(server.has_events(1));
    EXPECT_FALSE(server.paint_pending());
    EXPECT_EQ(server.release_backing_store(1, grant.store_id), -E_BADBACKINGSTORE);
    // Its cursor tracking ended with it: the other window gets its own moves only.
    drain(server, 2);
    // This point is outside the remaining window, so a record for process 2 would mean moves still
    // go somewhere they should not. The second move, inside it, shows that normal delivery still
    // works.
    server.mouse_move(5, 5);
    EXPECT_FALSE(server.has_events(2));
    server.mouse_move(310, 310);
    EXPECT_TRUE(server.has_events(2));
}

TEST(WinserverCalls, ExitingProcessHandsTheKeyboardToTheWindowOnTop)
{
    WindowServer server;
    int other = server.create_window(2, params({ 500, 300, 50, 40 }));
    server.create_window(1, params({ 10, 30, 50, 40 }));
    server.create_window(1, params({ 100, 30, 50, 40 }));
    // The press raises the older window, so both windows of process 1 now lie above the other one.
    // Closing them one by one could pass the keyboard to the second of them before it goes too.
    click(server, { 20, 40 }); // the older of the two becomes active
    std::vector<int> woken;
    WindowServerHooks hooks;
    hooks.events_available = [&](int pid) { woken.push_back(pid); };
    // Set only now, so that creation and the click are not recorded. The queues must also be
    // emptied before the exit, since the hook fires when a queue stops being empty.
    server.set_hooks(hooks);
    drain(server, 1);
    drain(server, 2);
    server.process_exited(1);
    EXPECT_EQ(server.active_window(), other);
    EXPECT_EQ(woken, (std::vector<int> { 2 })) << "nothing is queued for the process that ended";
    EXPECT_EQ(types(drain(server, 2)), (std::vector<uint32_t> { GUI_Event::WindowActivated }));
}
