// The automation socket end to end: a real server, a real window server on a
// stand-in kernel thread, requests from the library client and from spawnctl.

#include "ChildGroup.h"
#include "automation/AutomationServer.h"
#include "automation/ClientRequest.h"
#include "automation/PngFile.h"
#include "winserver_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <sstream>
#include <thread>

using namespace spawn;
using namespace spawn::automation;
using nlohmann::json;

namespace {

// Runs posted closures on its own thread, as the kernel's loop would.
class KernelThread {
public:
    KernelThread()
        : m_thread([this] { run(); })
    {
    }
    // A closure that is running finishes first; those still queued are dropped. The join means
    // this must not run on the kernel thread itself.
    ~KernelThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // Callable from any thread, including from inside a posted closure. It returns without waiting
    // for f, and closures run one at a time in the order they were posted.
    void post(std::function<void()> f)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(f));
        }
        m_cv.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_done || !m_queue.empty(); });
            // Tested before the queue is looked at, so shutdown does not wait for queued work.
            if (m_done)
                return;
            auto f = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is released while f runs, so that f can post more work without deadlocking
            // on m_mutex. It is taken again because the wait and the queue need it.
            lock.unlock();
            f();
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_done = false;
    // Declared last because run() starts as soon as this member is built: the mutex, the queue and
    // m_done must exist by then.
    std::thread m_thread;
};

class Target : public WindowServerTarget {
public:
    using WindowServerTarget::WindowServerTarget;
    std::vector<ProcessInfo> list_processes() override
    {
        // The state and path reappear in the spawnctl test, which expects "blocked  /bin/T".
        return { { 1, 0, { "/bin/T" }, "blocked", {} } };
    }
    void when_idle(std::function<void()> done, std::function<bool()>) override
    {
        if (!m_server.paint_pending())
            done();
    }
    // Runs on whichever thread the server's post uses, here the kernel thread. The status is
    // stored before the hook, so it is set even if the hook tears the server down.
    void quit(int status) override
    {
        quit_status = status;
        if (on_quit)
            on_quit();
    }
    std::optional<int> quit_status;
    std::function<void()> on_quit;
};

// Runs the real spawnctl on `socket` with the words of `arguments`: its exit
// status and standard output. It ends with the test at the latest.
std::pair<int, std::string> run_spawnctl(const std::string& socket, const std::string& arguments)
{
    std::vector<std::string> words = { SPAWNCTL_PATH, "--socket", socket };
    // Splits at white space with no quoting, so a path handed in here must not contain a space.
    std::istringstream split(arguments);
    for (std::string word; split >> word;)
        words.push_back(word);
    // These pointers lead into the strings of words, so words must not change from here on. All of
    // it is built before the fork: the test has other threads, and the child should make only
    // plain system calls before it execs.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    // Both ends close on exec, while the copy dup2 makes as descriptor 1 does not carry the flag
    // and stays open for spawnctl.
    if (pipe2(out, O_CLOEXEC) != 0)
        return { -1, "" };
    pid_t pid = test::fork_in_own_group();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        // Error messages are discarded, so the returned text is standard output alone.
        dup2(null_fd, 2);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process; 127 is the shell's status for a command that could not be run.
        _exit(127);
    }
    test::ChildGroup client(pid);
    // While the parent held a write end, read would never see the end of the output and the loop
    // below would not finish.
    close(out[1]);
    std::string text;
    char buffer[512];
    // The output is drained before waiting for the child: a child blocked on a full pipe would
    // never exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(out[0]);
    return { test::exit_code(client.wait()), text };
}

class AutomationSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = ::testing::TempDir() + "/spawn-automation-" + std::to_string(getpid()) + ".sock";
        // Created before the socket opens, while no request can reach the window server from the
        // kernel thread.
        window = server.create_window(1, ws::test::params({ 40, 40, 60, 30 }, "Probe", 0x00336699));
        ASSERT_GT(window, 0);
        auto started = automation.start(path);
        ASSERT_TRUE(started) << started.error().message();
    }
    // Sends one request and waits for its reply. Only a failed exchange is reported here: an error
    // reply from the server is returned like any other, so callers look for "return" themselves.
    // After a failure the result is a null json, for which contains() is false.
    json request(const std::string& line)
    {
        auto reply = send_request(path, json::parse(line));
        EXPECT_TRUE(reply) << reply.error().message();
        return reply ? *reply : json();
    }

    // The order of these members matters, as they are destroyed in reverse: automation goes first,
    // while the kernel thread it posts to still runs; then that thread is joined, and only then do
    // the target and window server its closures use go away.
    ws::WindowServer server { 320, 200 };
    Target target { server };
    KernelThread kernel;
    AutomationServer automation { target,
        [this](std::function<void()> f) { kernel.post(std::move(f)); } };
    std::string path;
    int window = 0;
};

} // namespace

