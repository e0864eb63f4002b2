/*
 * Counts bytes by reading pieces of up to 4096 until the length is reached or a read yields
 * nothing.
 */
#include <Rastel/FileLength.h>
#include <unistd.h>

bool file_holds_at_least(int fd, size_t length)
{
    char buffer[4096];
    size_t seen = 0;
    while (seen < length) {
        size_t want = length - seen < sizeof(buffer) ? length - seen : sizeof(buffer);
        ssize_t got = read(fd, buffer, want);
        if (got <= 0)
            return false;
        seen += static_cast<size_t>(got);
    }
    return true;
}
