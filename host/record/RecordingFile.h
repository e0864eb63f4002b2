#pragma once

// The recording file: what reached the window server during a run, with the
// idle points between, and marks holding the screen at chosen moments.
// JSON lines, versioned; docs/replay.md describes it. Reading takes hostile
// bytes: every size is bounded, every field checked, and nothing throws.

#include "winserver/InputEvent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace spawn::record {

inline constexpr const char* format_name = "spawn-recording";
inline constexpr int format_version = 1;

struct RecordingLimits {
    static constexpr std::size_t max_file_bytes = std::size_t(256) << 20;
    static constexpr std::size_t max_line_bytes = std::size_t(48) << 20;
    static constexpr std::size_t max_png_bytes = std::size_t(32) << 20;
    static constexpr std::size_t max_steps = 1000000;
    static constexpr std::size_t max_marks = 1000;
    static constexpr std::size_t max_strings = 1024; // program arguments, environment
    static constexpr std::size_t max_string_bytes = std::size_t(128) << 10; // each list together
    static constexpr std::size_t max_mark_name = 64;
    static constexpr int min_side = 64, max_side = 8192;
    static constexpr int max_coordinate = 1 << 16;
};

struct Step {
    enum class Kind { Idle, Input, Mark };
    Kind kind = Kind::Idle;
    int64_t time_us = 0; // since the recording began
    ws::InputEvent input; // Input
    std::string mark_name; // Mark
    std::vector<uint8_t> png; // Mark: the screen then, as PNG
};

struct Recording {
    int screen_width = 1024;
    int screen_height = 768;
    std::vector<std::string> program; // PROGRAM ARG...
    std::vector<std::string> environment; // NAME=VALUE, as given with --env
    std::vector<Step> steps;
};

// A mark's name: 1 to 64 of A-Z a-z 0-9 . _ - (it becomes part of file names).
bool is_valid_mark_name(std::string_view name);

// The recording, or why the bytes are not one ("line 3: ...").
std::variant<Recording, std::string> parse_recording(std::string_view bytes);
std::variant<Recording, std::string> read_recording_file(const std::string& path);

// One line each, '\n' included.
std::string header_line(const Recording& recording);
std::string step_line(const Step& step);

} // namespace spawn::record
