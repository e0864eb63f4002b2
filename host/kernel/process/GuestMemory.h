#pragma once

// Access to a stopped guest's memory from the host. Every address a guest
// hands over is untrusted: a read or write that touches unmapped memory fails
// (and the call answers "Bad address") instead of faulting the host.

#include <cstdint>
#include <cstring>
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

    // Reads as much of [address, address + out.size()) as is mapped from
    // its start; returns how many bytes that is.
    size_t read_some(GuestAddress address, std::span<std::byte> out) const;

private:
    pid_t m_pid;
};

// Guest memory around one address, read once: records a call points to
// that lie close together (a request on the caller's stack and the records
// its pointers name, say) cost one read of the guest instead of one each.
// What lies outside the window is read from the guest as usual.
//
//   GuestSnapshot near(memory, request_address);
//   auto request = near.read_value<Request>(request_address);
class GuestSnapshot {
public:
    static constexpr uint32_t size = 256;

    // The window starts at `start` and stops at the end of its page.
    GuestSnapshot(const GuestMemory& memory, GuestAddress start);

    template<typename T> std::optional<T> read_value(GuestAddress address) const
    {
        T value;
        if (uint64_t(address) >= m_start
            && uint64_t(address) + sizeof value <= m_start + m_length) {
            std::memcpy(&value, m_bytes + (address - m_start), sizeof value);
            return value;
        }
        return m_memory.read_value<T>(address);
    }

private:
    const GuestMemory& m_memory;
    GuestAddress m_start;
    uint32_t m_length = 0;
    std::byte m_bytes[size];
};

} // namespace spawn::kernel
