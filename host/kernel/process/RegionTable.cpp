/*
 * Keeps one guest's mappings in a map ordered by start address, with a running byte total adjusted
 * at each insertion and removal. Range queries and removal share one walk: start at
 * first_overlapping, then go on while regions begin below the exclusive end.
 */
#include "RegionTable.h"

#include <algorithm>
#include <vector>

namespace spawn::kernel {

namespace {

uint64_t end_of(const MemoryRegion& region)
{
    // Summed in 64 bits: 0xfffff000 + 0x1000 gives 0x100000000 instead of wrapping to 0.
    return uint64_t(region.address) + region.size;
}

} // namespace

void RegionTable::add(MemoryRegion region)
{
    // emplace leaves an existing key untouched, so the old entry and its bytes must go first.
    erase(region.address);
    m_total_bytes += region.size;
    GuestAddress address = region.address;
    m_regions.emplace(address, std::move(region));
}

MemoryRegion* RegionTable::find(GuestAddress address)
{
    auto it = m_regions.find(address);
    return it == m_regions.end() ? nullptr : &it->second;
}

void RegionTable::erase(GuestAddress address)
{
    auto it = m_regions.find(address);
    if (it == m_regions.end())
        return;
    m_total_bytes -= it->second.size;
    m_regions.erase(it);
}

void RegionTable::clear()
{
    m_regions.clear();
    m_total_bytes = 0;
}

std::map<GuestAddress, MemoryRegion>::const_iterator RegionTable::first_overlapping(
    GuestAddress address) const
{
    // Only the region before the first one starting past address can reach over it, provided
    // regions do not overlap.
    auto it = m_regions.upper_bound(address);
    if (it != m_regions.begin() && end_of(std::prev(it)->second) > address)
        --it;
    return it;
}

uint64_t RegionTable::unmappable_bytes(GuestAddress address, uint64_t end) const
{
    uint64_t covered = 0;
    for (auto it = first_overlapping(address); it != m_regions.end() && it->first < end; ++it) {
        if (it->second.is_backing_store())
            continue;
        uint64_t lo = std::max<uint64_t>(it->first, address);
        uint64_t hi = std::min(end_of(it->second), end);
        if (hi > lo)
            covered += hi - lo;
    }
    return covered;
}

size_t RegionTable::size_after_removing(GuestAddress address, uint64_t end) const
{
    size_t size = m_regions.size();
    for (auto it = first_overlapping(address); it != m_regions.end() && it->first < end; ++it) {
        // Removing 0x2000-0x3000 from a region at 0x1000-0x4000 leaves two pieces, so one region
        // becomes 1 - 1 + 2 = 2.
        size_t pieces = (it->first < address ? 1 : 0) + (end_of(it->second) > end ? 1 : 0);
        size = size - 1 + pieces;
    }
    return size;
}

void RegionTable::remove(GuestAddress address, uint64_t end)
{
    // Pieces wait here because add() of a head piece would erase the entry the loop still stands
    // on.
    std::vector<MemoryRegion> kept;
    auto it = first_overlapping(address);
    while (it != m_regions.end() && it->first < end) {
        const MemoryRegion& region = it->second;
        if (region.address < address)
            kept.push_back({ region.address, address - region.address, region.name, region.kind });
        if (end_of(region) > end)
            kept.push_back(
                { uint32_t(end), uint32_t(end_of(region) - end), region.name, region.kind });
        m_total_bytes -= region.size;
        it = m_regions.erase(it);
    }
    for (auto& piece : kept)
        add(std::move(piece));
}

} // namespace spawn::kernel
