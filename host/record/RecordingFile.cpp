/*
 * Converts recordings to and from JSON lines. On the way in, read_recording_file() loads the bytes
 * and parse_recording() cuts them into lines, giving the first to parse_header() and the others to
 * parse_step(). Both fetch values through small typed accessors that throw Refusal, which
 * parse_recording() turns into a message with the line number. header_line() and step_line() are
 * the way out, and their key and step names must stay in agreement with the two parsers.
 */
#include "RecordingFile.h"

#include "automation/CommandDispatcher.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spawn::record {

using nlohmann::json;
using Limits = RecordingLimits;

namespace {

constexpr char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into a 24-bit number and prints it as four 6-bit digits; absent bytes count as
// zero bits and their digits become '='. The single byte 0x4D gives n = 0x4D0000, digits 19 and
// 16, so "TQ==".
std::string to_base64(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= bytes[i + 2];
        out += base64[n >> 18 & 63];
        out += base64[n >> 12 & 63];
        out += i + 1 < bytes.size() ? base64[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? base64[n & 63] : '=';
    }
    return out;
}

// Accepts only whole groups of four, with no white space and with padding only at the end of the
// last group. When it returns false, `out` may already hold the groups decoded before the bad one.
bool from_base64(std::string_view text, std::vector<uint8_t>& out)
{
    // Built once, on the first call. Characters outside the alphabet, '=' among them, map to -1,
    // which is how misplaced padding is refused. Lookups go through uint8_t since a plain char may
    // be negative.
    static const std::array<int8_t, 256> values = [] {
        std::array<int8_t, 256> v {};
        v.fill(-1);
        for (int i = 0; i < 64; ++i)
            v[static_cast<uint8_t>(base64[i])] = static_cast<int8_t>(i);
        return v;
    }();
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // Counts the '=' at the end of the last group: 2 for "TQ==", 1 for "TWE=". In earlier
        // groups it stays 0, so a '=' there is looked up and refused.
        int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=')
            return false; // "x=y=" is no padding
        uint32_t n = 0;
        for (int j = 0; j < 4 - padding; ++j) {
            int8_t v = values[static_cast<uint8_t>(text[i + j])];
            if (v < 0)
                return false;
            n = n << 6 | uint32_t(v);
        }
        // Moves the digits to where a full group would have them, so the first byte is always at
        // bit 16. For "TQ==" the two digits make 0x4D0, and the shift by 12 gives 0x4D0000.
        n <<= 6 * padding;
        out.push_back(static_cast<uint8_t>(n >> 16));
        if (padding < 2)
            out.push_back(static_cast<uint8_t>(n >> 8));
        if (padding < 1)
            out.push_back(static_cast<uint8_t>(n));
    }
    return true;
}

// Carries the reason out of the nested checks to parse_recording(). It does not derive from
// std::exception, so the handler for library errors does not take it.
struct Refusal {
    std::string why;
};

// The result refers into `object`, so it must not outlive the parsed line.
const json& field(const json& object, const char* name)
{
    auto it = object.find(name);
    if (it == object.end())
        throw Refusal { std::string("no '") + name + "'" };
    return *it;
}

// Both bounds are inclusive. A number written as 1.0 is refused too, because the parser stores it
// as floating point.
int64_t integer(const json& object, const char* name, int64_t low, int64_t high)
{
    const json& value = field(object, name);
    if (!value.is_number_integer())
        throw Refusal { std::string("'") + name + "' is not a whole number" };
    // Values above INT64_MAX are held unsigned and would wrap when converted: 18446744073709551615
    // would become -1 and pass as a coordinate. Clamping makes them fail each range whose upper
    // bound is lower.
    int64_t n = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)
        ? INT64_MAX
        : value.get<int64_t>();
    if (n < low || n > high)
        throw Refusal { std::string("'") + name + "' is out of range" };
    return n;
}

bool boolean(const json& object, const char* name)
{
    const json& value = field(object, name);
    if (!value.is_boolean())
        throw Refusal { std::string("'") + name + "' is not true or false" };
    return value.get<bool>();
}

// Returns a reference so that a picture's base64, which can run to megabytes, is not copied.
const std::string& text(const json& object, const char* name)
{
    const json& value = field(object, name);
    if (!value.is_string())
        throw Refusal { std::string("'") + name + "' is not a string" };
    return value.get_ref<const std::string&>();
}

