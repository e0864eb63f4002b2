#pragma once

// What a guest descriptor refers to. Open files are shared between the
// descriptors of a process and across fork, like a kernel's open file
// descriptions: the host keeps the real Linux descriptor, the guest never
// holds one.

#include <atomic>
#include <memory>
#include <string>

namespace spawn::kernel {

class OpenFile {
public:
    enum class Kind {
        HostFile, // a file of the root, or one of the host's standard descriptors
        GuiEvents, // the window server's event device
    };

    // Takes ownership of host_fd.
    OpenFile(Kind kind, int host_fd, std::string path, int flags);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    Kind kind() const { return m_kind; }
    int host_fd() const { return m_host_fd; }
    const std::string& path() const { return m_path; }
    int flags() const { return m_flags; }
    bool is_readable() const;
    bool is_writable() const;
    // A regular file: reads never wait on it.
    bool is_regular() const { return m_is_regular; }

    // Host descriptors held by open files right now, for the kernel's budget.
    static int host_descriptors_held() { return s_host_descriptors_held; }

private:
    Kind m_kind;
    int m_host_fd;
    std::string m_path;
    int m_flags;
    bool m_is_regular = false;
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
    bool close(int fd);
    OpenFile* get(int fd) const;
    std::shared_ptr<OpenFile> share(int fd) const; // keeps the file open while it is used
    void close_on_exec();
    void clear();

private:
    Entry m_entries[max_descriptors];
};

} // namespace spawn::kernel