TEST_F(AutomationSocket, RoundTripReachesTheWindowServer)
{
    json windows = request(R"({"execute":"list-windows"})");
    ASSERT_EQ(windows["return"].size(), 1u);
    EXPECT_EQ(windows["return"][0]["title"], "Probe");
    EXPECT_EQ(windows["return"][0]["id"], window);

    EXPECT_TRUE(request(R"({"execute":"click","arguments":{"x":50,"y":45}})").contains("return"));
    EXPECT_TRUE(
        request(R"({"execute":"wait-idle","arguments":{"timeout_ms":5000}})").contains("return"));
    // The click arrived as records for the window's owner, in window coordinates.
    std::vector<GUI_Event> events;
    // The drain runs on the kernel thread, like the server's other work. The request after it
    // queues behind this closure, so once its reply is here, events has been filled and can be
    // read without a lock.
    kernel.post([&] { events = ws::test::drain(server, 1); });
    EXPECT_TRUE(
        request(R"({"execute":"list-windows"})").contains("return")); // orders after the drain
    // Guards the indexing from the end below; how many records come before the press is left open.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2].type, GUI_Event::MouseDown);
    EXPECT_EQ(events.back().type, GUI_Event::MouseUp);
    // The window's corner is at (40, 40), so the click at (50, 45) becomes (10, 5).
    EXPECT_EQ(events.back().mouse.position.x, 10);
    EXPECT_EQ(events.back().mouse.position.y, 5);
}

TEST_F(AutomationSocket, ScreenshotOfTheScreenAndOfAWindow)
{
    std::string shot
        = ::testing::TempDir() + "/spawn-automation-shot-" + std::to_string(getpid()) + ".png";
    // Built as json instead of pasted into a string, so that the path is escaped properly.
    json reply = request(
        json { { "execute", "screenshot" }, { "arguments", { { "path", shot } } } }.dump());
    ASSERT_TRUE(reply.contains("return")) << reply;
    auto screen = read_png(shot);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 320);
    EXPECT_EQ(screen->height, 200);
    // This point lies inside the window, which covers x 40 to 99 and y 40 to 69. The window was
    // filled with 0x00336699; the alpha reads as 0xFF because the picture file does not keep it.
    EXPECT_EQ(screen->at(45, 45), 0xFF336699u);

    // The same path is used again, so the second screenshot must replace the first.
    json args = { { "path", shot }, { "window", window } };
    ASSERT_TRUE(request(json { { "execute", "screenshot" }, { "arguments", args } }.dump())
                    .contains("return"));
    auto content = read_png(shot);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->width, 60);
    EXPECT_EQ(content->height, 30);
    // All 1800 pixels must have the fill colour: a frame, a pointer or a bit of the background in
    // the picture would fail this.
    EXPECT_EQ(content->pixels, std::vector<uint32_t>(60 * 30, 0xFF336699u));
    unlink(shot.c_str());
}

TEST_F(AutomationSocket, SeveralRequestsOnOneConnectionInOrder)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Three requests and an empty line go out in a single write, so the server has to split them
    // itself. The empty line gets no reply.
    std::string lines = R"({"execute":"pointer-move","arguments":{"x":1,"y":1},"id":1})"
                        "\n\n"
                        R"({"execute":"nope","id":2})"
                        "\n"
                        R"({"execute":"list-windows","id":3})"
                        "\n";
    ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    std::string got;
    char buf[4096];
    // Four lines are due: the greeting and one reply for each request. A stream socket may deliver
    // them in pieces of any size, so newlines are counted, not reads.
    while (std::count(got.begin(), got.end(), '\n') < 4) {
        ssize_t n = read(fd, buf, sizeof buf);
        // Zero means the server hung up before it had answered everything.
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    std::vector<json> replies;
    // Cuts at each newline: start moves just past the one found, and the loop ends when none is
    // left.
    for (std::size_t start = 0, nl; (nl = got.find('\n', start)) != std::string::npos;
         start = nl + 1)
        replies.push_back(json::parse(got.substr(start, nl - start)));
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_TRUE(replies[0].contains("greeting"));
    EXPECT_EQ(replies[1]["id"], 1);
    EXPECT_TRUE(replies[1].contains("return"));
    // An unknown command is answered in its turn with its own id and does not end the connection,
    // as the third reply shows.
    EXPECT_EQ(replies[2]["id"], 2);
    EXPECT_EQ(replies[2]["error"]["class"], "CommandNotFound");
    EXPECT_EQ(replies[3]["id"], 3);
    EXPECT_EQ(replies[3]["return"][0]["title"], "Probe");
}

