// Time and waiting: gettimeofday and select. What a select waits for is
// looked at by select_answer, at the call and at every wake-up (the
// kernel's Waits.cpp asks again).

#include "TimeCalls.h"
#include "LinuxErrors.h"
#include "abi/call_records.h"
#include "kernel/process/Process.h"

namespace spawn::kernel {

CallAnswer sys_gettimeofday(CallContext& c)
{
    Process& p = c.process;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    SYS_Timeval value { int32_t(seconds.count()), int32_t(microseconds.count()) };
    bool ok = p.memory().write_value(p.entry_registers.arg1(), value);
    return ok ? CallAnswer::value(0) : CallAnswer::error(E_FAULT);
}

CallAnswer sys_select(CallContext& c)
{
    Process& p = c.process;
    SYS_SelectRequest request;
    GuestMemory memory = p.memory();
    // The request, its sets and its limit usually lie together on the
    // caller's stack: one read of the guest for all of them.
    GuestSnapshot near(memory, p.entry_registers.arg1());
    if (auto read = near.read_value<SYS_SelectRequest>(p.entry_registers.arg1()))
        request = *read;
    else
        return CallAnswer::error(E_FAULT);
    if (request.descriptor_count < 0 || request.descriptor_count > FileTable::max_descriptors)
        return CallAnswer::error(E_INVAL);
    SelectWait wait;
    wait.descriptor_count = request.descriptor_count;
    wait.read_set = request.read_set;
    wait.write_set = request.write_set;
    wait.except_set = request.except_set;
    uint64_t in_range = request.descriptor_count == 64
        ? ~uint64_t(0)
        : (uint64_t(1) << request.descriptor_count) - 1;
    auto read_set = [&](GuestAddress address, uint64_t& bits) {
        if (!address)
            return true;
        auto value = near.read_value<uint64_t>(address);
        if (!value)
            return false;
        bits = *value & in_range;
        return true;
    };
    uint64_t except_bits = 0;
    if (!read_set(request.read_set, wait.read_bits) || !read_set(request.write_set, wait.write_bits)
        || !read_set(request.except_set, except_bits))
        return CallAnswer::error(E_FAULT);
    uint64_t all = wait.read_bits | wait.write_bits | except_bits;
    for (int fd = 0; fd < request.descriptor_count; ++fd)
        if ((all >> fd & 1) && !p.files.get(fd))
            return CallAnswer::error(E_BADF);
    // The limit is a time of day: the moment to give up, not a duration.
    if (request.time_limit) {
        auto limit = near.read_value<SYS_Timeval>(request.time_limit);
        if (!limit)
            return CallAnswer::error(E_FAULT);
        // A moment before 1970 is no time of day (read unsigned it would be
        // one in 2106).
        if (limit->tv_sec < 0 || limit->tv_usec < 0 || limit->tv_usec >= 1000000)
            return CallAnswer::error(E_INVAL);
        wait.deadline = std::chrono::system_clock::time_point(
            std::chrono::seconds(limit->tv_sec) + std::chrono::microseconds(limit->tv_usec));
    }
    bool timed_out = wait.deadline && *wait.deadline <= std::chrono::system_clock::now();
    if (auto answer = select_answer(c, wait, timed_out))
        return std::move(*answer);
    return CallAnswer::blocked(wait);
}

std::optional<CallAnswer> select_answer(CallContext& c, const SelectWait& wait, bool timed_out)
{
    Process& p = c.process;
    uint64_t ready_read = 0, ready_write = 0;
    for (int fd = 0; fd < wait.descriptor_count; ++fd) {
        bool wants_read = wait.read_bits >> fd & 1;
        bool wants_write = wait.write_bits >> fd & 1;
        if (!wants_read && !wants_write)
            continue;
        OpenFile* file = p.files.get(fd);
        if (!file)
            continue;
        auto ready = file->readiness(c, wants_read, wants_write);
        if (ready.readable)
            ready_read |= uint64_t(1) << fd;
        if (ready.writable)
            ready_write |= uint64_t(1) << fd;
    }
    int ready = __builtin_popcountll(ready_read) + __builtin_popcountll(ready_write);
    if (ready == 0 && !timed_out)
        return std::nullopt;
    GuestMemory memory = p.memory();
    bool ok = (!wait.read_set || memory.write_value(wait.read_set, ready_read))
        && (!wait.write_set || memory.write_value(wait.write_set, ready_write))
        && (!wait.except_set || memory.write_value(wait.except_set, uint64_t(0)));
    return ok ? CallAnswer::value(ready) : CallAnswer::error(E_FAULT);
}

} // namespace spawn::kernel
