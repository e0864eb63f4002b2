/*
 * Turns the memory-mapping calls into kernel traps and passes each result through
 * __syscall_result, so a failure comes back as -1 with errno set.
 */
#include "abi/call_records.h"

#include <sys/mman.h>
#include <syscall.h>
#include <syscall_result.h>

extern "C" {

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset)
{
    // More than three arguments travel in a block in this frame.
    SYS_MmapRequest request = { reinterpret_cast<uint32_t>(address), size, uint32_t(protection),
        uint32_t(flags), uint32_t(fd), uint32_t(offset) };
    int result = __syscall_result(syscall1(SC_mmap, reinterpret_cast<unsigned>(&request)));
    // The -1 of a failed call becomes MAP_FAILED through this cast, so callers compare with that
    // and not with null.
    return reinterpret_cast<void*>(result);
}

int munmap(void* address, size_t size)
{
    return __syscall_result(syscall2(SC_munmap, reinterpret_cast<unsigned>(address), size));
}

int set_mmap_name(void* address, size_t size, const char* name)
{
    return __syscall_result(syscall3(SC_set_mmap_name, reinterpret_cast<unsigned>(address), size,
        reinterpret_cast<unsigned>(name)));
}
}
