#pragma once

#include "BackingStore.h"
#include "WindowServerLimits.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace spawn::ws {

// What get_backing_store hands the kernel. `store_id` is never reused, so the
// kernel can keep one guest mapping per id and map anew only when it changes
// (a window gets a new store when its size changes).
struct BackingStoreGrant {
    int store_id = 0;
    int width = 0;
    int height = 0;
    int pitch = 0; // bytes per row: width * 4
    int fd = -1; // memfd holding the pixels; owned by the server
    std::size_t size_bytes = 0;
};

// Every window's backing stores: its current one and the replaced ones still
// held, each with its holds, and what they cost each process and the host.
// Ids are never reused. Answers >= 0 or a negated system error code.
class StoreTable {
public:
    explicit StoreTable(const WindowServerLimits& limits)
        : m_limits(limits)
    {
    }

    // Told when a store is gone for good (neither current nor held).
    void set_freed_hook(std::function<void(int pid, int store_id)> hook)
    {
        m_freed_hook = std::move(hook);
    }

    // A new current store for the window, filled with `fill`, with as much of
    // the store `copy_from` (0: none) as fits copied in. Its id; 11 or 12
    // past the limits.
    int make(int owner, int window_id, int width, int height, uint32_t fill, int copy_from);
    // A known store's pixels.
    const BackingStore& memory(int store_id) const { return *m_stores.at(store_id).memory; }

    // One more hold of a known store; 11 when it has too many.
    int hold(int store_id, BackingStoreGrant& out);
    // 43 when not the caller's, unknown, or not held.
    int release(int pid, int store_id);
    // The store is no longer its window's current one: it goes with its last hold.
    void retire(int store_id);
    // Every store of the window, held or not. The hook is told unless the
    // whole process is gone (its mappings die with it).
    void free_window(int window_id, bool tell);

private:
    struct Store {
        int id = 0;
        int owner = 0;
        int window_id = 0;
        std::unique_ptr<BackingStore> memory;
        int holds = 0;
        bool current = true;
    };
    struct Usage {
        int stores = 0;
        std::size_t bytes = 0;
    };
    void free_if_unused(int store_id);
    std::map<int, Store>::iterator free(std::map<int, Store>::iterator it, bool tell);

    WindowServerLimits m_limits;
    std::function<void(int pid, int store_id)> m_freed_hook;
    std::map<int, Store> m_stores;
    std::map<int, Usage> m_usage; // by owner; a process with no store has none
    Usage m_total;
    int m_next_id = 1;
};

} // namespace spawn::ws
