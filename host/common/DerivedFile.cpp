#include "DerivedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace spawn {

namespace {

// Tries at a temporary name, and at taking the final name while others
// keep changing what is there.
constexpr int attempts = 8;

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::string cannot(const std::string& path, int error)
{
    return "cannot write " + path + ": " + std::strerror(error);
}

std::string refused(const std::string& path, const char* what)
{
    return "did not write " + path + ": " + what
        + " is in its place (only a regular file this user owns is replaced)";
}

enum class Place { Free, Ours, Taken };

struct InPlace {
    Place place = Place::Free;
    std::string why; // Taken
};

InPlace look(int folder, const std::string& name, const std::string& path)
{
    struct stat st { };
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? InPlace {} : InPlace { Place::Taken, cannot(path, errno) };
    if (S_ISLNK(st.st_mode))
        return { Place::Taken, refused(path, "a symbolic link") };
    if (S_ISDIR(st.st_mode))
        return { Place::Taken, refused(path, "a folder") };
    if (!S_ISREG(st.st_mode))
        return { Place::Taken, refused(path, "something other than a file") };
    if (st.st_uid != geteuid())
        return { Place::Taken, refused(path, "another user's file") };
    return { Place::Ours, {} };
}

// A name nobody else has in the folder, created there; -1 and errno if none.
int create_temporary(int folder, const std::string& name, std::string& temporary)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != sizeof random)
            random = uint64_t(getpid()) << 32 ^ uint64_t(attempt);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
        // Short enough for any folder's name limit, whatever the final name's length.
        temporary = "." + name.substr(0, 200) + suffix;
        int fd = openat(folder, temporary.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int fd, std::span<const uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Gives the written temporary file the final name, if what is there lets it.
std::optional<std::string> take_name(
    int folder, const std::string& temporary, const std::string& name, const std::string& path)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        InPlace there = look(folder, name, path);
        if (there.place == Place::Taken)
            return there.why;
        if (there.place == Place::Ours) {
            // A link swapped in since the look is replaced, never followed.
            if (renameat(folder, temporary.c_str(), folder, name.c_str()) == 0)
                return std::nullopt;
            return cannot(path, errno);
        }
        if (renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return std::nullopt;
        if (errno == EEXIST)
            continue; // something came meanwhile: look at it
        if (errno != EINVAL && errno != ENOSYS)
            return cannot(path, errno);
        // A file system that cannot refuse to replace: the name was free a
        // moment ago, and a rename still never writes through what came.
        if (renameat(folder, temporary.c_str(), folder, name.c_str()) == 0)
            return std::nullopt;
        return cannot(path, errno);
    }
    return cannot(path, EEXIST);
}

} // namespace

Expected<void> write_derived_file(const std::string& path, std::span<const uint8_t> bytes)
{
    std::size_t slash = path.rfind('/');
    std::string folder_path = slash == std::string::npos ? "."
        : slash == 0                                     ? "/"
                                                         : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return Error::because(cannot(path, EISDIR));
    // The folder is the user's (it holds the file they named); from here on
    // every name is looked up in this one folder, whatever is renamed above it.
    Descriptor folder(open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return Error::because(cannot(path, errno));
    std::string temporary;
    Descriptor file(create_temporary(folder.get(), name, temporary));
    if (file.get() < 0)
        return Error::because(cannot(path, errno));
    bool written = write_all(file.get(), bytes);
    int write_error = errno;
    if (close(file.release()) != 0 && written) {
        written = false;
        write_error = errno;
    }
    std::optional<std::string> failure;
    if (!written)
        failure = cannot(path, write_error);
    else
        failure = take_name(folder.get(), temporary, name, path);
    if (failure) {
        unlinkat(folder.get(), temporary.c_str(), 0);
        return Error::because(*failure);
    }
    return {};
}

} // namespace spawn
