#pragma once

// Access to a stopped guest's memory from the host. Every address a guest
// hands over is untrusted: a read or write that touches unmapped memory fails
// (and the call answers "Bad address") instead of faulting the host.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace spawn::kernel {

using GuestAddress = uint32_t;

class GuestMemory {
public:
    explicit GuestMemory(pid_t linux_pid)
        : m_pid(linux_pid)
    {
    }

    bool read(GuestAddress address, std::span<std::byte> out) const;
    bool write(GuestAddress address, std::span<const std::byte> data) const;

    // Writes even where the guest itself may not (the host area's read-only
    // part), as only the tracer can: through /proc/<pid>/mem, else ptrace.
    bool write_past_protection(GuestAddress address, std::span<const std::byte> data) const;

    template<typename T> std::optional<T> read_value(GuestAddress address) const
    {
        T value;
        if (!read(address, std::as_writable_bytes(std::span(&value, 1))))
            return std::nullopt;
        return value;
    }

    template<typename T> bool write_value(GuestAddress address, const T& value) const
    {
        return write(address, std::as_bytes(std::span(&value, 1)));
    }

    enum class StringError { None, BadAddress, TooLong };

    // A NUL-terminated string of at most max_length characters; nullopt for a
    // bad address or a string without NUL within the limit (which of the two
    // goes to `error`).
    std::optional<std::string> read_string(
        GuestAddress address, size_t max_length, StringError* error = nullptr) const;

    // A null-terminated vector of string pointers (argv, envp): at most
    // max_entries strings of max_total_bytes together, each NUL counted.
    std::optional<std::vector<std::string>> read_string_vector(
        GuestAddress address, size_t max_entries, size_t max_total_bytes) const;

private:
    pid_t m_pid;
};

} // namespace spawn::kernel
