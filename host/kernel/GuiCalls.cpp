// The window server's calls and its event device: guest records are copied
// in and out here (a bad pointer answers "Bad address"); the window server
// itself only ever sees host copies.

#include "../../libc/syscall_table.h"
#include "Kernel.h"
#include "SystemErrors.h"

#include <sys/mman.h>

namespace spawn::kernel {

namespace {

constexpr uint32_t linux_i386_munmap = 91;
constexpr uint32_t linux_i386_madvise = 219;
constexpr uint32_t linux_madv_dontfork = 10;

} // namespace

// The hooks capture this kernel and look the process up by pid at each call, so news for a process
// that is gone is dropped.
void Kernel::install_window_server_hooks()
{
    spawn::ws::WindowServerHooks hooks;
    hooks.events_available = [this](int pid) {
        Process* p = process(pid);
        // Only a guest blocked in a select has a call to complete here; for any other the event
        // waits for read_gui_event.
        if (p && p->state == Process::State::Blocked && p->select_wait)
            try_complete_select(*p, false);
    };
    hooks.screen_changed = [this] { m_screen_changed = true; };
    hooks.store_freed = [this](int pid, int store_id) {
        // Only noted here: unmapping takes a munmap reissued in the guest, which
        // give_backing_store does at its next call. A store this process has not mapped needs
        // none.
        if (Process* p = process(pid); p && p->store_mappings.contains(store_id))
            p->stale_stores.push_back(store_id);
    };
    m_window_server->set_hooks(std::move(hooks));
}

bool Kernel::gui_events_pending(const Process& p) const
{
    return m_window_server->has_events(p.pid);
}

// Takes one event per read, however large the count. Returns the record's size, 0 when no event is
// queued, or a negated error. The buffer is overwritten with a blank record even when there is no
// event.
int32_t Kernel::read_gui_event(Process& p, GuestAddress buffer, uint32_t count)
{
    if (count < sizeof(GUI_Event))
        return -E_INVAL;
    // Make sure the record can land before taking it off the queue.
    GUI_Event probe {};
    if (!p.memory().write_value(buffer, probe))
        return -E_FAULT;
    auto event = m_window_server->pop_event(p.pid);
    if (!event)
        return 0;
    if (!p.memory().write_value(buffer, *event))
        return -E_FAULT;
    return int32_t(sizeof(GUI_Event));
}

// Each path answers through complete_call once, except the backing store call, which
// give_backing_store answers, perhaps after further Linux calls in the guest. When a record cannot
// be copied in, the server is not called at all.
void Kernel::sys_gui(Process& p)
{
    const Registers& registers = p.entry_registers;
    GuestMemory memory = p.memory();
    // For create the first argument is the address of the parameters, so this value means nothing
    // there.
    int window_id = int32_t(registers.arg1());
    auto& server = *m_window_server;
    auto read_rect = [&](GuestAddress address) { return memory.read_value<GUI_Rect>(address); };

    switch (registers.call_number()) {
    case SC_gui_create_window: {
        auto params = memory.read_value<GUI_CreateWindowParams>(registers.arg1());
        complete_call(p, params ? server.create_window(p.pid, *params) : -E_FAULT);
        return;
    }
    case SC_gui_destroy_window:
        complete_call(p, server.destroy_window(p.pid, window_id));
        return;
    case SC_gui_get_window_backing_store:
        give_backing_store(p, window_id, registers.arg2());
        return;
    case SC_gui_release_window_backing_store:
        complete_call(p, server.release_backing_store(p.pid, window_id));
        return;
    case SC_gui_invalidate_window: {
        // A null address means that no rect was given, which is not an error; only a non-null one
        // that cannot be read answers E_FAULT.
        if (registers.arg2() == 0) {
            complete_call(p, server.invalidate(p.pid, window_id, nullptr));
            return;
        }
        auto rect = read_rect(registers.arg2());
        complete_call(p, rect ? server.invalidate(p.pid, window_id, &*rect) : -E_FAULT);
        return;
    }
    case SC_gui_set_window_title: {
        uint32_t length = registers.arg3();
        // Checked before the string is sized, so a guest's length cannot make the host allocate
        // more than the limit. A length exactly at the limit passes.
        if (length > spawn::ws::WindowServer::kMaxTitleLength) {
            complete_call(p, -E_INVAL);
            return;
        }
        std::string title(length, '\0');
        if (!memory.read(
                registers.arg2(), std::as_writable_bytes(std::span(title.data(), title.size())))) {
            complete_call(p, -E_FAULT);
            return;
        }
        complete_call(p, server.set_title(p.pid, window_id, title));
        return;
    }
    case SC_gui_get_window_rect: {
        GUI_Rect rect {};
        int result = server.get_rect(p.pid, window_id, rect);
        // The server's own error wins: the rect is copied out only when the server filled it.
        if (result >= 0 && !memory.write_value(registers.arg2(), rect))
            result = -E_FAULT;
        complete_call(p, result);
        return;
    }
    case SC_gui_set_window_rect: {
        auto rect = read_rect(registers.arg2());
        complete_call(p, rect ? server.set_rect(p.pid, window_id, *rect) : -E_FAULT);
        return;
    }
    case SC_gui_notify_paint_finished: {
        auto rect = read_rect(registers.arg2());
        complete_call(p, rect ? server.paint_finished(p.pid, window_id, *rect) : -E_FAULT);
        return;
    }
    case SC_gui_set_global_cursor_tracking_enabled:
        complete_call(p, server.set_cursor_tracking(p.pid, window_id, registers.arg2() != 0));
        return;
    }
    complete_call(p, -E_NOSYS);
}

// Answers the call in steps: unmap stale stores one at a time, get a grant from the server, map
// its descriptor, keep the mapping out of fork children, then write the info record. A step that
// needs a Linux call in the guest carries on in a callback, so what it needs is captured by value.
// Once the grant is made, each failure path releases the store before answering.
void Kernel::give_backing_store(Process& p, int window_id, GuestAddress info_address)
{
    // Stores the server has let go of are unmapped first, while the guest is
    // stopped in a call anyway.
    if (!p.stale_stores.empty()) {
        int store_id = p.stale_stores.back();
        p.stale_stores.pop_back();
        auto mapping = p.store_mappings.find(store_id);
        // An id with no mapping left, such as one queued twice, is skipped and the next one tried.
        if (mapping == p.store_mappings.end()) {
            give_backing_store(p, window_id, info_address);
            return;
        }
        LinuxCall munmap { linux_i386_munmap, mapping->second.address, mapping->second.size, 0, 0,
            0, 0 };
        // Copied out before the erase, which destroys the entry the iterator points to.
        GuestAddress address = mapping->second.address;
        p.store_mappings.erase(mapping);
        p.regions.erase(address);
        // Starts over after the munmap. With 3 and 5 queued in that order, 5 is unmapped first,
        // then 3, and the third pass finds the list empty and asks the server.
        reissue(p, munmap, [this, window_id, info_address](Process& process, int32_t) {
            give_backing_store(process, window_id, info_address);
        });
        return;
    }

    spawn::ws::BackingStoreGrant grant;
    int result = m_window_server->get_backing_store(p.pid, window_id, grant);
    if (result < 0) {
        complete_call(p, result);
        return;
    }
    // Shared by both ways to an address, a mapping kept from an earlier call and a fresh one.
    // Writing the record comes last, so the guest is only ever told of pixels that are already
    // mapped.
    auto answer = [this, info_address, grant](Process& process, GuestAddress pixels) {
        GUI_BackingStoreInfo info { grant.store_id, grant.width, grant.height, grant.pitch, 32,
            pixels };
        if (!process.memory().write_value(info_address, info)) {
            m_window_server->release_backing_store(process.pid, grant.store_id);
            complete_call(process, -E_FAULT);
            return;
        }
        complete_call(process, 0);
    };
    // One mapping per store, kept for the store's life.
    if (auto mapping = p.store_mappings.find(grant.store_id); mapping != p.store_mappings.end()) {
        answer(p, mapping->second.address);
        return;
    }
    uint32_t size = uint32_t(grant.size_bytes);
    map_host_fd(p, grant.fd, size, PROT_READ | PROT_WRITE, MAP_SHARED, 0,
        [this, grant, size, answer](Process& process, int32_t address) {
            if (address < 0) {
                m_window_server->release_backing_store(process.pid, grant.store_id);
                complete_call(process, address);
                return;
            }
            // A fork child must not share the store: it would paint its
            // parent's window. The guest cannot undo this (it has no madvise).
            LinuxCall madvise { linux_i386_madvise, uint32_t(address), size, linux_madv_dontfork, 0,
                0, 0 };
            reissue(process, madvise,
                [this, grant, size, answer, address](Process& process, int32_t result) {
                    // Without the mark a fork would inherit the mapping, so it is taken down
                    // before the store is released. The guest gets E_NOMEM whatever error madvise
                    // gave.
                    if (result < 0) {
                        LinuxCall munmap { linux_i386_munmap, uint32_t(address), size, 0, 0, 0, 0 };
                        reissue(process, munmap, [this, grant](Process& process, int32_t) {
                            m_window_server->release_backing_store(process.pid, grant.store_id);
                            complete_call(process, -E_NOMEM);
                        });
                        return;
                    }
                    // Recorded only after madvise succeeded, so a later call that finds the entry
                    // can hand out its address without repeating either step.
                    process.store_mappings[grant.store_id] = { GuestAddress(address), size };
                    // The region covers whole pages: a store of 5000 bytes is listed as 8192.
                    process.regions.add({ GuestAddress(address), (size + 4095) & ~4095u,
                        "backing store " + std::to_string(grant.store_id), "backing store" });
                    answer(process, GuestAddress(address));
                });
        });
}

} // namespace spawn::kernel
