#pragma once

// State that only one thread may touch (the kernel thread's: the process
// table, ptrace, the window server) says so with a ThreadOwner: the owner
// claims it, and every function that must run there checks. The check costs
// nothing outside the checking build (-DSPAWN_SANITIZE=ON), where a call
// from any other thread aborts at the call instead of racing.

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace spawn {

class ThreadOwner {
public:
    // The calling thread is the owner from now on.
    void claim() { m_owner = std::this_thread::get_id(); }

    void check([[maybe_unused]] const char* what) const
    {
#ifdef SPAWN_CHECKING
        if (m_owner != std::thread::id() && std::this_thread::get_id() != m_owner) {
            fprintf(stderr, "spawnhost: %s called off its owner's thread\n", what);
            abort();
        }
#endif
    }

private:
    std::thread::id m_owner;
};

} // namespace spawn