std::vector<std::string> strings(const json& object, const char* name)
{
    const json& value = field(object, name);
    if (!value.is_array() || value.size() > Limits::max_strings)
        throw Refusal { std::string("'") + name + "' is not a list of at most "
            + std::to_string(Limits::max_strings) + " strings" };
    std::vector<std::string> out;
    std::size_t bytes = 0;
    for (const json& item : value) {
        if (!item.is_string())
            throw Refusal { std::string("'") + name + "' holds something not a string" };
        const auto& s = item.get_ref<const std::string&>();
        // The extra byte counts a terminator for each string, so "ab" and "c" together use 3 + 2 =
        // 5 bytes. It also means that empty strings use up some of the limit.
        bytes += s.size() + 1;
        if (bytes > Limits::max_string_bytes || s.find('\0') != std::string::npos)
            throw Refusal { std::string("'") + name + "' is too long or holds a NUL" };
        out.push_back(s);
    }
    return out;
}

void parse_header(const json& line, Recording& out)
{
    // The type is tested before get_ref, which throws on a value that is not a string. Checking
    // the format ahead of the version lets a foreign file be reported as no recording at all.
    if (!line.is_object() || !line.contains("format") || !line["format"].is_string()
        || line["format"].get_ref<const std::string&>() != format_name)
        throw Refusal { std::string("not a recording (the first line names no format \"")
            + format_name + "\")" };
    // The range is wide on purpose: another version number gets as far as the message naming both
    // versions instead of ending as "out of range".
    int64_t version = integer(line, "version", 0, INT32_MAX);
    if (version != format_version)
        throw Refusal { "version " + std::to_string(version) + " (this host reads version "
            + std::to_string(format_version) + ")" };
    const json& screen = field(line, "screen");
    if (!screen.is_object())
        throw Refusal { "'screen' is not an object" };
    out.screen_width = int(integer(screen, "width", Limits::min_side, Limits::max_side));
    out.screen_height = int(integer(screen, "height", Limits::min_side, Limits::max_side));
    out.program = strings(line, "program");
    // The order matters: the list must have an entry, and that entry a character, before the first
    // character is looked at.
    if (out.program.empty() || out.program[0].empty() || out.program[0][0] != '/'
        || out.program[0].size() > 4095)
        throw Refusal { "'program' does not start with an absolute guest path" };
    out.environment = strings(line, "environment");
    // "NAME=" passes with an empty value, while "=x" is refused for its empty name.
    for (const auto& variable : out.environment)
        if (variable.find('=') == std::string::npos || variable[0] == '=')
            throw Refusal { "'environment' holds something not NAME=VALUE" };
}

// `marks` is the running count for the whole file, kept by the caller between lines. Keys that the
// step's kind does not use are ignored.
Step parse_step(const json& line, std::size_t& marks)
{
    if (!line.is_object())
        throw Refusal { "not an object" };
    Step step;
    step.time_us = integer(line, "t", 0, int64_t(1) << 53);
    const std::string& kind = text(line, "step");
    constexpr int far = Limits::max_coordinate;
    if (kind == "idle") {
        step.kind = Step::Kind::Idle;
    } else if (kind == "move") {
        step.kind = Step::Kind::Input;
        step.input = ws::InputEvent::pointer_move(
            int(integer(line, "x", -far, far)), int(integer(line, "y", -far, far)));
    } else if (kind == "button") {
        step.kind = Step::Kind::Input;
        int button = int(integer(line, "button", 1, 4));
        if (button == 3)
            throw Refusal { "'button' is not 1, 2 or 4" };
        step.input = ws::InputEvent::pointer_button(button, boolean(line, "pressed"));
    } else if (kind == "key") {
        step.kind = Step::Kind::Input;
        step.input = ws::InputEvent::key(uint8_t(integer(line, "character", 0, 255)),
            uint8_t(integer(line, "keycode", 0, 255)), uint8_t(integer(line, "modifiers", 0, 255)),
            boolean(line, "pressed"));
    } else if (kind == "mark") {
        step.kind = Step::Kind::Mark;
        // Counted before the picture is looked at, so a mark past the limit is refused without
        // decoding it.
        if (++marks > Limits::max_marks)
            throw Refusal { "more than " + std::to_string(Limits::max_marks) + " marks" };
        step.mark_name = text(line, "name");
        if (!is_valid_mark_name(step.mark_name))
            throw Refusal { "a mark's name must be 1 to 64 of A-Z a-z 0-9 . _ -" };
        const std::string& png = text(line, "png");
        // Four characters stand for three bytes, so the length alone tells when a picture is too
        // large, before from_base64() allocates anything.
        if (png.size() / 4 * 3 > Limits::max_png_bytes || !from_base64(png, step.png))
            throw Refusal { "'png' is not base64 of at most 32 MiB" };
    } else {
        // The name comes from the file and may be very long; only its first 32 bytes go into the
        // message.
        throw Refusal { "unknown step '" + kind.substr(0, 32) + "'" };
    }
    return step;
}

} // namespace

