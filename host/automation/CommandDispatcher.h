#pragma once

#include "AutomationTarget.h"
#include "EventHub.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace spawn::automation {

// Whether `text` (JSON or not) opens more than `limit` arrays and objects
// inside each other; brackets inside strings do not count.
bool nested_deeper_than(std::string_view text, int limit);

// Turns one request line into one reply line. Requests are JSON objects
// {"execute": NAME, "arguments": {...}, "id": ANY}; replies are
// {"return": VALUE} or {"error": {"class": ..., "desc": ...}}, with the
// request's "id" copied when it had one. Runs on a connection thread and
// reaches the target only through the kernel post.
class CommandDispatcher {
public:
    // Requests nest no deeper than this (arrays and objects together).
    static constexpr int kMaxNesting = 32;

    CommandDispatcher(AutomationTarget& target, KernelPost post);

    nlohmann::json handle(const nlohmann::json& request);
    // Never throws: whatever the line holds, the answer is one reply line.
    std::string handle_line(std::string_view line);

    // The line sent to a client on connecting.
    static nlohmann::json greeting();
    static const std::vector<std::string>& command_names();

    // How long a command other than wait-idle may wait for the kernel thread.
    std::chrono::milliseconds kernel_timeout { 30000 };
    // When set and it becomes true, waiting commands give up (the server is stopping).
    const std::atomic<bool>* cancel = nullptr;
    // Where "subscribe" takes its events from; without it the command fails.
    EventHub* events = nullptr;
    // This connection's events since "subscribe"; null before it and after "unsubscribe".
    const std::shared_ptr<EventHub::Subscription>& subscription() const { return m_subscription; }

private:
    nlohmann::json execute(const std::string& name, const nlohmann::json& args);
    template<class Future> bool wait_ready(Future& future, std::chrono::milliseconds timeout) const;

    AutomationTarget& m_target;
    KernelPost m_post;
    std::shared_ptr<EventHub::Subscription> m_subscription;
};

} // namespace spawn::automation
