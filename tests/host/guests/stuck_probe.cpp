// A guest that never ends, for the tests of what a killed test leaves
// behind. `spin`: it and its child loop without making a call. Otherwise
// (`wait`): it waits for its child, which waits in select without a limit.
// Each keeps to its loop even if no host serves its calls any more: through
// Linux they are calls that do no harm, where the end of main would lead to
// calls that fork.

#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    bool spin = argc > 1 && !strcmp(argv[1], "spin");
    int child = fork();
    if (spin) {
        for (volatile unsigned turns = 0;; turns = turns + 1) { }
    }
    if (child == 0) {
        for (;;)
            select(0, nullptr, nullptr, nullptr, nullptr);
    }
    for (;;)
        waitpid(child, nullptr, 0);
}
