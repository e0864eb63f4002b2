// The window server's calls: guest records are copied in and out here (a
// bad pointer answers "Bad address"); the window server itself only ever
// sees host copies. Its event device is GuiEventDevice.

#include "GuiCalls.h"
#include "LinuxErrors.h"
#include "kernel/process/Process.h"
#include "kernel/trap/LinuxI386.h"
#include "winserver/WindowServer.h"

#include <sys/mman.h>

namespace spawn::kernel {

namespace {

// A window-server call on a record read from the guest.
template<typename Record, typename Call>
CallAnswer with_record(Process& p, GuestAddress address, Call call)
{
    // The record is copied out of the guest before the call runs, so a bad address answers E_FAULT
    // without the window server being asked. What the call returns, negative or not, becomes the
    // guest's answer unchanged.
    auto record = p.memory().read_value<Record>(address);
    return record ? CallAnswer::value(call(*record)) : CallAnswer::error(E_FAULT);
}

// The first argument word, read as signed. Handlers whose first argument is a record pointer, such
// as sys_gui_create_window, must not use it.
int window_of(const Process& p)
{
    return int32_t(p.entry_registers.arg1());
}

// Maps the window's store into the caller (once per store) and writes its
// record to the guest.
CallAnswer give_backing_store(CallContext&, int window_id, GuestAddress info_address);

} // namespace

CallAnswer sys_gui_create_window(CallContext& c)
{
    Process& p = c.process;
    return with_record<GUI_CreateWindowParams>(
        p, p.entry_registers.arg1(), [&](const GUI_CreateWindowParams& params) {
            return c.window_server.create_window(p.pid, params);
        });
}

CallAnswer sys_gui_destroy_window(CallContext& c)
{
    Process& p = c.process;
    return CallAnswer::value(c.window_server.destroy_window(p.pid, window_of(p)));
}

CallAnswer sys_gui_get_window_backing_store(CallContext& c)
{
    Process& p = c.process;
    return give_backing_store(c, window_of(p), p.entry_registers.arg2());
}

CallAnswer sys_gui_release_window_backing_store(CallContext& c)
{
    Process& p = c.process;
    // The word passed here is a store id, not a window id: give_backing_store releases by
    // grant.store_id through the same function. The guest's mapping stays in place; it is unmapped
    // only once the store turns up in stale_stores.
    return CallAnswer::value(c.window_server.release_backing_store(p.pid, window_of(p)));
}

CallAnswer sys_gui_invalidate_window(CallContext& c)
{
    Process& p = c.process;
    // A null rectangle pointer is a valid request and reaches the server as nullptr. It has to be
    // caught before with_record, which would try to read a record at address 0.
    if (p.entry_registers.arg2() == 0)
        return CallAnswer::value(c.window_server.invalidate(p.pid, window_of(p), nullptr));
    return with_record<GUI_Rect>(p, p.entry_registers.arg2(), [&](const GUI_Rect& rect) {
        return c.window_server.invalidate(p.pid, window_of(p), &rect);
    });
}

CallAnswer sys_gui_set_window_title(CallContext& c)
{
    Process& p = c.process;
    uint32_t length = p.entry_registers.arg3();
    // Checked before the string is allocated, so the guest cannot choose how much the host
    // allocates. The length is unsigned: a guest passing -1 gives 4294967295 and is refused here.
    if (length > spawn::ws::WindowServer::max_title_length)
        return CallAnswer::error(E_INVAL);
    std::string title(length, '\0');
    if (!p.memory().read(p.entry_registers.arg2(),
            std::as_writable_bytes(std::span(title.data(), title.size()))))
        return CallAnswer::error(E_FAULT);
    return CallAnswer::value(c.window_server.set_title(p.pid, window_of(p), title));
}

CallAnswer sys_gui_get_window_rect(CallContext& c)
{
    Process& p = c.process;
    GUI_Rect rect {};
    int result = c.window_server.get_rect(p.pid, window_of(p), rect);
    // The rectangle is written only when the server succeeded. On a negative result the guest's
    // record is left untouched and the result itself is the answer.
    if (result >= 0 && !p.memory().write_value(p.entry_registers.arg2(), rect))
        return CallAnswer::error(E_FAULT);
    return CallAnswer::value(result);
}

CallAnswer sys_gui_set_window_rect(CallContext& c)
{
    Process& p = c.process;
    return with_record<GUI_Rect>(p, p.entry_registers.arg2(),
        [&](const GUI_Rect& rect) { return c.window_server.set_rect(p.pid, window_of(p), rect); });
}

CallAnswer sys_gui_notify_paint_finished(CallContext& c)
{
    Process& p = c.process;
    return with_record<GUI_Rect>(p, p.entry_registers.arg2(), [&](const GUI_Rect& rect) {
        return c.window_server.paint_finished(p.pid, window_of(p), rect);
    });
}

CallAnswer sys_gui_set_global_cursor_tracking_enabled(CallContext& c)
{
    Process& p = c.process;
    // Any nonzero word enables tracking, so 2 means the same as 1.
    bool enabled = p.entry_registers.arg2() != 0;
    return CallAnswer::value(c.window_server.set_cursor_tracking(p.pid, window_of(p), enabled));
}

namespace {

// Runs in stages, because each Linux call is made by the guest and the work continues in a
// callback. It unmaps stale stores one per pass, asks the server for a grant, then either reuses
// the known mapping or maps the store, marks it with madvise and records it. The guest's two
// arguments travel in the captures, so a later pass does not read them from the registers again.
CallAnswer give_backing_store(CallContext& c, int window_id, GuestAddress info_address)
{
    Process& p = c.process;
    // Stores the server has let go of are unmapped first, while the guest is
    // stopped in a call anyway.
    while (!p.stale_stores.empty()) {
        int store_id = p.stale_stores.back();
        p.stale_stores.pop_back();
        auto mapping = p.store_mappings.find(store_id);
        // A store may be stale without this process having it mapped; then there is nothing to
        // unmap.
        if (mapping == p.store_mappings.end())
            continue;
        LinuxCall munmap { linux_i386::munmap, mapping->second.address, mapping->second.size, 0, 0,
            0, 0 };
        // Copied out first, because erasing the entry invalidates the iterator and the region is
        // looked up by this address. Both tables forget the mapping before the munmap is issued,
        // and the munmap's result is not looked at.
        GuestAddress address = mapping->second.address;
        p.store_mappings.erase(mapping);
        p.regions.erase(address);
        return CallAnswer::reissue(
            munmap, [window_id, info_address](CallContext& context, int32_t) {
                // Starts over with one stale store fewer. With two mapped stale stores, two
                // munmaps are issued in turn, and the third pass goes on to the grant.
                return give_backing_store(context, window_id, info_address);
            });
    }

    spawn::ws::BackingStoreGrant grant;
    int result = c.window_server.get_backing_store(p.pid, window_id, grant);
    if (result < 0)
        return CallAnswer::value(result);
    // Captures by value, since it may run after this function has returned. It is the last step
    // for new and reused mappings alike. From here on a failure must give the granted store back
    // to the server, which the E_FAULT path does.
    auto answer = [info_address, grant](CallContext& context, GuestAddress pixels) {
        GUI_BackingStoreInfo info { grant.store_id, grant.width, grant.height, grant.pitch, 32,
            pixels };
        if (!context.process.memory().write_value(info_address, info)) {
            context.window_server.release_backing_store(context.process.pid, grant.store_id);
            return CallAnswer::error(E_FAULT);
        }
        return CallAnswer::value(0);
    };
    // One mapping per store, kept for the store's life.
    if (auto mapping = p.store_mappings.find(grant.store_id); mapping != p.store_mappings.end())
        return answer(c, mapping->second.address);
    uint32_t size = uint32_t(grant.size_bytes);
    // MAP_SHARED makes the guest's pixel writes land in the memory behind the descriptor; a
    // private mapping would keep them in the guest's own copies.
    return c.map_host_fd(grant.fd, size, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0,
        [grant, size, answer](CallContext& context, int32_t address) {
            // Nothing was mapped, so only the grant has to be undone.
            if (address < 0) {
                context.window_server.release_backing_store(context.process.pid, grant.store_id);
                return CallAnswer::value(address);
            }
            // A fork child must not share the store: it would paint its
            // parent's window. The guest cannot undo this (it has no madvise).
            LinuxCall madvise { linux_i386::madvise, uint32_t(address), size,
                linux_i386::madv_dontfork, 0, 0, 0 };
            return CallAnswer::reissue(
                madvise, [grant, size, answer, address](CallContext& context, int32_t result) {
                    Process& process = context.process;
                    if (result < 0) {
                        // The mapping exists but is in neither table yet, so it is removed here
                        // directly. The store is released in the callback, after the munmap, and
                        // the guest gets E_NOMEM whatever the munmap returned.
                        LinuxCall munmap { linux_i386::munmap, uint32_t(address), size, 0, 0, 0,
                            0 };
                        return CallAnswer::reissue(munmap, [grant](CallContext& context, int32_t) {
                            context.window_server.release_backing_store(
                                context.process.pid, grant.store_id);
                            return CallAnswer::error(E_NOMEM);
                        });
                    }
                    // Recorded only now that both calls have succeeded. The next request for this
                    // store finds the entry and answers with the same address without mapping
                    // again.
                    process.store_mappings[grant.store_id] = { GuestAddress(address), size };
                    // The region covers whole pages, as the mapping does: a store of 5000 bytes is
                    // entered as 8192. The entry in store_mappings keeps the unrounded size.
                    process.regions.add({ GuestAddress(address), (size + 4095) & ~4095u,
                        "backing store " + std::to_string(grant.store_id), "backing store" });
                    return answer(context, GuestAddress(address));
                });
        });
}

} // namespace

} // namespace spawn::kernel
