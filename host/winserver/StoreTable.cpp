/*
 * Creates, counts and frees the windows' pixel stores within per-process and overall limits. A
 * store lives while it is current or held: make() starts it as current with no holds, and retire()
 * ends its being current. Whichever of release() and retire() removes the last reason to keep it
 * frees it. Removal goes through free(), which keeps the usage counts in step with m_stores.
 */
#include "StoreTable.h"

#include "abi/error_codes.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace spawn::ws {

using namespace spawn::abi;

int StoreTable::make(int owner, int window_id, int width, int height, uint32_t fill, int copy_from)
{
    std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Looked up with find(), so that a refused request leaves no empty entry for the owner.
    auto known = m_usage.find(owner);
    Usage usage = known == m_usage.end() ? Usage {} : known->second;
    if (usage.stores >= m_limits.max_stores_per_process || m_total.stores >= m_limits.max_stores)
        return -E_AGAIN;
    if (usage.bytes + bytes > m_limits.max_store_bytes_per_process
        || m_total.bytes + bytes > m_limits.max_store_bytes || m_next_id == INT32_MAX)
        return -E_NOMEM;
    auto memory = BackingStore::create(width, height, fill);
    if (!memory)
        return -E_NOMEM;
    if (copy_from) {
        const BackingStore& old = this->memory(copy_from);
        int w = std::min(width, old.width());
        int h = std::min(height, old.height());
        // Copied row by row because the widths may differ: from 100x50 to 80x60, 50 rows of 80
        // pixels are copied and the lowest 10 rows keep `fill`.
        for (int y = 0; y < h; ++y)
            std::memcpy(memory->row(y), old.row(y), static_cast<std::size_t>(w) * 4);
    }
    Store store;
    store.id = m_next_id++;
    store.owner = owner;
    store.window_id = window_id;
    store.memory = std::move(memory);
    for (Usage* u : { &m_usage[owner], &m_total }) {
        u->bytes += bytes;
        ++u->stores;
    }
    int id = store.id;
    m_stores.emplace(id, std::move(store));
    return id;
}

int StoreTable::hold(int store_id, BackingStoreGrant& out)
{
    Store& store = m_stores.at(store_id);
    if (store.holds >= m_limits.max_holds_per_store)
        return -E_AGAIN;
    ++store.holds;
    out.store_id = store.id;
    out.width = store.memory->width();
    out.height = store.memory->height();
    out.pitch = store.memory->pitch();
    out.fd = store.memory->fd();
    out.size_bytes = store.memory->size_bytes();
    return 0;
}

int StoreTable::release(int pid, int store_id)
{
    auto it = m_stores.find(store_id);
    if (it == m_stores.end() || it->second.owner != pid || it->second.holds == 0)
        return -E_BADBACKINGSTORE;
    --it->second.holds;
    free_if_unused(store_id);
    return 0;
}

void StoreTable::retire(int store_id)
{
    auto it = m_stores.find(store_id);
    if (it == m_stores.end())
        return;
    // With two holds left, the store outlasts this call and goes at the second release().
    it->second.current = false;
    free_if_unused(store_id);
}

void StoreTable::free_window(int window_id, bool tell)
{
    // Held or not: a process cannot keep what it no longer has a window for
    // (each store is a host descriptor).
    for (auto it = m_stores.begin(); it != m_stores.end();)
        it = it->second.window_id == window_id ? free(it, tell) : std::next(it);
}

void StoreTable::free_if_unused(int store_id)
{
    auto it = m_stores.find(store_id);
    if (it == m_stores.end() || it->second.current || it->second.holds > 0)
        return;
    free(it, true);
}

std::map<int, StoreTable::Store>::iterator StoreTable::free(
    std::map<int, Store>::iterator it, bool tell)
{
    // Copied out first because the erase below destroys the store, and the hook still needs both
    // ids.
    int owner = it->second.owner;
    int store_id = it->second.id;
    std::size_t bytes = it->second.memory->size_bytes();
    auto usage = m_usage.find(owner);
    for (Usage* u : { &usage->second, &m_total }) {
        u->bytes -= bytes;
        --u->stores;
    }
    if (usage->second.stores == 0)
        m_usage.erase(usage);
    auto next = m_stores.erase(it);
    // Called once the counts are settled and the store erased, so the hook finds the id already
    // gone. It must not remove the store `next` points to, where free_window() goes on.
    if (tell && m_freed_hook)
        m_freed_hook(owner, store_id);
    return next;
}

} // namespace spawn::ws
