// Fuzzes the executable check with any file a guest could have written.

#include "kernel/process/ElfCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("elf-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        abort();
    auto loaded_size = spawn::kernel::check_guest_executable(fd);
    if (!loaded_size && loaded_size.error().errno_number() <= 0)
        __builtin_trap(); // a size or an errno, nothing else
    if (loaded_size && *loaded_size > spawn::kernel::max_loaded_size)
        __builtin_trap(); // an accepted program fits its budget
    return 0;
}
