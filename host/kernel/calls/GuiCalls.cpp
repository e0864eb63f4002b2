// The window server's calls: guest records are copied in and out here (a
// bad pointer answers "Bad address"); the window server itself only ever
// sees host copies. Its event device is GuiEventDevice.

#include "LinuxErrors.h"
#include "kernel/Kernel.h"
#include "kernel/trap/LinuxI386.h"

#include <sys/mman.h>

namespace spawn::kernel {

namespace {

// A window-server call on a record read from the guest.
template<typename Record, typename Call>
CallAnswer with_record(Process& p, GuestAddress address, Call call)
{
    auto record = p.memory().read_value<Record>(address);
    return record ? CallAnswer::value(call(*record)) : CallAnswer::error(E_FAULT);
}

int window_of(const Process& p)
{
    return int32_t(p.entry_registers.arg1());
}

} // namespace

void Kernel::install_window_server_hooks()
{
    spawn::ws::WindowServerHooks hooks;
    hooks.events_available = [this](int pid) {
        if (Process* p = process(pid))
            wake_select(*p);
    };
    hooks.screen_changed = [this] { m_screen_changed = true; };
    hooks.store_freed = [this](int pid, int store_id) {
        if (Process* p = process(pid); p && p->store_mappings.contains(store_id))
            p->stale_stores.push_back(store_id);
    };
    m_window_server->set_hooks(std::move(hooks));
}

CallAnswer Kernel::sys_gui_create_window(Process& p)
{
    return with_record<GUI_CreateWindowParams>(
        p, p.entry_registers.arg1(), [&](const GUI_CreateWindowParams& params) {
            return m_window_server->create_window(p.pid, params);
        });
}

CallAnswer Kernel::sys_gui_destroy_window(Process& p)
{
    return CallAnswer::value(m_window_server->destroy_window(p.pid, window_of(p)));
}

CallAnswer Kernel::sys_gui_get_window_backing_store(Process& p)
{
    return give_backing_store(p, window_of(p), p.entry_registers.arg2());
}

CallAnswer Kernel::sys_gui_release_window_backing_store(Process& p)
{
    return CallAnswer::value(m_window_server->release_backing_store(p.pid, window_of(p)));
}

CallAnswer Kernel::sys_gui_invalidate_window(Process& p)
{
    if (p.entry_registers.arg2() == 0)
        return CallAnswer::value(m_window_server->invalidate(p.pid, window_of(p), nullptr));
    return with_record<GUI_Rect>(p, p.entry_registers.arg2(), [&](const GUI_Rect& rect) {
        return m_window_server->invalidate(p.pid, window_of(p), &rect);
    });
}

CallAnswer Kernel::sys_gui_set_window_title(Process& p)
{
    uint32_t length = p.entry_registers.arg3();
    if (length > spawn::ws::WindowServer::kMaxTitleLength)
        return CallAnswer::error(E_INVAL);
    std::string title(length, '\0');
    if (!p.memory().read(p.entry_registers.arg2(),
            std::as_writable_bytes(std::span(title.data(), title.size()))))
        return CallAnswer::error(E_FAULT);
    return CallAnswer::value(m_window_server->set_title(p.pid, window_of(p), title));
}

CallAnswer Kernel::sys_gui_get_window_rect(Process& p)
{
    GUI_Rect rect {};
    int result = m_window_server->get_rect(p.pid, window_of(p), rect);
    if (result >= 0 && !p.memory().write_value(p.entry_registers.arg2(), rect))
        return CallAnswer::error(E_FAULT);
    return CallAnswer::value(result);
}

CallAnswer Kernel::sys_gui_set_window_rect(Process& p)
{
    return with_record<GUI_Rect>(p, p.entry_registers.arg2(),
        [&](const GUI_Rect& rect) { return m_window_server->set_rect(p.pid, window_of(p), rect); });
}

CallAnswer Kernel::sys_gui_notify_paint_finished(Process& p)
{
    return with_record<GUI_Rect>(p, p.entry_registers.arg2(), [&](const GUI_Rect& rect) {
        return m_window_server->paint_finished(p.pid, window_of(p), rect);
    });
}

CallAnswer Kernel::sys_gui_set_global_cursor_tracking_enabled(Process& p)
{
    bool enabled = p.entry_registers.arg2() != 0;
    return CallAnswer::value(m_window_server->set_cursor_tracking(p.pid, window_of(p), enabled));
}

CallAnswer Kernel::give_backing_store(Process& p, int window_id, GuestAddress info_address)
{
    // Stores the server has let go of are unmapped first, while the guest is
    // stopped in a call anyway.
    while (!p.stale_stores.empty()) {
        int store_id = p.stale_stores.back();
        p.stale_stores.pop_back();
        auto mapping = p.store_mappings.find(store_id);
        if (mapping == p.store_mappings.end())
            continue;
        LinuxCall munmap { linux_i386::munmap, mapping->second.address, mapping->second.size, 0, 0,
            0, 0 };
        GuestAddress address = mapping->second.address;
        p.store_mappings.erase(mapping);
        p.regions.erase(address);
        return CallAnswer::reissue(
            munmap, [this, window_id, info_address](Process& process, int32_t) {
                return give_backing_store(process, window_id, info_address);
            });
    }

    spawn::ws::BackingStoreGrant grant;
    int result = m_window_server->get_backing_store(p.pid, window_id, grant);
    if (result < 0)
        return CallAnswer::value(result);
    auto answer = [this, info_address, grant](Process& process, GuestAddress pixels) {
        GUI_BackingStoreInfo info { grant.store_id, grant.width, grant.height, grant.pitch, 32,
            pixels };
        if (!process.memory().write_value(info_address, info)) {
            m_window_server->release_backing_store(process.pid, grant.store_id);
            return CallAnswer::error(E_FAULT);
        }
        return CallAnswer::value(0);
    };
    // One mapping per store, kept for the store's life.
    if (auto mapping = p.store_mappings.find(grant.store_id); mapping != p.store_mappings.end())
        return answer(p, mapping->second.address);
    uint32_t size = uint32_t(grant.size_bytes);
    return map_host_fd(p, grant.fd, size, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0,
        [this, grant, size, answer](Process& process, int32_t address) {
            if (address < 0) {
                m_window_server->release_backing_store(process.pid, grant.store_id);
                return CallAnswer::value(address);
            }
            // A fork child must not share the store: it would paint its
            // parent's window. The guest cannot undo this (it has no madvise).
            LinuxCall madvise { linux_i386::madvise, uint32_t(address), size,
                linux_i386::madv_dontfork, 0, 0, 0 };
            return CallAnswer::reissue(
                madvise, [this, grant, size, answer, address](Process& process, int32_t result) {
                    if (result < 0) {
                        LinuxCall munmap { linux_i386::munmap, uint32_t(address), size, 0, 0, 0,
                            0 };
                        return CallAnswer::reissue(
                            munmap, [this, grant](Process& process, int32_t) {
                                m_window_server->release_backing_store(process.pid, grant.store_id);
                                return CallAnswer::error(E_NOMEM);
                            });
                    }
                    process.store_mappings[grant.store_id] = { GuestAddress(address), size };
                    process.regions.add({ GuestAddress(address), (size + 4095) & ~4095u,
                        "backing store " + std::to_string(grant.store_id), "backing store" });
                    return answer(process, GuestAddress(address));
                });
        });
}

} // namespace spawn::kernel