TEST_F(AutomationSocket, SpawnctlPrintsRepliesAndReportsErrors)
{
    struct Case {
        std::string args;
        int status;
        std::string output; // expected to appear in stdout
    };
    // --json is accepted before or after the command. Exit status 2 marks a word spawnctl does not
    // know, apart from 1 for a request that failed.
    for (const auto& c : std::vector<Case> {
             { "windows", 0, "  Probe\n" },
             { "windows --json", 0, "\"Probe\"" },
             { "--json windows", 0, "\"Probe\"" },
             { "processes", 0, "blocked  /bin/T\n" },
             { "processes --json", 0, "\"/bin/T\"" },
             { "click 50 45", 0, "" },
             { "screenshot 3 999", 1, "" },
             { "fly", 2, "" },
         }) {
        auto [status, out] = run_spawnctl(path, c.args);
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_NE(out.find(c.output), std::string::npos) << c.args << ": " << out;
    }
    EXPECT_EQ(run_spawnctl(path, "quit 4").first, 0);
    // The quit runs on the kernel thread; a later request orders after it.
    request(R"({"execute":"list-windows"})");
    EXPECT_EQ(target.quit_status, 4);
}

TEST_F(AutomationSocket, QuitIsAnsweredEvenWhenTheHostStopsAtOnce)
{
    // The host tears the channel down from the kernel thread as soon as it quits.
    target.on_quit = [this] { automation.stop(); };
    auto reply
        = send_request(path, json { { "execute", "quit" }, { "arguments", { { "status", 1 } } } });
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_TRUE(reply->contains("return"));
}

TEST_F(AutomationSocket, StopRemovesTheSocketAndRefusesClients)
{
    automation.stop();
    // The socket file must be gone by the time stop() returns, not only at destruction.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    auto reply = send_request(path, json { { "execute", "list-windows" } });
    EXPECT_FALSE(reply);
}

TEST(AutomationSocketStart, RefusesAPathThatIsNotASocket)
{
    ws::WindowServer server(64, 64);
    struct T : WindowServerTarget {
        using WindowServerTarget::WindowServerTarget;
        std::vector<ProcessInfo> list_processes() override { return {}; }
        void when_idle(std::function<void()> done, std::function<bool()>) override { done(); }
        void quit(int) override { }
    } target(server);
    // No client ever connects here, so running closures on the calling thread is enough.
    AutomationServer automation(target, [](std::function<void()> f) { f(); });
    std::string file
        = ::testing::TempDir() + "/spawn-automation-plain-file-" + std::to_string(getpid());
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    auto started = automation.start(file);
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().message().empty());
    // start() does replace a socket file nobody answers on, so it has to tell that from an
    // ordinary file before removing anything.
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "a plain file is never removed";
    unlink(file.c_str());
    // A Linux socket address holds 108 bytes of path, so 200 characters must be refused, not cut
    // short to some other path.
    EXPECT_FALSE(automation.start(std::string(200, 'x'))) << "too long for a socket address";
}

