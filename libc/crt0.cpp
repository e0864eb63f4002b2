// The entry point: prepares the C library, runs main and ends the process.
// No static constructors or destructors run; every global is constant or zero.

#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <syscall.h>
#include <unistd.h>

// In a freestanding build main is an ordinary C++ function with this signature.
int main(int argc, char** argv);

// Status when the kernel does not hand over the arguments or the environment.
static constexpr int s_start_failure_status = 254;

extern "C" [[noreturn]] void __start_main()
{
    errno = 0;
    __stdio_init();
    __malloc_init();

    // Made directly rather than through wrappers so that errno stays untouched.
    int argc = 0;
    char** argv = nullptr;
    int status = s_start_failure_status;
    if (syscall2(
            SC_get_arguments, reinterpret_cast<unsigned>(&argc), reinterpret_cast<unsigned>(&argv))
            >= 0
        && syscall1(SC_get_environment, reinterpret_cast<unsigned>(&environ)) >= 0) {
        status = main(argc, argv);
        fflush(stdout);
        fflush(stderr);
    }
    syscall1(SC_exit, static_cast<unsigned>(status));
    ASSERT_NOT_REACHED();
}

// Nothing is read from the initial stack; the frame chain ends here and the
// stack is aligned for the calls below.
extern "C" __attribute__((naked, noreturn)) void _start()
{
    asm("xorl %ebp, %ebp\n"
        "andl $-16, %esp\n"
        "call __start_main\n"
        "hlt\n");
}
