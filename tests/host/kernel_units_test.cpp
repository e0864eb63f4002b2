// The kernel's pieces that need no guest: error translation, paths, the
// executable check, the descriptor table and guest memory access.

#include "kernel/ElfCheck.h"
#include "kernel/GuestMemory.h"
#include "kernel/OpenFile.h"
#include "kernel/RootFs.h"
#include "kernel/SystemErrors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace spawn::kernel;

TEST(SystemErrors, LinuxErrorsTranslateThroughTheirPosixMeaning)
{
    struct {
        int linux_errno;
        int system_code;
    } cases[] = {
        { 0, 0 },
        { EPERM, 1 },
        { ENOENT, 2 },
        { EINTR, 4 },
        { ENOEXEC, 8 },
        { EBADF, 9 },
        { ECHILD, 10 },
        { EAGAIN, 11 },
        { ENOMEM, 12 },
        { EACCES, 13 },
        { EFAULT, 14 },
        { EEXIST, 17 },
        { ENOTDIR, 20 },
        { EISDIR, 21 },
        { EINVAL, 22 },
        { EMFILE, 24 },
        { ENOTTY, 25 },
        { ESPIPE, 29 },
        { EPIPE, 32 },
        { ERANGE, 33 },
        { ENAMETOOLONG, 34 },
        { ELOOP, 35 },
        { EOVERFLOW, 36 },
        { ENOTSUP, 37 },
        { ENOSYS, 38 },
        { EAFNOSUPPORT, 40 },
        { ENOTEMPTY, 44 },
        // No row of their own: the nearest meaning.
        { EDQUOT, 28 },
        { ENOBUFS, 12 },
        { ECONNRESET, 32 },
        { EHOSTUNREACH, 5 },
    };
    for (auto& c : cases)
        EXPECT_EQ(system_error_from_linux(c.linux_errno), c.system_code) << strerror(c.linux_errno);
    EXPECT_STREQ(system_error_text(9), "Bad fd number");
    EXPECT_STREQ(system_error_text(43), "Bad backing store ID");
    EXPECT_STREQ(system_error_text(45), "Unknown error");
}

TEST(RootFs, GuestPathsNormalizeLexically)
{
    struct {
        const char* path;
        const char* normalized;
    } cases[] = {
        { "/dev/gui_events", "/dev/gui_events" },
        { "/dev/./gui_events", "/dev/gui_events" },
        { "//dev//gui_events/", "/dev/gui_events" },
        { "/../../dev/gui_events", "/dev/gui_events" },
        { "dev/x/../gui_events", "/dev/gui_events" },
        { "", "/" },
        { "/..", "/" },
    };
    for (auto& c : cases)
        EXPECT_EQ(normalize_guest_path(c.path), c.normalized) << c.path;
}

TEST(ElfCheck, OnlyStaticI386ExecutablesPass)
{
    auto check = [](const char* path) {
        int fd = open(path, O_RDONLY);
        int result = check_guest_executable(fd);
        close(fd);
        return result;
    };
    EXPECT_EQ(check(SPAWN_ROOT_DIR "/tests/kernel_probe"), 0);
    EXPECT_EQ(check("/bin/true"), -ENOEXEC); // a host program
    EXPECT_EQ(check(SPAWN_ROOT_DIR "/../CMakeCache.txt"), -ENOEXEC); // text
    EXPECT_EQ(check(SPAWN_ROOT_DIR "/bin"), -EACCES); // a folder

    // A 32-bit executable that wants a dynamic loader is not one of ours.
    char path[] = "/tmp/spawnhost-elf-XXXXXX";
    int fd = mkstemp(path);
    int source = open(SPAWN_ROOT_DIR "/tests/kernel_probe", O_RDONLY);
    char header[52 + 32];
    ASSERT_EQ(pread(source, header, sizeof header, 0), ssize_t(sizeof header));
    close(source);
    uint32_t program_header_offset = 52;
    memcpy(header + 28, &program_header_offset, 4);
    uint16_t one = 1;
    memcpy(header + 44, &one, 2);
    uint32_t interpreter = 3; // PT_INTERP
    memcpy(header + 52, &interpreter, 4);
    ASSERT_EQ(write(fd, header, sizeof header), ssize_t(sizeof header));
    EXPECT_EQ(check_guest_executable(fd), -ENOEXEC);
    close(fd);
    unlink(path);
}

TEST(FileTable, LowestFreeDescriptorUpToSixtyFour)
{
    FileTable table;
    auto file
        = [] { return std::make_shared<OpenFile>(OpenFile::Kind::GuiEvents, -1, "x", O_RDONLY); };
    for (int fd = 0; fd < FileTable::max_descriptors; ++fd)
        ASSERT_EQ(table.install(file(), fd % 2 == 0), fd);
    EXPECT_EQ(table.install(file(), false), -1);
    EXPECT_TRUE(table.close(5));
    EXPECT_FALSE(table.close(5));
    EXPECT_FALSE(table.close(64));
    EXPECT_FALSE(table.close(-1));
    EXPECT_EQ(table.install(file(), false), 5);
    table.close_on_exec();
    EXPECT_EQ(table.get(0), nullptr);
    EXPECT_NE(table.get(1), nullptr);
    EXPECT_NE(table.get(5), nullptr);
}

TEST(GuestMemory, ReadsAndWritesAStoppedProcessAndRefusesBadAddresses)
{
    // A child with a known page, stopped so its memory holds still.
    // Below 4 GiB, where guest addresses reach.
    auto* page = static_cast<char*>(mmap(
        nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    munmap(page + 4096, 4096); // the second page is a hole
    strcpy(page + 4096 - 6, "hello");
    pid_t child = fork();
    if (child == 0) {
        raise(SIGSTOP);
        _exit(0);
    }
    int status;
    waitpid(child, &status, WUNTRACED);
    GuestMemory memory(child);
    auto address = GuestAddress(uintptr_t(page));
    EXPECT_EQ(memory.read_string(address + 4096 - 6, 100), "hello"); // ends right before the hole
    EXPECT_EQ(memory.read_string(address + 4096 - 6, 3), std::nullopt); // longer than allowed
    EXPECT_TRUE(memory.write_value<uint32_t>(address, 42));
    EXPECT_EQ(memory.read_value<uint32_t>(address), 42u);
    EXPECT_FALSE(memory.write_value<uint32_t>(address + 4094, 42)); // reaches into the hole
    EXPECT_EQ(memory.read_value<uint32_t>(0), std::nullopt);
    EXPECT_EQ(memory.read_string(0xfffffffe, 10), std::nullopt);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}
