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
#include <string>
#include <string_view>
#include <vector>

namespace spawn::automation {

class EventHub {
public:
    // Per subscriber: events waiting, and their bytes together.
    static constexpr std::size_t kMaxQueuedEvents = 4096;
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(1) << 20;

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
        const std::set<std::string>& names() const { return m_names; }

    private:
        friend class EventHub;
        explicit Subscription(std::set<std::string> names);
        void offer(const std::shared_ptr<const std::string>& line, const std::string& name);

        std::set<std::string> m_names;
        int m_wake_fd = -1;
        std::mutex m_mutex;
        std::deque<std::shared_ptr<const std::string>> m_queue;
        std::size_t m_queued_bytes = 0;
        std::size_t m_lost = 0;
    };

    // Starts a subscription to `names` (all events when empty); it ends when
    // the last reference goes. Null when an eventfd cannot be had.
    std::shared_ptr<Subscription> subscribe(std::set<std::string> names);

    // Whether anyone listens: publishers build nothing otherwise.
    bool has_subscribers() const { return m_subscriber_count.load() > 0; }
    // Any thread (the kernel's): stamps the event with the time of day and
    // offers it to every subscriber that asked for `name`.
    void publish(std::string_view name, nlohmann::json data);

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<Subscription>> m_subscribers;
    std::atomic<int> m_subscriber_count { 0 };
};

// The line a pushed event is sent as:
// {"event": NAME, "data": {...}, "timestamp": {"seconds": S, "microseconds": U}}
std::string event_line(std::string_view name, const nlohmann::json& data);

} // namespace spawn::automation