// Recorder::mark() and parse_step() share this test, so a name accepted while recording is
// accepted when read back. "." and ".." pass the character test and need their own refusal, as
// they name directories.
bool is_valid_mark_name(std::string_view name)
{
    if (name.empty() || name.size() > Limits::max_mark_name)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                || c == '_' || c == '-'))
            return false;
    return name != "." && name != "..";
}

// Takes lines off the front of `bytes` until none are left. The last newline may be missing, but a
// blank line is refused as not JSON. One bad line refuses the whole recording, and a header alone
// is a valid recording without steps.
std::variant<Recording, std::string> parse_recording(std::string_view bytes)
{
    if (bytes.size() > Limits::max_file_bytes)
        return std::string("larger than 256 MiB");
    Recording recording;
    std::size_t number = 0, marks = 0;
    // The outer handler takes what the library or an allocation throws and still reports the line
    // reached; the inner one takes the refusals.
    try {
        while (!bytes.empty()) {
            ++number;
            std::size_t end = bytes.find('\n');
            // Without a newline `end` is npos, and substr then takes the whole rest.
            std::string_view text = bytes.substr(0, end);
            bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
            auto where = "line " + std::to_string(number) + ": ";
            if (text.size() > Limits::max_line_bytes)
                return where + "longer than 48 MiB";
            // A recording's lines nest two deep; anything deeper is refused
            // before the parser recurses into it.
            if (spawn::automation::nested_deeper_than(text, 2))
                return where + "nested too deep";
            json line = json::parse(text, nullptr, false);
            if (line.is_discarded())
                return where + "not JSON";
            try {
                if (number == 1) {
                    parse_header(line, recording);
                    continue;
                }
                // Tested before parse_step(), so a line past the limit is not turned into a step.
                // The header is not counted.
                if (recording.steps.size() >= Limits::max_steps)
                    return where + "more than " + std::to_string(Limits::max_steps) + " steps";
                recording.steps.push_back(parse_step(line, marks));
            } catch (const Refusal& refusal) {
                return where + refusal.why;
            }
        }
    } catch (const std::exception& e) {
        return "line " + std::to_string(number) + ": " + e.what();
    }
    if (number == 0)
        return std::string("empty");
    return recording;
}

std::variant<Recording, std::string> read_recording_file(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one before fstat could
    // refuse it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::string(std::strerror(errno));
    struct stat status { };
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return std::string("not a regular file");
    }
    // Checked before the buffer is sized, so the file's length cannot ask for more than the limit.
    if (std::size_t(status.st_size) > Limits::max_file_bytes) {
        close(fd);
        return std::string("larger than 256 MiB");
    }
    std::string bytes;
    try {
        bytes.resize(std::size_t(status.st_size));
    } catch (const std::exception&) {
        close(fd);
        return std::string("out of memory");
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    close(fd);
    // The file may have become shorter since fstat; cutting the buffer to what was read keeps its
    // zero fill away from the parser.
    bytes.resize(got);
    return parse_recording(bytes);
}

std::string header_line(const Recording& recording)
{
    json line = { { "format", format_name }, { "version", format_version },
        { "screen",
            { { "width", recording.screen_width }, { "height", recording.screen_height } } },
        { "program", recording.program }, { "environment", recording.environment } };
    // An indent of -1 keeps the object on one line, and newlines inside strings are escaped, so
    // the added one is the only line break. Arguments and variables may hold bytes that are not
    // UTF-8; the replace handler substitutes them where the default would throw.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string step_line(const Step& step)
{
    json line = { { "t", step.time_us } };
    const ws::InputEvent& e = step.input;
    switch (step.kind) {
    case Step::Kind::Idle:
        line["step"] = "idle";
        break;
    case Step::Kind::Mark:
        line["step"] = "mark";
        line["name"] = step.mark_name;
        line["png"] = to_base64(step.png);
        break;
    case Step::Kind::Input:
        switch (e.kind) {
        case ws::InputEvent::Kind::PointerMove:
            line["step"] = "move";
            line["x"] = e.x;
            line["y"] = e.y;
            break;
        case ws::InputEvent::Kind::PointerButton:
            line["step"] = "button";
            line["button"] = e.button;
            line["pressed"] = e.pressed;
            break;
        case ws::InputEvent::Kind::Key:
            line["step"] = "key";
            line["character"] = e.character;
            line["keycode"] = e.keycode;
            line["modifiers"] = e.modifiers;
            line["pressed"] = e.pressed;
            break;
        case ws::InputEvent::Kind::Quit:
            // Returns an empty string without even a newline, so the caller has to leave Quit out
            // beforehand, as Recorder::input() does.
            return {};
        }
        break;
    }
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace spawn::record
