/*
 * Decides from an open descriptor whether a file may run as a guest, and adds up how much address
 * space its segments would take.
 */
#include "ElfCheck.h"

#include <cerrno>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace spawn::kernel {

// Reads with pread, so the descriptor's file offset stays where it was. loaded_size may be null
// and is written only on success.
int check_guest_executable(int fd, uint32_t* loaded_size)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return -errno;
    if (S_ISDIR(st.st_mode))
        return -EACCES;
    if (!S_ISREG(st.st_mode))
        return -EACCES;

    Elf32_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header))
        return -ENOEXEC;
    bool is_i386_executable = header.e_ident[EI_MAG0] == ELFMAG0
        && header.e_ident[EI_MAG1] == ELFMAG1 && header.e_ident[EI_MAG2] == ELFMAG2
        && header.e_ident[EI_MAG3] == ELFMAG3 && header.e_ident[EI_CLASS] == ELFCLASS32
        && header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_386
        && header.e_type == ET_EXEC && header.e_phentsize == sizeof(Elf32_Phdr)
        && header.e_phnum > 0 && header.e_phnum < 64;
    if (!is_i386_executable)
        return -ENOEXEC;

    // e_phnum is 1 to 63 here, so the table is at most 2016 bytes; one cut off by the end of the
    // file reads short and is refused.
    std::vector<Elf32_Phdr> program_headers(header.e_phnum);
    ssize_t size = ssize_t(program_headers.size() * sizeof(Elf32_Phdr));
    if (pread(fd, program_headers.data(), size, header.e_phoff) != size)
        return -ENOEXEC;
    uint64_t total = 0;
    for (auto& program_header : program_headers) {
        if (program_header.p_type == PT_INTERP || program_header.p_type == PT_DYNAMIC)
            return -ENOEXEC;
        if (program_header.p_type != PT_LOAD)
            continue;
        // Whole pages, from the page the segment starts in.
        constexpr uint64_t page = 4096;
        uint64_t start = program_header.p_vaddr & ~(page - 1);
        // Widened to 64 bits before adding, so a segment near 4 GiB cannot wrap to an end below
        // its start. 0x200 bytes at 0x08048f00 span 0x08048000 to 0x0804a000 and count as 8192.
        uint64_t end
            = (uint64_t(program_header.p_vaddr) + program_header.p_memsz + page - 1) & ~(page - 1);
        total += end - start;
    }
    if (total > max_loaded_size)
        return -ENOMEM;
    if (loaded_size)
        *loaded_size = uint32_t(total);
    return 0;
}

} // namespace spawn::kernel
