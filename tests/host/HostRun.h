#pragma once

// Runs spawnhost as a user would, and collects what it printed.

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// What the tests ask of what a run printed.
inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct HostResult {
    int status = -1; // spawnhost's exit status
    bool timed_out = false;
    std::string out; // the guests' stdout
    std::string err; // the guests' stderr and the host's own messages
    std::string console; // the debug console
};

struct HostRunOptions {
    std::vector<std::string> host_arguments; // before the program
    std::string root; // empty: the build's root
    int timeout_ms = 20000; // then the host and its guests are killed
    int descriptor_limit = 0; // > 0: the host's RLIMIT_NOFILE, soft and hard
    // The host's standard descriptors closed before it starts (0, 1 or 2).
    std::vector<int> closed_descriptors;
    // Standard output read only once the host has ended (a reader that
    // never comes), or only after this many milliseconds (a slow one).
    bool read_out_after_exit = false;
    int read_out_delay_ms = 0;
};

HostResult run_host(
    const std::vector<std::string>& program_and_arguments, const HostRunOptions& = {});

// A socket listening on a free loopback port, for tests of a port in use;
// the port comes back in `port`. The caller closes it.
int listening_loopback_socket(int& port);

// A tiny static i386 executable (its code: breakpoints) with one loaded
// segment as given, for executables the host or Linux must refuse.
std::string tiny_i386_executable(uint32_t address, uint32_t file_offset, uint32_t memory_size);

// A throwaway guest root with the probe program and a few hostile fixtures.
class TemporaryRoot {
public:
    TemporaryRoot();
    ~TemporaryRoot();
    const std::string& path() const { return m_path; }
    void write_file(
        const std::string& relative, const std::string& content, unsigned mode = 0644) const;
    void symlink(const std::string& relative, const std::string& target) const;

private:
    std::string m_path;
};

// A test's own throwaway root, and the options of host runs in it.
struct HostInTemporaryRoot {
    TemporaryRoot root;
    HostRunOptions options { .root = root.path() };

    HostResult run(const std::vector<std::string>& program_and_arguments) const
    {
        return run_host(program_and_arguments, options);
    }
};

} // namespace test
