#pragma once

// Where a guest runs, as the trap unit keeps it (Placement.cpp).
//
// On a machine with two or more processors the host runs on one of its own,
// and guests start on the others: a guest that computes without calls then
// never takes the processor the host answers everyone on. A guest comes to
// the host's processor only while its stops earn it (a stop costs least
// when tracer and tracee hand one processor back and forth), and goes back
// as soon as it runs a while without one, or its calls go through its
// channel.

#include <chrono>
#include <cstdint>

namespace spawn::kernel {

struct Placement {
    enum class Where : uint8_t {
        HostProcessor, // where Linux put it: the first guest starts from the host
        Beside, // on the processors the host leaves to guests
        // Beside, having run a while without a call: while such guests are
        // as many as the processors beside, one of those is left to the
        // others, so that guests that compute cannot slow down those that call.
        Computing,
    };
    // What its recent calls say, from `toward_host` (each stop of its own
    // counts one) to `toward_beside` (each call through its channel, or trap
    // the stub took only because the host slept, counts one); it moves at
    // either end, so a program that mixes them does not move at every call.
    static constexpr int toward_host = -4;
    static constexpr int toward_beside = 4;

    Where where = Where::HostProcessor;
    int score = 0;
    // Its call channel is being mapped (counts toward the channels open).
    bool channel_coming = false;
    // When it last left a stop or a forwarded call: a guest that runs long
    // without one is moved among the computing ones.
    std::chrono::steady_clock::time_point running_since {};
    // A look found it running long since `running_since`: the processor
    // time it had used then. The next look tells whether it computed
    // meanwhile or only waited for a processor.
    std::chrono::steady_clock::time_point suspected_since {};
    // When it was last found computing: for a while after, its stops earn
    // it no place on the host's processor, so a guest that makes a few
    // stops and then computes, over and over, holds it only briefly.
    std::chrono::steady_clock::time_point computed_at {};
    std::chrono::nanoseconds time_used_when_suspected { 0 };

    // Counts one stop of its own; true: it now belongs on the host's processor.
    bool stop_counts()
    {
        score = score > toward_host ? score - 1 : toward_host;
        return score <= toward_host;
    }
    // Counts one call through the channel; true: it now belongs beside.
    bool forward_counts()
    {
        score = score < toward_beside ? score + 1 : toward_beside;
        return score >= toward_beside;
    }
};

} // namespace spawn::kernel
