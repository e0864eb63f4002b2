#pragma once

// Pushed events for automation clients that asked for them ("subscribe").
// The kernel thread publishes; each subscriber has a bounded queue that its
// connection's thread drains to the socket. Publishing never waits on a
// client: an event that finds a queue full is dropped for that client, and
// the client is told how many it lost ("events-lost") once it has taken what
// was queued before.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spawn::automation {

class EventHub {
public:
    // Per subscriber: events waiting, and their bytes together.
    static constexpr std::size_t max_queued_events = 4096;
    static constexpr std::size_t max_queued_bytes = std::size_t(1) << 20;

    // The events a client may ask for.
    static const std::vector<std::string>& event_names();

    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        // Readable (an eventfd) while lines wait to be taken.
        int wake_fd() const { return m_wake_fd; }
        // The waiting lines in order, each a JSON object without its newline,
        // then an events-lost line when some were dropped since the last take.
        std::vector<std::string> take();
        const std::set<std::string, std::less<>>& names() const { return m_names; }
        const std::set<int>& windows() const { return m_windows; }

    private:
        friend class EventHub;
        Subscription(std::set<std::string> names, std::set<int> windows);
        bool wants(std::string_view name, std::span<const int> windows) const;
        void offer(const std::shared_ptr<const std::string>& line);

        std::set<std::string, std::less<>> m_names;
        std::set<int> m_windows;
        int m_wake_fd = -1;
        std::mutex m_mutex;
        std::deque<std::shared_ptr<const std::string>> m_queue;
        std::size_t m_queued_bytes = 0;
        std::size_t m_lost = 0;
    };

    // A subscription names at most this many windows.
    static constexpr std::size_t max_windows_per_subscription = 64;

    // Starts a subscription to `names` (all events when empty) about
    // `windows` (any window when empty: with some, only events about one of
    // them come, and events-lost); it ends when the last reference goes.
    // Null when an eventfd cannot be had.
    std::shared_ptr<Subscription> subscribe(
        std::set<std::string> names, std::set<int> windows = {});

    // Whether anyone listens: publishers build nothing otherwise.
    bool has_subscribers() const { return m_subscriber_count.load() > 0; }
    // Whether a subscriber would take `name` about one of `windows` (or about
    // none): events that come often are built only then.
    bool wanted(std::string_view name, std::span<const int> windows = {}) const;
    // Any thread (the kernel's): stamps the event with the time of day and
    // offers it to every subscriber that asked for `name` about one of
    // `windows` (none: the event is about no window).
    void publish(std::string_view name, nlohmann::json data, std::span<const int> windows = {});

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<Subscription>> m_subscribers;
    std::atomic<int> m_subscriber_count { 0 };
};

// The line a pushed event is sent as:
// {"event": NAME, "data": {...}, "timestamp": {"seconds": S, "microseconds": U}}
std::string event_line(std::string_view name, const nlohmann::json& data);

} // namespace spawn::automation
