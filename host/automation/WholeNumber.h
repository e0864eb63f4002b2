#pragma once

// Strict numbers for command lines, apart from the command-line library so
// that code that only reads numbers does not compile that library's header.

#include <charconv>
#include <string>

namespace spawn::command_line {

// A whole decimal number and nothing else: "12x", "", "0x10" and " 3" are not.
inline bool whole_number(const std::string& text, long long& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

} // namespace spawn::command_line
