/*
 * Copies bytes between the host and another process's 32-bit address space, mostly with
 * process_vm_readv and process_vm_writev, which return an error for unmapped memory. read and
 * write succeed only for the full length, while read_some accepts less, which is how GuestSnapshot
 * fills its window. The string readers are built on read, and write_past_protection takes other
 * routes that ignore page protection.
 */
#include "GuestMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

namespace spawn::kernel {

bool GuestMemory::read(GuestAddress address, std::span<std::byte> out) const
{
    if (out.empty())
        return true;
    // The end may be 4 GiB itself: 16 bytes at 0xFFFFFFF0 pass, 17 are refused.
    if (uint64_t(address) + out.size() > (uint64_t(1) << 32))
        return false;
    iovec local { out.data(), out.size() };
    iovec remote { reinterpret_cast<void*>(uintptr_t(address)), out.size() };
    // A partial transfer is reported as failure, though `out` may already hold some of the bytes.
    return process_vm_readv(m_pid, &local, 1, &remote, 1, 0) == ssize_t(out.size());
}

size_t GuestMemory::read_some(GuestAddress address, std::span<std::byte> out) const
{
    if (out.empty() || uint64_t(address) + out.size() > (uint64_t(1) << 32))
        return 0;
    iovec local { out.data(), out.size() };
    iovec remote { reinterpret_cast<void*>(uintptr_t(address)), out.size() };
    ssize_t got = process_vm_readv(m_pid, &local, 1, &remote, 1, 0);
    return got > 0 ? size_t(got) : 0;
}

// Only a reference to `memory` is kept, so that object must outlive the snapshot.
GuestSnapshot::GuestSnapshot(const GuestMemory& memory, GuestAddress start)
    : m_memory(memory)
    , m_start(start)
{
    // Within one page: the next one may not be mapped, and a read that
    // crosses into it would take none of this one either.
    uint32_t to_page_end = 4096 - (start & 4095);
    // A start of 0x1FC0 leaves 64 bytes in the page, so the window is 64 bytes, not 256. If
    // nothing can be read the length is 0 and read_value turns to the guest each time.
    m_length = uint32_t(memory.read_some(start, std::span(m_bytes, std::min(size, to_page_end))));
}

bool GuestMemory::write(GuestAddress address, std::span<const std::byte> data) const
{
    if (data.empty())
        return true;
    if (uint64_t(address) + data.size() > (uint64_t(1) << 32))
        return false;
    iovec local { const_cast<std::byte*>(data.data()), data.size() };
    iovec remote { reinterpret_cast<void*>(uintptr_t(address)), data.size() };
    return process_vm_writev(m_pid, &local, 1, &remote, 1, 0) == ssize_t(data.size());
}

bool GuestMemory::write_past_protection(GuestAddress address, std::span<const std::byte> data) const
{
    if (data.empty())
        return true;
    if (uint64_t(address) + data.size() > (uint64_t(1) << 32))
        return false;
    std::string path = "/proc/" + std::to_string(m_pid) + "/mem";
    // A failed open or a short write is not final: the whole range is then written again through
    // ptrace.
    if (int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
        ssize_t written = pwrite(fd, data.data(), data.size(), off_t(address));
        close(fd);
        if (written == ssize_t(data.size()))
            return true;
    }
    // Word by word, keeping the bytes around the data as they are.
    constexpr uint64_t word = sizeof(long);
    uint64_t start = address & ~(word - 1);
    uint64_t end = uint64_t(address) + data.size();
    for (uint64_t at = start; at < end; at += word) {
        // PEEKDATA returns the word itself, so -1 can be valid data; only errno, cleared
        // beforehand, tells an error apart.
        errno = 0;
        long value = ptrace(PTRACE_PEEKDATA, m_pid, reinterpret_cast<void*>(at), nullptr);
        if (errno != 0)
            return false;
        // Four bytes at 0x1006 with 8-byte words touch the words at 0x1000 and 0x1008: the first
        // takes two bytes at offset 6, the second two at offset 0.
        uint64_t from = std::max<uint64_t>(at, address);
        uint64_t to = std::min<uint64_t>(at + word, end);
        memcpy(reinterpret_cast<char*>(&value) + (from - at), data.data() + (from - address),
            to - from);
        // A failure here leaves the words before this one already changed.
        if (ptrace(
                PTRACE_POKEDATA, m_pid, reinterpret_cast<void*>(at), reinterpret_cast<void*>(value))
            < 0)
            return false;
    }
    return true;
}

std::optional<std::string> GuestMemory::read_string(
    GuestAddress address, size_t max_length, StringError* error) const
{
    auto fail = [error](StringError why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Read in small pieces that never cross a page boundary, so a short string
    // right before an unmapped page still reads.
    std::string result;
    constexpr uint32_t page_size = 4096;
    while (result.size() <= max_length) {
        uint32_t in_page = page_size - (address % page_size);
        // One byte beyond max_length is asked for, to hold the NUL: with a limit of 3, "abc" needs
        // 4 bytes. A fourth character instead of the NUL ends the loop as too long.
        size_t want = std::min<size_t>(in_page, max_length + 1 - result.size());
        char buffer[page_size];
        if (!read(address, std::as_writable_bytes(std::span(buffer, want))))
            return fail(StringError::BadAddress);
        for (size_t i = 0; i < want; ++i) {
            if (buffer[i] == '\0')
                return result;
            result.push_back(buffer[i]);
        }
        address += uint32_t(want);
    }
    return fail(StringError::TooLong);
}

std::optional<std::vector<std::string>> GuestMemory::read_string_vector(
    GuestAddress address, size_t max_entries, size_t max_total_bytes) const
{
    std::vector<std::string> result;
    size_t total = 0;
    for (size_t i = 0;; ++i) {
        // The slot at index max_entries is still read, as it may be the closing null; a string
        // found there is refused on the next round.
        if (i > max_entries)
            return std::nullopt;
        auto pointer = read_value<uint32_t>(address + uint32_t(4 * i));
        if (!pointer)
            return std::nullopt;
        if (*pointer == 0)
            return result;
        // Every string takes its NUL too; what is left bounds the next one.
        if (total >= max_total_bytes)
            return std::nullopt;
        // With 10 bytes allowed and 4 used, the next string may have 5 characters, its NUL making
        // 10. The check above keeps this subtraction from going below zero.
        auto string = read_string(*pointer, max_total_bytes - total - 1);
        if (!string)
            return std::nullopt;
        total += string->size() + 1;
        result.push_back(std::move(*string));
    }
}

} // namespace spawn::kernel