TEST_F(AutomationSocket, OnlyItsOwnerMayConnect)
{
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Linux asks for write permission on the socket file to connect, so mode 0600 keeps other
    // ordinary users out. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AutomationSocket, ASecondHostDoesNotTakeOverALiveSocket)
{
    AutomationServer second(target, [this](std::function<void()> f) { kernel.post(std::move(f)); });
    auto started = second.start(path);
    ASSERT_FALSE(started);
    std::string error = started.error().message();
    EXPECT_NE(error.find("another host"), std::string::npos) << error;
    // The first host still owns the path and answers on it.
    EXPECT_TRUE(request(R"({"execute":"list-windows"})").contains("return"));
}

TEST(AutomationSocketStart, ReplacesASocketNobodyAnswersOn)
{
    std::string path = ::testing::TempDir() + "/spawn-automation-stale-" + std::to_string(getpid());
    // bind fails if the path already exists, for instance left by an earlier run with the same
    // process id.
    unlink(path.c_str());
    {
        // A host that ended without removing its socket file.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // bind creates the socket file and close does not remove it. Nothing listens on it, so a
        // connection is refused, which sets it apart from the live socket in the test above.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    ws::WindowServer server(64, 64);
    Target target(server);
    AutomationServer automation(target, [](std::function<void()> f) { f(); });
    auto started = automation.start(path);
    ASSERT_TRUE(started) << started.error().message();
    auto reply = send_request(path, json { { "execute", "list-commands" } });
    EXPECT_TRUE(reply);
}

TEST_F(AutomationSocket, AcceptWaitsWhileOutOfDescriptorsAndRecovers)
{
    // Every thread is running before descriptors run out (a checking build's
    // runtime needs one to start a thread).
    ASSERT_TRUE(request(R"({"execute":"list-windows"})").contains("return"));
    // A client waits in the backlog while the host has no descriptor left
    // to accept it with.
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    // dup returns the lowest free number, and RLIMIT_NOFILE is one more than the highest number
    // allowed. If 0 to 11 are open, dup gives 12, and a limit of 12 leaves no number for a new
    // descriptor while the open ones keep working.
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // Connecting succeeds before any accept: the kernel puts the connection in the listener's
    // backlog. The client's own descriptor was made before the limit fell.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // User and system time of all threads in this process, so the accept thread is counted
    // although the test thread only sleeps.
    auto cpu_seconds = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double spent = cpu_seconds() - before;
    // Restored before the result is judged, so the rest of the test can open descriptors again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // A thread retrying at once would burn the whole second.
    EXPECT_LT(spent, 0.25) << "the accept thread spins";

    // With descriptors back, the waiting client is served.
    char greeting[256] = {};
    // The wait is bounded: a server that never accepts again fails the test after 5 seconds
    // instead of hanging it.
    pollfd readable { client, POLLIN, 0 };
    ASSERT_EQ(poll(&readable, 1, 5000), 1);
    // One byte less than the zeroed buffer is read, so the text always ends in a zero.
    ASSERT_GT(read(client, greeting, sizeof greeting - 1), 0);
    EXPECT_NE(std::string(greeting).find("greeting"), std::string::npos);
    close(client);
}

TEST(SpawnctlCompare, SaysTheSameWordsWithOrWithoutADifferencePicture)
{
    std::string folder = ::testing::TempDir() + "spawnctl-compare-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    // Writes a picture 4 pixels high in a single colour and returns its path. It uses EXPECT
    // because ASSERT returns without a value, which a lambda returning a string cannot do.
    auto picture = [&](const std::string& name, int width, uint32_t colour) {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(spawn::automation::write_png(path, spawn::ws::Image(width, 4, colour)));
        return path;
    };
    std::string red = picture("red.png", 4, 0xFFFF0000), same = picture("same.png", 4, 0xFFFF0000),
                blue = picture("blue.png", 4, 0xFF0000FF),
                wide = picture("wide.png", 5, 0xFFFF0000);
    struct Case {
        std::string a, b;
        int status;
        std::string line;
    } cases[] = {
        { red, same, 0, "match (largest channel difference 0, fuzz 0)\n" },
        { red, blue, 1, "16 of 16 pixels differ (largest channel difference 255, fuzz 0)\n" },
        { red, wide, 1, "sizes differ: 4x4 and 5x4\n" },
    };
    for (const Case& c : cases) {
        // No socket exists at this path: compare works on the files alone and needs no host.
        auto plain = run_spawnctl(folder + "/no.sock", "compare " + c.a + " " + c.b);
        auto with_diff = run_spawnctl(
            folder + "/no.sock", "compare " + c.a + " " + c.b + " --diff " + folder + "/d.png");
        EXPECT_EQ(plain, (std::pair<int, std::string> { c.status, c.line })) << c.b;
        // Compares exit status and output together, so --diff may change neither.
        EXPECT_EQ(with_diff, plain) << c.b;
    }
    std::filesystem::remove_all(folder);
}
