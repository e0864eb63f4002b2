#pragma once

// The trace option: one line per served guest call, with the process, the
// call's name, its arguments, its result and the error's text.
//   [3] open("/res/fonts/NelvaRegular8x10.font", 0x0, 0) = 4
//   [3] close(9) = -9 (Bad fd number)

#include "Output.h"
#include "Registers.h"

#include <string>

namespace spawn::kernel {

class GuestMemory;
struct CallRow;

class SyscallTrace {
public:
    // Lines go through `output` (may be null: written directly).
    explicit SyscallTrace(int fd, Output* output = nullptr)
        : m_fd(fd)
        , m_output(output)
    {
    }

    bool enabled() const { return m_fd >= 0; }

    // The call as it was made: "open("/x", 0x0, 0)".
    // `row` is the call's (CallTable.h), null for a number without one.
    std::string describe_call(const CallRow* row, const Registers&, const GuestMemory&) const;
    void write_result(int pid, const std::string& call, int32_t result) const;
    void write_note(int pid, const std::string& call, const std::string& note) const;

private:
    void write_line(const std::string&) const;
    int m_fd;
    Output* m_output;
};

} // namespace spawn::kernel
