#pragma once

#include "AutomationTarget.h"
#include "Commands.h"
#include "EventHub.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace spawn::automation {

// Whether `text` (JSON or not) opens more than `limit` arrays and objects
// inside each other; brackets inside strings do not count.
bool nested_deeper_than(std::string_view text, int limit);

// A window a request names (its "window"): by id, or by its exact title.
struct WindowName {
    std::optional<int> id;
    std::string title;
};

// Turns one request line into one reply line. Requests are JSON objects
// {"execute": NAME, "arguments": {...}, "id": ANY}; replies are
// {"return": VALUE} or {"error": {"class": ..., "desc": ...}}, with the
// request's "id" copied when it had one. Runs on a connection thread and
// reaches the target only through the kernel post.
class CommandDispatcher {
public:
    // Requests nest no deeper than this (arrays and objects together).
    static constexpr int max_nesting = 32;
    // type's delay_ms between characters, at most.
    static constexpr int max_typing_delay_ms = 10000;

    CommandDispatcher(AutomationTarget& target, KernelPost post);

    nlohmann::json handle(const nlohmann::json& request);
    // Never throws: whatever the line holds, the answer is one reply line.
    std::string handle_line(std::string_view line);

    // The line sent to a client on connecting.
    static nlohmann::json greeting();

    // How long a command other than wait-idle may wait for the kernel thread.
    std::chrono::milliseconds kernel_timeout { 30000 };
    // When set and it becomes true, waiting commands give up (the server is stopping).
    const std::atomic<bool>* cancel = nullptr;
    // When set and it answers true, waiting commands give up: the client has
    // gone, and a wait of its (wait-idle may ask for weeks) must not keep its
    // place among the clients served.
    std::function<bool()> client_gone;
    // Where "subscribe" takes its events from; without it the command fails.
    EventHub* events = nullptr;
    // This connection's events since "subscribe"; null before it and after "unsubscribe".
    const std::shared_ptr<EventHub::Subscription>& subscription() const { return m_subscription; }

private:
    friend std::span<const Command> commands();

    nlohmann::json execute(const std::string& name, const nlohmann::json& args);
    template<class Future> bool wait_ready(Future& future, std::chrono::milliseconds timeout) const;
    template<class F> auto on_kernel(F f);
    // Injects the events; with `window`, pointer positions are inside that
    // window's content (found on the kernel thread, in the same turn).
    nlohmann::json inject(
        std::vector<ws::InputEvent> events, const std::optional<WindowName>& window = {});
    // Waits `length` on this connection's thread, giving up when cancelled
    // or when the client has gone (a long text typed slowly would keep its place).
    void pause(std::chrono::milliseconds length) const;

    // The commands (Commands.cpp names them); each gets the name it was
    // called by (a handler may serve several) and its arguments.
    using Json = nlohmann::json;
    Json pointer_move(const std::string& name, const Json& args);
    Json pointer_button(const std::string& name, const Json& args);
    Json drag(const std::string& name, const Json& args);
    Json key(const std::string& name, const Json& args);
    Json type(const std::string& name, const Json& args);
    Json wait_idle(const std::string& name, const Json& args);
    Json screenshot(const std::string& name, const Json& args);
    Json list_windows(const std::string& name, const Json& args);
    Json window_request(const std::string& name, const Json& args);
    Json list_processes(const std::string& name, const Json& args);
    Json subscribe(const std::string& name, const Json& args);
    Json unsubscribe(const std::string& name, const Json& args);
    Json quit(const std::string& name, const Json& args);
    Json mark(const std::string& name, const Json& args);
    Json paint_flash(const std::string& name, const Json& args);
    Json list_commands(const std::string& name, const Json& args);

    AutomationTarget& m_target;
    KernelPost m_post;
    std::shared_ptr<EventHub::Subscription> m_subscription;
};

} // namespace spawn::automation
