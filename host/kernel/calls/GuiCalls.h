#pragma once

// The window server's calls.
// Each handler serves one row of the call table (CallTable.cpp).

#include "CallContext.h"

namespace spawn::kernel {

CallAnswer sys_gui_create_window(CallContext&);
CallAnswer sys_gui_destroy_window(CallContext&);
CallAnswer sys_gui_get_window_backing_store(CallContext&);
CallAnswer sys_gui_release_window_backing_store(CallContext&);
CallAnswer sys_gui_invalidate_window(CallContext&);
CallAnswer sys_gui_set_window_title(CallContext&);
CallAnswer sys_gui_get_window_rect(CallContext&);
CallAnswer sys_gui_set_window_rect(CallContext&);
CallAnswer sys_gui_notify_paint_finished(CallContext&);
CallAnswer sys_gui_set_global_cursor_tracking_enabled(CallContext&);

} // namespace spawn::kernel
