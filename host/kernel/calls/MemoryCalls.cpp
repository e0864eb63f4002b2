// Memory: private read-write anonymous memory, read-only file mappings, and
// names for regions. Every mapping is made by the guest itself, set up by
// the host, so it really lives in the guest's address space.

#include "MemoryCalls.h"
#include "LinuxErrors.h"
#include "abi/call_records.h"
#include "kernel/files/FileSnapshot.h"
#include "kernel/files/RootFs.h"
#include "kernel/process/Process.h"
#include "kernel/trap/LinuxI386.h"

#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>

namespace spawn::kernel {

namespace {

constexpr uint32_t page_size = 4096;
// Bounds that keep one guest from exhausting the host's memory.
constexpr uint64_t max_mapping_size = 256 * 1024 * 1024;
constexpr uint64_t max_mapped_total = 512 * 1024 * 1024;
constexpr size_t max_region_name = 255;

uint32_t round_up_to_page(uint64_t value)
{
    return uint32_t((value + page_size - 1) & ~uint64_t(page_size - 1));
}

} // namespace

CallAnswer sys_mmap(CallContext& c)
{
    Process& p = c.process;
    SYS_MmapRequest block;
    if (!p.memory().read(p.entry_registers.arg1(), std::as_writable_bytes(std::span(&block, 1))))
        return CallAnswer::error(E_FAULT);
    if (block.size == 0)
        return CallAnswer::error(E_INVAL);
    // The loaded segments count too: together at most max_mapped_total.
    if (block.size > max_mapping_size
        || p.image_size + p.regions.total_bytes() + block.size > max_mapped_total
        || p.regions.is_full())
        return CallAnswer::error(E_NOMEM);
    uint32_t size = block.size;
    auto record = [size](std::string kind) {
        return [size, kind](CallContext& context, int32_t address) {
            if (address >= 0)
                context.process.regions.add(
                    { uint32_t(address), round_up_to_page(size), {}, kind });
            return CallAnswer::value(address);
        };
    };

    bool anonymous = block.flags & MAP_ANONYMOUS;
    if (anonymous) {
        if (block.flags != (MAP_PRIVATE | MAP_ANONYMOUS)
            || (block.prot & ~uint32_t(PROT_READ | PROT_WRITE)))
            return CallAnswer::error(E_INVAL);
        LinuxCall mmap2 { linux_i386::mmap2, 0, block.size, block.prot, MAP_PRIVATE | MAP_ANONYMOUS,
            uint32_t(-1), 0 };
        return CallAnswer::reissue(
            mmap2, [next = record("anonymous")](CallContext& context, int32_t address) {
                return next(context, linux_i386::failed(address) ? from_linux(address) : address);
            });
    }

    // Files: read-only, shared or private, whole pages of the file.
    OpenFile* file = p.files.get(int32_t(block.fd));
    if (!file || file->host_fd() < 0 || !file->is_readable())
        return CallAnswer::error(E_BADF);
    if (block.prot != PROT_READ || (block.flags != MAP_SHARED && block.flags != MAP_PRIVATE)
        || block.offset % page_size)
        return CallAnswer::error(block.prot & PROT_WRITE ? E_ACCES : E_INVAL);
    struct stat st;
    if (fstat(file->host_fd(), &st) < 0 || !S_ISREG(st.st_mode))
        return CallAnswer::error(E_NODEV);
    // A mapping that reaches a whole page past the end of the file would
    // fault when read; refuse it. The rest of the last page reads as zeros.
    if (uint64_t(block.offset) + block.size > round_up_to_page(uint64_t(st.st_size)))
        return CallAnswer::error(E_INVAL);
    // The system's own files cannot change under a mapping: shared, no copy.
    if (c.root.is_read_only(file->host_fd()))
        return c.map_host_fd(file->host_fd(), block.size, PROT_READ, block.flags, block.offset, 0,
            record("file " + file->path()));

    // Any other file another guest may truncate after the mapping, and a
    // reader of the vanished pages would fault: what is mapped is a sealed
    // copy of the mapped part, taken now, no longer than the mapping (so it
    // counts within the mapping's own budget). The host holds it only until
    // the guest has mapped it.
    int error = 0;
    std::shared_ptr<FileSnapshot> snapshot
        = FileSnapshot::take(file->host_fd(), block.offset, block.size, &error);
    if (!snapshot)
        return CallAnswer::error(system_error_from_linux(error));
    if (block.size > round_up_to_page(snapshot->length()))
        return CallAnswer::error(E_INVAL); // it shrank since the look above
    return c.map_host_fd(snapshot->fd(), block.size, PROT_READ, block.flags, 0, 0,
        [snapshot, next = record("file " + file->path())](
            CallContext& context, int32_t address) { return next(context, address); });
}

CallAnswer sys_munmap(CallContext& c)
{
    Process& p = c.process;
    uint32_t address = p.entry_registers.arg1();
    uint32_t size = round_up_to_page(p.entry_registers.arg2());
    if (address % page_size || size == 0)
        return CallAnswer::error(E_INVAL);
    // Only what the host mapped can be unmapped: a guest cannot tear out its
    // own code or stack by accident. Backing stores stay mapped for the
    // store's life: the host hands out that same address again.
    uint64_t end = uint64_t(address) + size;
    if (p.regions.unmappable_bytes(address, end) != size)
        return CallAnswer::error(E_INVAL);
    // Unmapping the middle of a region leaves two: that too counts.
    if (p.regions.size_after_removing(address, end) > RegionTable::max_regions)
        return CallAnswer::error(E_NOMEM);
    LinuxCall munmap { linux_i386::munmap, address, size, 0, 0, 0, 0 };
    return CallAnswer::reissue(munmap, [address, end](CallContext& context, int32_t result) {
        Process& process = context.process;
        if (result < 0)
            return CallAnswer::value(from_linux(result));
        process.regions.remove(address, end);
        return CallAnswer::value(0);
    });
}

CallAnswer sys_set_mmap_name(CallContext& c)
{
    Process& p = c.process;
    const Registers& registers = p.entry_registers;
    GuestMemory::StringError error {};
    auto name = p.memory().read_string(registers.arg3(), max_region_name, &error);
    if (!name)
        return CallAnswer::error(system_error_from(error));
    MemoryRegion* region = p.regions.find(registers.arg1());
    if (!region || region->size != round_up_to_page(registers.arg2()))
        return CallAnswer::error(E_INVAL);
    region->name = *name;
    return CallAnswer::value(0);
}

} // namespace spawn::kernel
