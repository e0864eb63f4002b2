#pragma once

// How a probe's child ended, as the host tests read it: "name=exit N" or
// "name=signal N".

#include <stdio.h>
#include <sys/wait.h>

inline void report_child(const char* name, int child)
{
    int status = 0;
    waitpid(child, &status, 0);
    if (status & 0x7f)
        printf("%s=signal %d\n", name, status & 0x7f);
    else
        printf("%s=exit %d\n", name, (status >> 8) & 0xff);
    fflush(stdout);
}
