/*
 * Passes the window calls on to the kernel. Each function turns its arguments into machine words,
 * makes one system call and lets __syscall_result turn the answer into a result or -1 with errno.
 * Nothing is checked or kept here, so bad ids and rects are for the other side to refuse.
 */
#include <gui.h>
#include <syscall.h>
#include <syscall_result.h>

namespace {

// The cast compiles only where a pointer fits in an unsigned, as on a 32-bit target.
unsigned word(const void* pointer)
{
    return reinterpret_cast<unsigned>(pointer);
}

} // namespace

extern "C" {

int gui_create_window(const GUI_CreateWindowParams* params)
{
    return __syscall_result(syscall1(SC_gui_create_window, word(params)));
}

int gui_destroy_window(int window_id)
{
    return __syscall_result(syscall1(SC_gui_destroy_window, unsigned(window_id)));
}

int gui_get_window_backing_store(int window_id, GUI_BackingStoreInfo* info)
{
    return __syscall_result(
        syscall2(SC_gui_get_window_backing_store, unsigned(window_id), word(info)));
}

int gui_release_window_backing_store(int backing_store_id)
{
    return __syscall_result(
        syscall1(SC_gui_release_window_backing_store, unsigned(backing_store_id)));
}

int gui_invalidate_window(int window_id, const GUI_Rect* rect)
{
    // A null rect goes through as 0, which asks for the whole window.
    return __syscall_result(syscall2(SC_gui_invalidate_window, unsigned(window_id), word(rect)));
}

int gui_set_window_title(int window_id, const char* title, size_t length)
{
    // The length is passed along, so nothing here looks for a terminator.
    return __syscall_result(
        syscall3(SC_gui_set_window_title, unsigned(window_id), word(title), length));
}

int gui_get_window_rect(int window_id, GUI_Rect* rect)
{
    return __syscall_result(syscall2(SC_gui_get_window_rect, unsigned(window_id), word(rect)));
}

int gui_set_window_rect(int window_id, const GUI_Rect* rect)
{
    return __syscall_result(syscall2(SC_gui_set_window_rect, unsigned(window_id), word(rect)));
}

int gui_notify_paint_finished(int window_id, const GUI_Rect* rect)
{
    return __syscall_result(
        syscall2(SC_gui_notify_paint_finished, unsigned(window_id), word(rect)));
}

int gui_set_global_cursor_tracking_enabled(int window_id, bool enabled)
{
    return __syscall_result(syscall2(
        SC_gui_set_global_cursor_tracking_enabled, unsigned(window_id), enabled ? 1u : 0u));
}
}
