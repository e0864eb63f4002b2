#include "LeftBehind.h"
#include "ChildGroup.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// A process's stat line; empty once it has gone.
std::string read_stat(const std::filesystem::path& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Every living process below `root`, from /proc; zombies are already gone.
std::vector<LiveProcess> descendants_of(pid_t root)
{
    // One pass over /proc files each process under its parent; the loop further down then walks
    // the tree from root. The root itself is not in the result.
    std::multimap<pid_t, LiveProcess> by_parent;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = read_stat(entry.path() / "stat");
        // pid (command name) state parent ...; the name may hold ')' itself.
        size_t open = stat.find('('), close = stat.rfind(')');
        // In "12 (a) b) S 1 12" the last ')' is followed by a space, the state at close + 2 and
        // the parent's pid at close + 4. A line too short for that, or empty because the process
        // has gone, is skipped.
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        LiveProcess process;
        process.pid = pid_t(std::atoi(name.c_str()));
        process.name = stat.substr(open + 1, close - open - 1);
        process.state = stat[close + 2];
        char* rest = nullptr;
        pid_t parent = pid_t(std::strtol(stat.c_str() + close + 4, &rest, 10));
        // strtol() left rest just behind the parent's pid, where the process group follows.
        process.group = pid_t(std::strtol(rest, nullptr, 10));
        if (process.state != 'Z' && process.state != 'X')
            by_parent.emplace(parent, process);
    }
    std::vector<LiveProcess> found;
    std::vector<pid_t> parents { root };
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        auto [first, last] = by_parent.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            parents.push_back(it->second.pid);
        }
    }
    return found;
}

// write() may take only part of the text, so it is repeated from where it stopped; an error ends
// the attempt silently.
void write_line(int fd, const std::string& line)
{
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// The witness: adopts what the stand-in leaves, kills the stand-in once
// `ready` holds, and writes "ready" and then one line per survivor to `report`.
[[noreturn]] void witness(int report, const std::string& scratch,
    const std::function<void()>& launch,
    const std::function<bool(const std::vector<LiveProcess>&)>& ready)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t stand_in = fork();
    if (stand_in == 0) {
        // The caller reads until every copy of the write end is closed; one inherited by a
        // survivor would keep it waiting.
        close(report);
        setenv("TMPDIR", scratch.c_str(), 1);
        try {
            launch();
        } catch (...) {
        }
        _exit(0);
    }
    bool got_ready = false;
    for (auto give_up = Clock::now() + std::chrono::seconds(20); Clock::now() < give_up;) {
        if (waitpid(stand_in, nullptr, WNOHANG) == stand_in) {
            stand_in = -1;
            break;
        }
        auto started = descendants_of(stand_in);
        if (ready(started)) {
            got_ready = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (stand_in > 0) {
        kill(stand_in, SIGKILL);
        waitpid(stand_in, nullptr, 0);
    }
    if (got_ready)
        write_line(report, "ready");

    // Orphans come to the witness; those that end are reaped here.
    std::vector<LiveProcess> alive;
    // Survivors get up to 5 seconds to go, as a signal takes effect with some delay; the wait is
    // over as soon as none is left.
    for (auto give_up = Clock::now() + std::chrono::seconds(5); Clock::now() < give_up;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) { }
        alive = descendants_of(getpid());
        if (alive.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& process : alive)
        write_line(report, std::to_string(process.pid) + " " + process.state + " " + process.name);
    // Then they go, with what they start meanwhile: with their groups, but
    // for the witness's own.
    for (int round = 0; round < 100 && !alive.empty(); ++round) {
        for (const auto& process : alive) {
            // A group of 0 would mean the witness's own group and 1 would turn into kill(-1, ...),
            // so both are left out.
            if (process.group > 1 && process.group != getpgrp())
                kill(-process.group, SIGKILL);
            kill(process.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (waitpid(-1, nullptr, WNOHANG) > 0) { }
        alive = descendants_of(getpid());
    }
    _exit(0);
}

} // namespace

LeftBehind what_a_killed_test_leaves(const std::function<void()>& launch,
    const std::function<bool(const std::vector<LiveProcess>&)>& ready)
{
    std::string scratch = (std::filesystem::temp_directory_path() / "spawn-left-XXXXXX").string();
    int report[2];
    if (!mkdtemp(scratch.data()) || pipe2(report, O_CLOEXEC) != 0)
        return {};
    pid_t witness_pid = fork_in_own_group();
    if (witness_pid == 0) {
        // A copy of the test process: nothing may return into the test from here.
        close(report[0]);
        try {
            witness(report[1], scratch, launch, ready);
        } catch (...) {
            write_line(report[1], "the witness failed");
            _exit(1);
        }
    }
    ChildGroup witness_group(witness_pid);
    // The caller's own copy of the write end has to go, or read() would never report the end of
    // the pipe.
    close(report[1]);
    std::string text;
    char buffer[512];
    // Reads to the end before waiting for the witness, which could otherwise block on a full pipe
    // while the caller waits for it.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(report[0]);
    witness_group.wait();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);

    LeftBehind result;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Survivor lines begin with a pid, so none can be mistaken for this one. The message of a
        // failed witness lands in alive, where it shows up as something left behind.
        if (line == "ready")
            result.got_ready = true;
        else if (!line.empty())
            result.alive.push_back(line);
    }
    return result;
}

} // namespace test
