/*
 * Turns guest calls into lines of text and writes them out. describe_call() formats the name and
 * arguments from the registers and guest memory; its text is then passed to write_result() or
 * write_note(), which add the pid and the outcome. Both end in write_line(), which picks the way
 * out.
 */
#include "SyscallTrace.h"

#include "CallTable.h"
#include "GuestMemory.h"
#include "LinuxErrors.h"

#include <cstdio>
#include <unistd.h>

namespace spawn::kernel {

namespace {

// Keeps a traced string on one line of printable ASCII: quotes and backslashes get a backslash, a
// newline becomes \n, and other bytes outside 0x20 to 0x7e become hex, so byte 0xe9 prints as
// \xe9.
std::string quoted(const std::string& text)
{
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (c == '\n') {
            result += "\\n";
        } else if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", uint8_t(c));
            result += escaped;
        } else {
            result += c;
        }
    }
    return result + "\"";
}

} // namespace

std::string SyscallTrace::describe_call(
    const CallRow* row, const Registers& registers, const GuestMemory& memory) const
{
    std::string text = row ? row->name : "syscall_" + std::to_string(registers.call_number());
    text += "(";
    // One letter for each argument register, '-' for an unused one. The loop reads three letters
    // whatever the call, so a row's format needs at least three.
    const char* format = row ? row->arguments : "xxx";
    uint32_t arguments[3] = { registers.arg1(), registers.arg2(), registers.arg3() };
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        char kind = format[i];
        if (kind == '-')
            continue;
        if (!first)
            text += ", ";
        first = false;
        char buffer[32];
        uint32_t value = arguments[i];
        switch (kind) {
        case 'd':
            snprintf(buffer, sizeof buffer, "%d", int32_t(value));
            break;
        case 'o':
            snprintf(buffer, sizeof buffer, "0%o", value);
            break;
        case 'p':
            snprintf(buffer, sizeof buffer, "0x%08x", value);
            break;
        case 'c': {
            // Reuses the string escaping, then swaps the outer double quotes for single ones. The
            // continue skips the shared append of buffer, which this case leaves unset.
            std::string inner = quoted(std::string(1, char(value)));
            text += "'" + inner.substr(1, inner.size() - 2) + "'";
            continue;
        }
        case 's': {
            if (value == 0) {
                text += "NULL";
            } else if (auto string = memory.read_string(value, 256)) {
                text += quoted(*string);
            } else {
                // The string could not be read, so its address is shown instead.
                snprintf(buffer, sizeof buffer, "0x%08x", value);
                text += buffer;
            }
            continue;
        }
        default:
            snprintf(buffer, sizeof buffer, "0x%x", value);
            break;
        }
        text += buffer;
    }
    return text + ")";
}

void SyscallTrace::write_result(int pid, const std::string& call, int32_t result) const
{
    std::string line = "[" + std::to_string(pid) + "] " + call + " = " + std::to_string(result);
    // Only -4095 to -1 count as errors, the range Linux reserves for them. An address such as
    // 0xbf000000 is also negative as an int32_t, but lies far below and gets no error text.
    if (result < 0 && result >= -4095)
        line += std::string(" (") + system_error_text(-result) + ")";
    write_line(line);
}

void SyscallTrace::write_note(int pid, const std::string& call, const std::string& note) const
{
    write_line("[" + std::to_string(pid) + "] " + call + " " + note);
}

void SyscallTrace::write_line(const std::string& line) const
{
    std::string out = line + "\n";
    if (m_output) {
        m_output->write_host(m_fd, out);
        return;
    }
    [[maybe_unused]] ssize_t written = ::write(m_fd, out.data(), out.size());
}

} // namespace spawn::kernel
