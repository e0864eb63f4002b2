/*
 * Counts the entries of a process's fd folder in /proc, and searches its status file word by word
 * for the number after VmRSS.
 */
#include "ProcessUsage.h"

#include <dirent.h>
#include <fstream>
#include <string>

namespace test {

int open_descriptors(pid_t pid)
{
    int count = 0;
    if (DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        // Leaves out "." and "..". For the calling process itself the count includes the
        // descriptor that opendir() holds.
        while (dirent* entry = readdir(folder))
            count += entry->d_name[0] != '.';
        closedir(folder);
    }
    return count;
}

long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return -1;
}

} // namespace test
