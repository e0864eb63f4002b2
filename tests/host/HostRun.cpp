/*
 * Runs the host program as a child in its own process group and gathers its output, and builds the
 * files such runs work on. A run starts with a temporary console file and two pipes, then forks,
 * and the parent drains the pipes until both close or the deadline passes. Only after waiting for
 * the child does it read the console file, so the text is complete. The temporary root lays out
 * its fixtures on construction and deletes the tree on destruction.
 */
#include "HostRun.h"
#include "ChildGroup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {

// A file that cannot be opened yields an empty string, not an error.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int listening_loopback_socket(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays zero from the initialiser, so bind picks a free one and getsockname reads
    // back which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(fd, 1) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback port to take");
    port = ntohs(address.sin_port);
    return fd;
}

HostResult run_host(
    const std::vector<std::string>& program_and_arguments, const HostRunOptions& options)
{
    std::string console_path
        = (std::filesystem::temp_directory_path() / "spawnhost-console-XXXXXX").string();
    // mkstemp replaces the Xs in place, so console_path now holds the real name; the host gets the
    // file by path, not by descriptor.
    int console_fd = mkstemp(console_path.data());
    close(console_fd);

    std::vector<std::string> arguments = { SPAWNHOST_PATH, "--root",
        options.root.empty() ? SPAWN_ROOT_DIR : options.root, "--console", console_path };
    arguments.insert(arguments.end(), options.host_arguments.begin(), options.host_arguments.end());
    arguments.insert(arguments.end(), program_and_arguments.begin(), program_and_arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, which must not change from here until the
    // exec.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original pipe ends in the child at exec, while the copies made by
    // dup2 stay open.
    if (pipe2(out_pipe, O_CLOEXEC) < 0 || pipe2(err_pipe, O_CLOEXEC) < 0)
        throw std::runtime_error("pipe");
    pid_t child = fork_in_own_group();
    if (child == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(null_fd);
        if (options.descriptor_limit > 0) {
            rlimit limit { rlim_t(options.descriptor_limit), rlim_t(options.descriptor_limit) };
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Comes after the dup2 calls, which would otherwise open the same numbers again.
        for (int fd : options.closed_descriptors)
            close(fd);
        execv(argv[0], argv.data());
        // Skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or print twice.
        _exit(127);
    }
    ChildGroup host(child);
    // While the parent keeps a write end open, its own reads would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    HostResult result;
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::milliseconds(options.timeout_ms);
    auto read_out_from = start + std::chrono::milliseconds(options.read_out_delay_ms);
    pollfd fds[2] = { { out_pipe[0], POLLIN, 0 }, { err_pipe[0], POLLIN, 0 } };
    std::string* sinks[2] = { &result.out, &result.err };
    int open_pipes = 2;
    while (open_pipes > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            host.end();
            break;
        }
        // Standard output waits while its reader is late, or until the host
        // has ended (its stderr closed) when the reader never comes.
        bool hold_out = (options.read_out_after_exit && fds[1].fd >= 0)
            || std::chrono::steady_clock::now() < read_out_from;
        int out_fd = fds[0].fd;
        // poll ignores a negative descriptor, so unread output stays in the pipe and can fill it,
        // as with a real slow reader. The number is restored right after the call.
        if (hold_out)
            fds[0].fd = -1;
        int wait_ms = int(left.count());
        // Nothing signals the end of the delay, so poll must wake to check it. With a silent
        // stderr and a 1000 ms delay, an uncapped wait could last until the deadline.
        if (hold_out && !options.read_out_after_exit)
            wait_ms = std::min(wait_ms, 50);
        int ready = poll(fds, 2, wait_ms);
        fds[0].fd = out_fd;
        if (hold_out)
            fds[0].revents = 0;
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only POLLHUP; reading it then returns 0, which is what
            // retires it below. Data still buffered comes out first.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    // Still open after a timeout or a poll error. Closing them before the wait keeps a child from
    // blocking on a full pipe nobody reads.
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    result.status = exit_code(host.wait());
    result.console = read_all(console_path);
    unlink(console_path.c_str());
    return result;
}

std::string tiny_i386_executable(uint32_t address, uint32_t file_offset, uint32_t memory_size)
{
    Elf32_Ehdr header {};
    memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_386;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf32_Ehdr);
    header.e_ehsize = sizeof(Elf32_Ehdr);
    header.e_phentsize = sizeof(Elf32_Phdr);
    header.e_phnum = 1;
    constexpr uint32_t code_offset = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
    // The code follows the two headers, 52 + 32 = 84 bytes in. With address 0x08048000 and file
    // offset 0 the entry is 0x08048054 and the segment has 88 bytes in the file. The offset must
    // not exceed 88, or the unsigned size wraps.
    header.e_entry = address + code_offset - file_offset;
    Elf32_Phdr segment {};
    segment.p_type = PT_LOAD;
    segment.p_offset = file_offset;
    segment.p_vaddr = segment.p_paddr = address;
    segment.p_filesz = code_offset + 4 - file_offset;
    segment.p_memsz = memory_size;
    segment.p_flags = PF_R | PF_W | PF_X;
    segment.p_align = 4096;
    std::string image(reinterpret_cast<const char*>(&header), sizeof header);
    image.append(reinterpret_cast<const char*>(&segment), sizeof segment);
    image.append("\xcc\xcc\xcc\xcc");
    return image;
}

TemporaryRoot::TemporaryRoot()
{
    // An array rather than a literal, because mkdtemp writes the final name into it.
    char path[] = "/tmp/spawnhost-root-XXXXXX";
    if (!mkdtemp(path))
        throw std::runtime_error("mkdtemp");
    m_path = path;
    namespace fs = std::filesystem;
    fs::create_directories(m_path + "/tests");
    fs::create_directories(m_path + "/bin");
    fs::copy_file(
        std::string(SPAWN_ROOT_DIR) + "/tests/kernel_probe", m_path + "/tests/kernel_probe");
    write_file("data.txt", "0123456789");
    fs::copy_file("/bin/true", m_path + "/host_binary");
    write_file("script.sh", "#!/bin/sh\necho escaped\n", 0755);
    // Eight steps up are more than the directory's depth, and ".." at the top stays there, so
    // Linux would resolve this to /etc.
    symlink("escape_relative", "../../../../../../../../etc");
    symlink("escape_absolute", "/etc/passwd");
    // Taken from the temporary root this is the file written above; taken by Linux it would be a
    // path in the real root.
    symlink("inside_link", "/data.txt");
    // Loaded segments past the memory budget: 1 GiB, nearly all zero-filled.
    write_file("big_image", tiny_i386_executable(0x08048000, 0, 1u << 30), 0755);
}

TemporaryRoot::~TemporaryRoot()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void TemporaryRoot::write_file(
    const std::string& relative, const std::string& content, unsigned mode) const
{
    std::string path = m_path + "/" + relative;
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes. Parent directories must already exist.
    std::ofstream(path, std::ios::binary) << content;
    std::filesystem::permissions(path, std::filesystem::perms(mode));
}

void TemporaryRoot::symlink(const std::string& relative, const std::string& target) const
{
    std::filesystem::create_symlink(target, m_path + "/" + relative);
}

} // namespace test
