#include "CallChannel.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace spawn::kernel {

CallChannel::CallChannel()
{
    m_fd = int(syscall(SYS_memfd_create, "call channel", MFD_CLOEXEC));
    if (m_fd < 0)
        return;
    if (ftruncate(m_fd, ChannelLayout::size) != 0) {
        close_fd();
        return;
    }
    void* page = mmap(nullptr, ChannelLayout::size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (page == MAP_FAILED) {
        close_fd();
        return;
    }
    m_page = page;
}

CallChannel::~CallChannel()
{
    close_fd();
    if (m_page)
        munmap(m_page, ChannelLayout::size);
}

void CallChannel::close_fd()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

std::atomic_ref<uint32_t> CallChannel::word(uint32_t offset) const
{
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t*>(static_cast<char*>(m_page) + offset));
}

bool CallChannel::posted() const
{
    return word(ChannelLayout::state).load(std::memory_order_acquire) == 1;
}

std::optional<ForwardedCall> CallChannel::take()
{
    uint32_t posted = 1;
    if (!word(ChannelLayout::state).compare_exchange_strong(posted, 2, std::memory_order_seq_cst))
        return std::nullopt;
    // The guest may rewrite these while the host serves: each is read once,
    // and only the copy is used.
    return ForwardedCall { word(ChannelLayout::number).load(std::memory_order_relaxed),
        word(ChannelLayout::arg1).load(std::memory_order_relaxed),
        word(ChannelLayout::arg2).load(std::memory_order_relaxed),
        word(ChannelLayout::arg3).load(std::memory_order_relaxed) };
}

void CallChannel::answer(int32_t result)
{
    word(ChannelLayout::result).store(uint32_t(result), std::memory_order_relaxed);
    // The guest sets guest_asleep and then reads state; the host sets state
    // and then reads guest_asleep: with a full fence on both sides, one of
    // them sees the other's write, so a sleeping guest is always woken.
    word(ChannelLayout::state).store(0, std::memory_order_seq_cst);
    if (word(ChannelLayout::guest_asleep).load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, static_cast<char*>(m_page) + ChannelLayout::state, FUTEX_WAKE, 1,
            nullptr, nullptr, 0);
}

void CallChannel::set_host_asleep(bool asleep)
{
    word(ChannelLayout::host_asleep).store(asleep ? 1 : 0, std::memory_order_seq_cst);
}

void CallChannel::set_spins(uint32_t spins)
{
    word(ChannelLayout::spins).store(spins, std::memory_order_relaxed);
}

bool CallChannel::take_fell_back()
{
    return word(ChannelLayout::fell_back).exchange(0, std::memory_order_relaxed) != 0;
}

std::optional<int32_t> CallChannel::answer_in_hand() const
{
    if (word(ChannelLayout::busy).load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    return int32_t(word(ChannelLayout::result).load(std::memory_order_relaxed));
}

void CallChannel::hand_over(int32_t result)
{
    word(ChannelLayout::result).store(uint32_t(result), std::memory_order_relaxed);
    word(ChannelLayout::busy).store(1, std::memory_order_relaxed);
    word(ChannelLayout::state).store(0, std::memory_order_seq_cst);
}

} // namespace spawn::kernel
