#pragma once

// The mappings the host made in one guest, by address: what munmap may undo,
// what counts against the guest's memory budget and what the process listing
// shows. Bounded, and every operation costs a lookup plus the regions it
// touches, so a guest mapping page after page cannot make the host slow.

#include "GuestMemory.h"

#include <cstdint>
#include <map>
#include <string>

namespace spawn::kernel {

struct MemoryRegion {
    GuestAddress address = 0;
    uint32_t size = 0;
    std::string name;
    std::string kind; // "anonymous", "file <path>", "backing store"
    bool is_backing_store() const { return kind == "backing store"; }
};

class RegionTable {
public:
    // Far more than any of the system's programs makes (a handful), few
    // enough that a listing of every process stays small. Backing stores
    // are bounded by the window server and may come on top.
    static constexpr size_t max_regions = 1024;

    class const_iterator {
    public:
        using Base = std::map<GuestAddress, MemoryRegion>::const_iterator;
        explicit const_iterator(Base base)
            : m_base(base)
        {
        }
        const MemoryRegion& operator*() const { return m_base->second; }
        const MemoryRegion* operator->() const { return &m_base->second; }
        const_iterator& operator++()
        {
            ++m_base;
            return *this;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        Base m_base;
    };
    const_iterator begin() const { return const_iterator(m_regions.begin()); }
    const_iterator end() const { return const_iterator(m_regions.end()); }

    size_t size() const { return m_regions.size(); }
    bool is_full() const { return m_regions.size() >= max_regions; }
    uint64_t total_bytes() const { return m_total_bytes; }

    // Replaces a region at the same address (Linux never hands out an
    // address twice while it is mapped).
    void add(MemoryRegion region);
    MemoryRegion* find(GuestAddress address);
    void erase(GuestAddress address);
    void clear();

    // The bytes of [address, end) that lie in regions a guest may unmap
    // (every kind but backing stores).
    uint64_t unmappable_bytes(GuestAddress address, uint64_t end) const;
    // How many regions are left after removing [address, end): a removal
    // inside one region splits it in two.
    size_t size_after_removing(GuestAddress address, uint64_t end) const;
    // Removes [address, end), keeping the parts of regions outside it.
    void remove(GuestAddress address, uint64_t end);

private:
    std::map<GuestAddress, MemoryRegion>::const_iterator first_overlapping(
        GuestAddress address) const;

    std::map<GuestAddress, MemoryRegion> m_regions;
    uint64_t m_total_bytes = 0;
};

} // namespace spawn::kernel
