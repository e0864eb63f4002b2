#pragma once

#include "AutomationTarget.h"
#include "EventHub.h"
#include "common/Expected.h"

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace spawn::automation {

// The automation socket: a Unix stream socket that speaks JSON lines (see
// CommandDispatcher). Listens on its own thread, serves each client on a
// thread of its own (a bounded number), and reaches the kernel only through
// the post it was given.
class AutomationServer {
public:
    static constexpr int max_clients = 8;
    static constexpr std::size_t max_line = 1 << 20;
    // How long the accept thread waits after accept failed (no descriptors).
    static constexpr int accept_retry_ms = 100;

    AutomationServer(AutomationTarget& target, KernelPost post);
    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    // Binds `path` and starts listening. A socket already at the path is
    // replaced only when nothing answers on it (a host that ended without
    // removing it); any other file, or a live socket, is refused.
    Expected<void> start(const std::string& path);
    // Lets each client finish its current reply, closes every connection and
    // the socket, removes the socket file, joins the threads. Idempotent, and
    // safe to call from any thread but a session's own.
    void stop();
    const std::string& path() const { return m_path; }
    // The events clients may subscribe to; publish into it from any thread.
    EventHub& events() { return m_events; }

private:
    struct Session {
        int fd = -1;
        std::thread thread;
        bool done = false;
    };

    void accept_loop();
    void serve(Session& session);
    void reap_finished_sessions();

    AutomationTarget& m_target;
    EventHub m_events;
    KernelPost m_post;
    std::string m_path;
    int m_listen_fd = -1;
    int m_wake_fd = -1; // eventfd: tells every thread to finish
    std::atomic<bool> m_stopping { false };
    std::thread m_accept_thread;
    std::mutex m_mutex;
    std::mutex m_stop_mutex;
    std::list<Session> m_sessions;
};

} // namespace spawn::automation
