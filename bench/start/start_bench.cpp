// How fast the host starts: wall time from starting a process to the first
// instruction of its guest program (which prints the time of day it read
// first), against the same program started natively; and how long
// `spawnhost --help` and a whole empty run take. Median of many runs; for
// the whole run of /bin/hello (a fork, a child reaped from a SIGCHLD handler,
// a select woken by it) under each trap mode, the slowest run too, since a
// wake-up lost now and then shows only there.
//   start_bench BUILD_DIR

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 41;

double now_us()
{
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct Run {
    double first_instruction_us = 0; // 0 when the program printed no time
    double total_us = 0;
};

// Starts argv with stdout on a pipe; the first line read is "<s> <us>".
std::optional<Run> run_once(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1 /* O_WRONLY */, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    double start = now_us();
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Run run;
    run.total_us = now_us() - start;
    long seconds = 0, micros = 0;
    if (sscanf(text.c_str(), "%ld %ld", &seconds, &micros) == 2)
        run.first_instruction_us = double(seconds) * 1e6 + double(micros) - start;
    if (!WIFEXITED(status))
        return std::nullopt;
    return run;
}

struct Figures {
    double first_instruction_ms = 0;
    double total_ms = 0;
    double slowest_total_ms = 0;
};

std::optional<Figures> median_of(const std::vector<std::string>& args)
{
    std::vector<double> first, total;
    for (int i = 0; i < kRuns; ++i) {
        auto run = run_once(args);
        if (!run)
            return std::nullopt;
        first.push_back(run->first_instruction_us / 1e3);
        total.push_back(run->total_us / 1e3);
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double slowest = *std::max_element(total.begin(), total.end());
    return Figures { median(first), median(total), slowest };
}

} // namespace

int main(int argc, char** argv)
{
    std::string build = argc > 1 ? argv[1] : "build";
    std::string host = build + "/spawnhost";
    auto native = median_of({ build + "/bench/first_instruction_native" });
    auto served = median_of({ host, "--display=headless", "/bin/first_instruction" });
    auto help = median_of({ host, "--help" });
    if (!native || !served || !help) {
        fprintf(stderr, "start_bench: a run failed (is %s built?)\n", host.c_str());
        return 1;
    }
    printf("  %-52s %7.2f ms\n", "native i386 program: start to first instruction",
        native->first_instruction_ms);
    printf("  %-52s %7.2f ms  (%.1f x native)\n", "spawnhost headless: start to first instruction",
        served->first_instruction_ms, served->first_instruction_ms / native->first_instruction_ms);
    printf("  %-52s %7.2f ms  (%.1f x native)\n", "spawnhost headless: whole run of that program",
        served->total_ms, served->total_ms / native->total_ms);
    printf("  %-52s %7.2f ms  (%.1f x native start)\n", "spawnhost --help", help->total_ms,
        help->total_ms / native->total_ms);
    for (const char* mode : { "patch", "seccomp", "ptrace" }) {
        auto hello = median_of(
            { host, "--display=headless", std::string("--trap=") + mode, "/bin/hello" });
        if (!hello) {
            fprintf(stderr, "start_bench: /bin/hello failed under --trap=%s\n", mode);
            return 1;
        }
        std::string row = std::string("whole run of /bin/hello, --trap=") + mode;
        printf("  %-52s %7.2f ms  (slowest of %d: %.2f ms)\n", row.c_str(), hello->total_ms, kRuns,
            hello->slowest_total_ms);
    }
    return 0;
}
