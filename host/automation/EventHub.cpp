/*
 * Passes events from publishers to subscribers without a publisher waiting for a client.
 * Publishing formats an event once, then offers the shared line to the subscriptions whose filters
 * match; each queues it under its own mutex and signals an eventfd, and take() empties the queue.
 * The hub holds weak references, so dropping a subscription is enough to end it. Locks are taken
 * hub first, then subscription; keep that order.
 */
#include "EventHub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace spawn::automation {

using nlohmann::json;

const std::vector<std::string>& EventHub::event_names()
{
    // subscribe() does not check names against this list. "events-lost" is absent because it is
    // sent whatever the filter.
    static const std::vector<std::string> names {
        "window-created",
        "window-destroyed",
        "window-activated",
        "window-retitled",
        "window-moved",
        "process-started",
        "process-executed",
        "process-ended",
        "input-delivered",
        "window-painted",
        "screen-presented",
    };
    return names;
}

std::string event_line(std::string_view name, const json& data)
{
    using namespace std::chrono;
    auto since_epoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // The ordered type keeps the keys in the order written here. 1500000 microseconds since the
    // epoch become 1 second and 500000 microseconds.
    nlohmann::ordered_json event = { { "event", name }, { "data", data },
        { "timestamp",
            { { "seconds", since_epoch / 1000000 }, { "microseconds", since_epoch % 1000000 } } } };
    // Titles and arguments come from guests and need not be UTF-8.
    return event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

EventHub::Subscription::Subscription(std::set<std::string> names, std::set<int> windows)
    : m_names(names.begin(), names.end())
    , m_windows(std::move(windows))
    , m_wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

EventHub::Subscription::~Subscription()
{
    if (m_wake_fd >= 0)
        close(m_wake_fd);
}

bool EventHub::Subscription::wants(std::string_view name, std::span<const int> windows) const
{
    if (!m_names.empty() && !m_names.contains(name))
        return false;
    if (m_windows.empty())
        return true;
    // An event about no window fails any non-empty window filter, as any_of over nothing is false.
    // With filter {3}, an event about 5 and 3 passes.
    return std::any_of(
        windows.begin(), windows.end(), [this](int id) { return m_windows.contains(id); });
}

void EventHub::Subscription::offer(const std::shared_ptr<const std::string>& line)
{
    std::lock_guard lock(m_mutex);
    if (m_lost > 0 || m_queue.size() >= max_queued_events
        || m_queued_bytes + line->size() > max_queued_bytes) {
        // Once one is lost, later ones wait for the client to catch up too,
        // so what it gets is the queue, the loss, then what came after.
        ++m_lost;
        return;
    }
    bool was_empty = m_queue.empty();
    m_queue.push_back(line);
    m_queued_bytes += line->size();
    // One write per filling is enough: the descriptor stays readable until take() reads it.
    if (was_empty) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wake_fd, &one, sizeof one);
    }
}

std::vector<std::string> EventHub::Subscription::take()
{
    std::deque<std::shared_ptr<const std::string>> queued;
    std::size_t lost = 0;
    {
        std::lock_guard lock(m_mutex);
        uint64_t count = 0;
        // Reading resets the eventfd. It happens under the same lock as the swap, or a line queued
        // in between could lose its wake-up.
        [[maybe_unused]] ssize_t n = read(m_wake_fd, &count, sizeof count);
        queued.swap(m_queue);
        m_queued_bytes = 0;
        lost = std::exchange(m_lost, 0);
    }
    // Copying the lines happens outside the lock, so offer() waits only for the swap.
    std::vector<std::string> lines;
    lines.reserve(queued.size() + 1);
    for (auto& line : queued)
        lines.push_back(*line);
    // With 4096 lines queued and 10 more dropped, the client gets the 4096 and then a count of 10.
    if (lost > 0)
        lines.push_back(event_line("events-lost", { { "count", lost } }));
    return lines;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe(
    std::set<std::string> names, std::set<int> windows)
{
    // make_shared can't reach the private constructor; the hub can, as a friend.
    std::shared_ptr<Subscription> subscription(
        new Subscription(std::move(names), std::move(windows)));
    if (subscription->m_wake_fd < 0)
        return nullptr;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscribers, [](const auto& s) { return s.expired(); });
    m_subscribers.push_back(subscription);
    m_subscriber_count = static_cast<int>(m_subscribers.size());
    return subscription;
}

bool EventHub::wanted(std::string_view name, std::span<const int> windows) const
{
    // An atomic read spares the lock when nobody listens.
    if (!has_subscribers())
        return false;
    std::lock_guard lock(m_mutex);
    for (const auto& weak : m_subscribers)
        if (auto subscription = weak.lock(); subscription && subscription->wants(name, windows))
            return true;
    return false;
}

void EventHub::publish(std::string_view name, json data, std::span<const int> windows)
{
    if (!has_subscribers())
        return;
    // Formatted before locking, to keep the hub's lock short.
    auto line = std::make_shared<const std::string>(event_line(name, data));
    std::lock_guard lock(m_mutex);
    // Ended subscriptions are counted until a prune such as this one, so one event may still be
    // formatted after the last client has gone.
    std::erase_if(m_subscribers, [](const auto& s) { return s.expired(); });
    m_subscriber_count = static_cast<int>(m_subscribers.size());
    for (auto& weak : m_subscribers)
        if (auto subscription = weak.lock(); subscription && subscription->wants(name, windows))
            subscription->offer(line);
}

} // namespace spawn::automation
