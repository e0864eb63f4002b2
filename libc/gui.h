#pragma once

// The window-server calls. Each returns -1 with errno set on failure, else its
// result (a window id for gui_create_window, 0 otherwise) with errno 0.

#include "abi/gui_records.h"
#include <stddef.h>

extern "C" {
int gui_create_window(const GUI_CreateWindowParams* params);
int gui_destroy_window(int window_id);
int gui_get_window_backing_store(int window_id, GUI_BackingStoreInfo* info);
int gui_release_window_backing_store(int backing_store_id);
// A null rect invalidates the whole window.
int gui_invalidate_window(int window_id, const GUI_Rect* rect);
int gui_set_window_title(int window_id, const char* title, size_t length);
int gui_get_window_rect(int window_id, GUI_Rect* rect);
int gui_set_window_rect(int window_id, const GUI_Rect* rect);
int gui_notify_paint_finished(int window_id, const GUI_Rect* rect);
int gui_set_global_cursor_tracking_enabled(int window_id, bool enabled);
}
