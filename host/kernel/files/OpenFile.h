#pragma once

// What a guest descriptor refers to: a device with the operations the calls
// need. Open files are shared between the descriptors of a process and
// across fork, like a kernel's open file descriptions: the host keeps the
// real Linux descriptor, the guest never holds one. Each kind of device is a
// class of its own (HostFile.h, StreamFile.h, GuiEventDevice.h); a new one
// is one more.

#include "kernel/calls/CallContext.h"
#include "kernel/process/GuestMemory.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace spawn::kernel {

class OpenFile : public std::enable_shared_from_this<OpenFile> {
public:
    // Takes ownership of host_fd (-1: the device has none).
    OpenFile(int host_fd, std::string path, int flags);
    virtual ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // The descriptor's access was checked and `count` bounded by the caller.
    virtual CallAnswer read(CallContext&, GuestAddress buffer, uint32_t count) = 0;
    // `bytes` are the host's copy of the guest's.
    virtual CallAnswer write(CallContext&, std::span<const std::byte> bytes) = 0;
    // A write of `count` bytes would only wait for room now: the caller
    // waits without copying them (it is served afresh when there is room).
    virtual bool write_would_wait(uint32_t) const { return false; }
    virtual bool is_terminal() const = 0;
    // For select, without waiting.
    struct Readiness {
        bool readable = false, writable = false;
    };
    virtual Readiness readiness(CallContext&, bool want_read, bool want_write) const = 0;

    // The Linux descriptor behind it, or -1 (nothing to map).
    int host_fd() const { return m_host_fd; }
    const std::string& path() const { return m_path; }
    int flags() const { return m_flags; }
    bool is_readable() const;
    bool is_writable() const;

    // Host descriptors held by open files right now, for the kernel's budget.
    static int host_descriptors_held() { return s_host_descriptors_held; }

private:
    int m_host_fd;
    std::string m_path;
    int m_flags;
    // Atomic: the last holder of a file may be an output thread (Output.h).
    static inline std::atomic<int> s_host_descriptors_held = 0;
};

// A guest's descriptor table: 64 descriptors (the select set covers 0..63).
class FileTable {
public:
    static constexpr int max_descriptors = 64;

    struct Entry {
        std::shared_ptr<OpenFile> file;
        bool close_on_exec = false;
    };

    // The lowest free descriptor, or -1 when the table is full.
    int install(std::shared_ptr<OpenFile> file, bool close_on_exec);
    // Puts `file` at `fd`, dropping what was there; false outside the table.
    bool install_at(int fd, std::shared_ptr<OpenFile> file, bool close_on_exec);
    bool close(int fd);
    OpenFile* get(int fd) const;
    void close_on_exec();
    void clear();

private:
    Entry m_entries[max_descriptors];
};

} // namespace spawn::kernel
