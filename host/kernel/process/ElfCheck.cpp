/*
 * Judges from its headers whether a file can run as a guest program, puts a refusal into words,
 * and makes sealed in-memory copies. For a file that can still change, unchangeable_copy has to
 * come first and its descriptor be the one checked, or the verdict may not fit what is loaded.
 * Files are read with pread, so the descriptor's own position neither matters nor moves.
 */
#include "ElfCheck.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace spawn::kernel {

Expected<uint32_t> check_guest_executable(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return Error::from_errno(errno);
    if (S_ISDIR(st.st_mode))
        return Error::from_errno(EACCES);
    if (!S_ISREG(st.st_mode))
        return Error::from_errno(EACCES);

    Elf32_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header))
        return Error::from_errno(ENOEXEC);
    // The identification bytes are tested before the wider fields, which only read correctly in a
    // little-endian 32-bit header. The limit of 63 program headers also bounds the table allocated
    // below.
    bool is_i386_executable = header.e_ident[EI_MAG0] == ELFMAG0
        && header.e_ident[EI_MAG1] == ELFMAG1 && header.e_ident[EI_MAG2] == ELFMAG2
        && header.e_ident[EI_MAG3] == ELFMAG3 && header.e_ident[EI_CLASS] == ELFCLASS32
        && header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_386
        && header.e_type == ET_EXEC && header.e_phentsize == sizeof(Elf32_Phdr)
        && header.e_phnum > 0 && header.e_phnum < 64;
    if (!is_i386_executable)
        return Error::from_errno(ENOEXEC);

    std::vector<Elf32_Phdr> program_headers(header.e_phnum);
    ssize_t size = ssize_t(program_headers.size() * sizeof(Elf32_Phdr));
    // A table that runs past the end of the file gives a short read and is refused.
    if (pread(fd, program_headers.data(), size, header.e_phoff) != size)
        return Error::from_errno(ENOEXEC);
    uint64_t total = 0;
    for (auto& program_header : program_headers) {
        if (program_header.p_type == PT_INTERP || program_header.p_type == PT_DYNAMIC)
            return Error::from_errno(ENOEXEC);
        if (program_header.p_type != PT_LOAD)
            continue;
        // Whole pages, from the page the segment starts in.
        constexpr uint64_t page = 4096;
        uint64_t start = program_header.p_vaddr & ~(page - 1);
        // Added in 64 bits, so a segment near 4 GiB cannot wrap. Address 0x08048F00 with size
        // 0x200 runs from 0x08048000 to 0x0804A000: two pages for 512 bytes.
        uint64_t end
            = (uint64_t(program_header.p_vaddr) + program_header.p_memsz + page - 1) & ~(page - 1);
        // A page shared by two segments is counted for both, so the total may exceed what is
        // really mapped.
        total += end - start;
    }
    if (total > max_loaded_size)
        return Error::from_errno(ENOMEM);
    return uint32_t(total);
}

const char* why_not_guest_executable(const Error& error)
{
    switch (error.errno_number()) {
    case ENOEXEC:
        return "not a static i386 ELF executable";
    case ENOMEM:
        return "its loaded segments take more than 256 MiB";
    default:
        return strerror(error.errno_number());
    }
}

Expected<int> unchangeable_copy(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode))
        return Error::from_errno(EACCES);
    if (uint64_t(st.st_size) > max_loaded_size)
        return Error::from_errno(ENOMEM);
    int copy = memfd_create("guest executable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0)
        return Error::from_errno(errno);
    // The error number arrives by value, before close can change errno.
    auto fail = [copy](int error) {
        close(copy);
        return Error::from_errno(error);
    };
    // The file may grow while it is copied: the copy stops at the bound.
    std::vector<char> buffer(64 * 1024);
    uint64_t copied = 0;
    for (;;) {
        ssize_t n = pread(fd, buffer.data(), buffer.size(), off_t(copied));
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        copied += uint64_t(n);
        if (copied > max_loaded_size)
            return fail(ENOMEM);
        // A write may take fewer bytes than asked, so the rest is offered again.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(copy, buffer.data() + done, size_t(n - done));
            if (w < 0)
                return fail(errno);
            done += w;
        }
    }
    // Sealing has to follow the last write: from here neither length nor contents can change, and
    // no further seal can be added.
    if (fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0)
        return fail(errno);
    return copy;
}

} // namespace spawn::kernel
