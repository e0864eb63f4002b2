// Time and waiting: gettimeofday and select.

#include "Kernel.h"
#include "SystemErrors.h"

#include <poll.h>
#include <sys/stat.h>

namespace spawn::kernel {

namespace {

// Copied byte for byte to and from guest memory, so the order and the 32-bit width of the fields
// are part of the guest's interface.
struct GuestTimeval {
    int32_t seconds; // the system's time_t is signed
    int32_t microseconds;
};

} // namespace

void Kernel::sys_gettimeofday(Process& p)
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    // What is left after the whole seconds, so it stays below 1000000: 12.25 s gives 12 and
    // 250000.
    auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    GuestTimeval value { int32_t(seconds.count()), int32_t(microseconds.count()) };
    complete_call(p, p.memory().write_value(p.entry_registers.arg1(), value) ? 0 : -E_FAULT);
}

// The one argument is the address of a block of five 32-bit fields. Everything is read and checked
// first, then the wait is stored and tried once; the process blocks only if nothing is ready and
// the limit has not passed.
void Kernel::sys_select(Process& p)
{
    struct {
        int32_t descriptor_count;
        uint32_t read_set, write_set, except_set, time_limit;
    } request;
    GuestMemory memory = p.memory();
    if (!memory.read(p.entry_registers.arg1(), std::as_writable_bytes(std::span(&request, 1)))) {
        complete_call(p, -E_FAULT);
        return;
    }
    if (request.descriptor_count < 0 || request.descriptor_count > FileTable::max_descriptors) {
        complete_call(p, -E_INVAL);
        return;
    }
    SelectWait wait;
    wait.descriptor_count = request.descriptor_count;
    wait.read_set = request.read_set;
    wait.write_set = request.write_set;
    wait.except_set = request.except_set;
    // Bits of the descriptors below the count: a count of 3 gives binary 111. Shifting a 64-bit
    // value by 64 is undefined, hence the separate case.
    uint64_t in_range = request.descriptor_count == 64
        ? ~uint64_t(0)
        : (uint64_t(1) << request.descriptor_count) - 1;
    // A null set is allowed and leaves its bits at zero; false means the address could not be
    // read. Bits at or above the count are dropped, so they cannot cause E_BADF below.
    auto read_set = [&](GuestAddress address, uint64_t& bits) {
        if (!address)
            return true;
        auto value = memory.read_value<uint64_t>(address);
        if (!value)
            return false;
        bits = *value & in_range;
        return true;
    };
    // Used only to check that these descriptors are open. No exceptional condition is looked for,
    // and the guest's set is answered with zeros.
    uint64_t except_bits = 0;
    if (!read_set(request.read_set, wait.read_bits) || !read_set(request.write_set, wait.write_bits)
        || !read_set(request.except_set, except_bits)) {
        complete_call(p, -E_FAULT);
        return;
    }
    uint64_t all = wait.read_bits | wait.write_bits | except_bits;
    for (int fd = 0; fd < request.descriptor_count; ++fd) {
        if ((all >> fd & 1) && !p.files.get(fd)) {
            complete_call(p, -E_BADF);
            return;
        }
    }
    // The limit is a time of day: the moment to give up, not a duration.
    if (request.time_limit) {
        auto limit = memory.read_value<GuestTimeval>(request.time_limit);
        if (!limit) {
            complete_call(p, -E_FAULT);
            return;
        }
        // A moment before 1970 is no time of day (read unsigned it would be
        // one in 2106).
        if (limit->seconds < 0 || limit->microseconds < 0 || limit->microseconds >= 1000000) {
            complete_call(p, -E_INVAL);
            return;
        }
        wait.deadline = std::chrono::system_clock::time_point(
            std::chrono::seconds(limit->seconds) + std::chrono::microseconds(limit->microseconds));
    }
    // Must be stored before the attempt, which takes everything it needs from p.select_wait.
    p.select_wait = wait;
    // A limit already in the past makes the call a plain check: it completes at once, with 0 if
    // nothing is ready.
    bool timed_out = wait.deadline && *wait.deadline <= std::chrono::system_clock::now();
    if (try_complete_select(p, timed_out))
        return;
    block(p);
    arm_timer();
}

// Returns true once the call has been completed, even with -E_FAULT. On false the guest's sets are
// untouched, so the same wait can be tried again.
bool Kernel::try_complete_select(Process& p, bool timed_out)
{
    const SelectWait& wait = *p.select_wait;
    uint64_t ready_read = 0, ready_write = 0;
    for (int fd = 0; fd < wait.descriptor_count; ++fd) {
        bool wants_read = wait.read_bits >> fd & 1;
        bool wants_write = wait.write_bits >> fd & 1;
        if (!wants_read && !wants_write)
            continue;
        OpenFile* file = p.files.get(fd);
        if (!file)
            continue;
        // Readiness comes from the process's pending events rather than from a host descriptor,
        // and such a file is never reported as writable.
        if (file->kind() == OpenFile::Kind::GuiEvents) {
            if (wants_read && gui_events_pending(p))
                ready_read |= uint64_t(1) << fd;
            continue;
        }
        pollfd poll_fd { file->host_fd(),
            short((wants_read ? POLLIN : 0) | (wants_write ? POLLOUT : 0)), 0 };
        if (poll(&poll_fd, 1, 0) > 0) {
            // A hang-up or error counts as readable, because a read would then return at once
            // instead of waiting.
            if (wants_read && (poll_fd.revents & (POLLIN | POLLHUP | POLLERR)))
                ready_read |= uint64_t(1) << fd;
            if (wants_write && (poll_fd.revents & (POLLOUT | POLLERR)))
                ready_write |= uint64_t(1) << fd;
        }
    }
    // Counts bits, not descriptors: one that is ready both to read and to write adds 2.
    int ready = __builtin_popcountll(ready_read) + __builtin_popcountll(ready_write);
    if (ready == 0 && !timed_out)
        return false;
    // After a timeout the sets are still written, all zero, so the guest does not see its own
    // request bits as ready.
    GuestMemory memory = p.memory();
    bool ok = (!wait.read_set || memory.write_value(wait.read_set, ready_read))
        && (!wait.write_set || memory.write_value(wait.write_set, ready_write))
        && (!wait.except_set || memory.write_value(wait.except_set, uint64_t(0)));
    complete_call(p, ok ? ready : -E_FAULT);
    return true;
}

} // namespace spawn::kernel
