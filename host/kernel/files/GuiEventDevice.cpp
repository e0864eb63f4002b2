/*
 * Hands the calling process its window events one record at a time, keeping no state here: reads
 * and readiness both look up the window server's queue by the caller's pid.
 */
#include "GuiEventDevice.h"

#include "kernel/calls/LinuxErrors.h"
#include "kernel/process/Process.h"
#include "winserver/WindowServer.h"

namespace spawn::kernel {

GuiEventDevice::GuiEventDevice(int flags)
    : OpenFile(-1, path, flags)
{
}

CallAnswer GuiEventDevice::read(CallContext& context, GuestAddress buffer, uint32_t count)
{
    if (count < sizeof(GUI_Event))
        return CallAnswer::error(E_INVAL);
    // Make sure the record can land before taking it off the queue.
    GuestMemory memory = context.process.memory();
    GUI_Event probe {};
    // This zeroes the guest's record, so a read that finds no event still clears the buffer while
    // answering 0.
    if (!memory.write_value(buffer, probe))
        return CallAnswer::error(E_FAULT);
    auto event = context.window_server.pop_event(context.process.pid);
    if (!event)
        return CallAnswer::value(0);
    if (!memory.write_value(buffer, *event))
        return CallAnswer::error(E_FAULT);
    return CallAnswer::value(int32_t(sizeof(GUI_Event)));
}

CallAnswer GuiEventDevice::write(CallContext&, std::span<const std::byte>)
{
    return CallAnswer::error(E_BADF);
}

OpenFile::Readiness GuiEventDevice::readiness(CallContext& context, bool want_read, bool) const
{
    // Writable is never reported, in line with write() refusing everything.
    return { want_read && context.window_server.has_events(context.process.pid), false };
}

} // namespace spawn::kernel
