#include "SyscallTrace.h"

#include "../../libc/syscall_table.h"
#include "GuestMemory.h"
#include "SystemErrors.h"

#include <cstdio>
#include <unistd.h>

namespace spawn::kernel {

namespace {

// How each call's three argument words read: d decimal, x hex, p pointer,
// s string, c character, o octal, - unused.
const char* argument_format(uint32_t number)
{
    switch (number) {
    case SC_dbgputch:
        return "c--";
    case SC_open:
        return "sxo";
    case SC_close:
        return "d--";
    case SC_read:
        return "dpd";
    case SC_exit:
        return "d--";
    case SC_getpid:
        return "---";
    case SC_waitpid:
        return "dpx";
    case SC_mmap:
        return "p--";
    case SC_munmap:
        return "pd-";
    case SC_gettimeofday:
        return "p--";
    case SC_get_arguments:
        return "pp-";
    case SC_set_mmap_name:
        return "pds";
    case SC_write:
        return "dpd";
    case SC_get_environment:
        return "p--";
    case SC_fork:
        return "---";
    case SC_execve:
        return "spp";
    case SC_isatty:
        return "d--";
    case SC_sigaction:
        return "dpp";
    case SC_select:
        return "p--";
    case SC_gui_create_window:
        return "p--";
    case SC_gui_destroy_window:
        return "d--";
    case SC_gui_get_window_backing_store:
        return "dp-";
    case SC_gui_release_window_backing_store:
        return "d--";
    case SC_gui_invalidate_window:
        return "dp-";
    case SC_gui_set_window_title:
        return "dpd";
    case SC_gui_get_window_rect:
        return "dp-";
    case SC_gui_set_window_rect:
        return "dp-";
    case SC_gui_notify_paint_finished:
        return "dp-";
    case SC_gui_set_global_cursor_tracking_enabled:
        return "dd-";
    default:
        return "xxx";
    }
}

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

const char* SyscallTrace::call_name(uint32_t number)
{
    switch (number) {
#define SPAWN_SYSCALL_NAME(number, name)                                                           \
    case number:                                                                                   \
        return #name;
        SPAWN_SYSCALL_TABLE(SPAWN_SYSCALL_NAME)
#undef SPAWN_SYSCALL_NAME
    }
    return nullptr;
}

std::string SyscallTrace::describe_call(const Registers& registers, const GuestMemory& memory) const
{
    uint32_t number = registers.call_number();
    std::string text;
    if (auto* name = call_name(number)) {
        text = name;
    } else {
        text = "syscall_" + std::to_string(number);
    }
    text += "(";
    const char* format = argument_format(number);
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
