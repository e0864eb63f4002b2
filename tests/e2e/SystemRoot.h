#pragma once

// A test's own copy of the system's guest root (the build's root/), for
// tests whose guests write files or that take some of the system's files
// away. Tests run in parallel: in the build's root one test's /tmp files are
// every other test's, so a file one test saves another truncates, removes
// or reads half-written. The copy's /tmp starts empty; the copy goes with
// the object.

#include <string>
#include <vector>

namespace e2e {

class SystemRoot {
public:
    // `left_out`: guest paths ("/res/icons/x.rgb") the copy lacks.
    explicit SystemRoot(const std::vector<std::string>& left_out = {});
    ~SystemRoot();
    SystemRoot(const SystemRoot&) = delete;
    SystemRoot& operator=(const SystemRoot&) = delete;

    const std::string& path() const { return m_path; }
    // Where the guest path `guest_path` ("/tmp/x") lies on the host.
    std::string host_path(const std::string& guest_path) const { return m_path + guest_path; }
    // spawnhost's arguments for a system booted in this root.
    std::vector<std::string> host_arguments() const { return { "--root", m_path }; }

private:
    std::string m_path;
};

} // namespace e2e
