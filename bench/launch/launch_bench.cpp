// Launch costs of Spawnbar, seen from outside as a person would see them,
// through the automation channel and the debug console:
//   startup      host started -> Spawnbar's window on the screen, first frame done
//   first-output pointer released over a button -> the child's first line
//                on the console (its first instruction plus the C library's start-up)
//   first-frame  pointer released -> the child's window on the screen, painted
//   native       fork + exec of a static i386 program -> its first write, natively
// Prints "<name> <microseconds>" (the median of the rounds).

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes the vector by value, so the sort leaves the caller's samples in their order. The list must
// not be empty. An even count gives the upper of the two middle values: 20 samples yield index 10
// after sorting, with no averaging.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One spawnhost with its automation socket, driven by JSON lines.
class Host {
public:
    // Forks the host and returns once its automation socket accepts a connection, so execute() can
    // be called straight away.
    Host(const std::string& spawnhost, const std::string& folder)
        : m_socket_path(folder + "/bench.sock")
        , m_console_path(folder + "/console.txt")
    {
        std::vector<std::string> arguments = { spawnhost, "--display=headless", "--automation",
            m_socket_path, "--console", m_console_path, "/bin/Spawnbar" };
        m_pid = fork();
        if (m_pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            // The host's own output goes to /dev/null, which keeps this benchmark's standard
            // output to its result lines.
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv;
            // These pointers refer into the strings of `arguments`, which must stay alive and
            // unresized until execv.
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed; _exit leaves without running the exit handlers or
            // flushing the stdio buffers copied from the parent.
            _exit(127);
        }
        // Until the host listens on the path, connect fails, so each attempt uses a fresh socket
        // and closes it on failure. The 100 microsecond pause limits how late a ready host is
        // noticed.
        while (m_socket < 0) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            strncpy(address.sun_path, m_socket_path.c_str(), sizeof address.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                m_socket = fd;
                break;
            }
            close(fd);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    ~Host()
    {
        // The socket must still be open to carry the command, and waitpid then holds the next
        // round back until this host has exited, since every round uses the same socket path.
        execute("quit");
        waitpid(m_pid, nullptr, 0);
        close(m_socket);
    }

    // Sends one command and blocks until its answer. Replies carry no identifier here, so commands
    // must go one at a time: the next line with "return" or "error" is taken as the answer. An
    // error reply, a failed write or a closed connection all yield a null value.
    nlohmann::json execute(
        const std::string& command, nlohmann::json arguments = nlohmann::json::object())
    {
        std::string line
            = nlohmann::json { { "execute", command }, { "arguments", arguments } }.dump() + "\n";
        if (write(m_socket, line.data(), line.size()) != ssize_t(line.size()))
            return nullptr;
        for (;;) {
            size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                // With exceptions turned off, a malformed line parses to a discarded value, fails
                // is_object() and is skipped like any other line that is not a reply.
                auto reply = nlohmann::json::parse(m_pending.substr(0, end), nullptr, false);
                m_pending.erase(0, end + 1);
                if (reply.is_object() && (reply.contains("return") || reply.contains("error")))
                    return reply.value("return", nlohmann::json());
                continue;
            }
            char buffer[65536];
            ssize_t n = read(m_socket, buffer, sizeof buffer);
            if (n <= 0)
                return nullptr;
            // One read may hold part of a line or several lines; what follows the first newline
            // stays in m_pending for later passes or calls.
            m_pending.append(buffer, size_t(n));
        }
    }

    // Asks only for the file's size, which keeps polling cheap; a file that does not exist yet
    // counts as 0.
    size_t console_size() const
    {
        struct stat info { };
        return stat(m_console_path.c_str(), &info) == 0 ? size_t(info.st_size) : 0;
    }
    std::string console() const
    {
        std::ifstream in(m_console_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A null reply has size 0, so a failed command looks the same as having no windows.
    size_t window_count() { return execute("list-windows").size(); }

private:
    std::string m_socket_path;
    std::string m_console_path;
    pid_t m_pid = -1;
    int m_socket = -1;
    std::string m_pending;
};

double native_launch(const std::string& program)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        char* argv[] = { const_cast<char*>(program.c_str()), nullptr };
        execv(argv[0], argv);
        _exit(127);
    }
    char byte;
    // Blocks until the program's first byte arrives. The time is taken before waitpid, so the
    // child's exit is not counted.
    ssize_t n = read(pipe_fds[0], &byte, 1);
    double elapsed = micros_since(start);
    waitpid(child, nullptr, 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return n == 1 ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: launch_bench SPAWNHOST NATIVE_PROGRAM\n");
        return 2;
    }
    char folder[] = "/tmp/spawn-launch-XXXXXX";
    if (!mkdtemp(folder))
        return 1;

    std::vector<double> startup, first_output, first_frame, native;
    for (int round = 0; round < 5; ++round) {
        // Started before the constructor, so fork, exec and the connection attempts are part of
        // the start-up figure.
        auto start = Clock::now();
        Host host(argv[1], folder);
        while (host.window_count() < 1)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        host.execute("wait-idle");
        startup.push_back(micros_since(start));

        // Glyphwork: a launch whose window paints once and then waits.
        for (int launch = 0; launch < 4; ++launch) {
            // The press and the work it causes are finished before the clock starts, leaving only
            // the release to be timed.
            host.execute("pointer-press", { { "button", 1 }, { "x", 135 }, { "y", 80 } });
            host.execute("wait-idle");
            // Both baselines are read anew for each launch, because earlier launches have already
            // added to the console and may have left windows open.
            size_t seen = host.console_size();
            size_t windows = host.window_count();
            auto released = Clock::now();
            host.execute("pointer-release", { { "button", 1 } });
            // Spins without sleeping, so no pause is added to the measured time.
            while (host.console_size() == seen)
                ;
            first_output.push_back(micros_since(released));
            while (host.window_count() == windows)
                ;
            // The window can be listed before it is painted, so the frame counts only once the
            // host reports idle. This figure runs from the same release and therefore includes the
            // first-output time.
            host.execute("wait-idle");
            first_frame.push_back(micros_since(released));
        }
    }
    for (int round = 0; round < 21; ++round)
        native.push_back(native_launch(argv[2]));
    std::filesystem::remove_all(folder);

    printf("startup %.0f\n", median(startup));
    printf("first-output %.0f\n", median(first_output));
    printf("first-frame %.0f\n", median(first_frame));
    printf("native %.0f\n", median(native));
    return 0;
}
