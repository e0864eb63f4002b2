#pragma once

// A picture of a --timeline file laid out as a trace viewer shows it when
// opened: time across, a ruler on top, a lane per track (each guest
// process's calls, the window server's) named on the left, each slice a box
// in its name's colour with the name inside where it fits, nested slices
// below their parent, each instant a tick, a process's lifetime a thin bar.
// For the docs: the picture there is this drawing of a recorded file.

#include "winserver/Image.h"
#include "winserver/SystemFont.h"

#include <nlohmann/json.hpp>

#include <string>

namespace spawn::observers {

// `events` is the file's "traceEvents"; the picture is `width` wide, as
// tall as the lanes need (at most 64 of them are drawn). Events that are
// not trace events (no "ph", no number "ts") are skipped.
ws::Image draw_timeline(const nlohmann::json& events, const ws::SystemFont& font, int width = 1024);

} // namespace spawn::observers
