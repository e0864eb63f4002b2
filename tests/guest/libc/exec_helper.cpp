// Started by the exec tests: reports its argument vector on stdout and ends
// with status 42 when its environment is empty, 43 otherwise.

#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    printf("argc=%d", argc);
    for (int i = 0; i < argc; ++i)
        printf(" [%s]", argv[i]);
    printf(" end=%s\n", argv[argc] ? "set" : "null");
    return environ == nullptr || environ[0] == nullptr ? 42 : 43;
}
