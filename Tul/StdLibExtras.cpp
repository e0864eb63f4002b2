#include <Tul/StdLibExtras.h>
#include <assert.h>
#include <stdint.h>
#include <string.h>

extern "C" void* mmx_memcpy(void* dest, const void* src, size_t len)
{
    ASSERT(len >= 1024);
    // The large-block copy: 64 bytes per step through the eight MMX registers.
    auto* to = static_cast<uint8_t*>(dest);
    auto* from = static_cast<const uint8_t*>(src);

    // Align the destination to 8 bytes so that every store is aligned.
    if (size_t misalignment = reinterpret_cast<uintptr_t>(to) & 7) {
        size_t head = 8 - misalignment;
        for (size_t i = 0; i < head; ++i)
            to[i] = from[i];
        to += head;
        from += head;
        len -= head;
    }

    for (size_t blocks = len / 64; blocks > 0; --blocks) {
        asm volatile("movq 0(%0), %%mm0\n"
                     "movq 8(%0), %%mm1\n"
                     "movq 16(%0), %%mm2\n"
                     "movq 24(%0), %%mm3\n"
                     "movq 32(%0), %%mm4\n"
                     "movq 40(%0), %%mm5\n"
                     "movq 48(%0), %%mm6\n"
                     "movq 56(%0), %%mm7\n"
                     "movq %%mm0, 0(%1)\n"
                     "movq %%mm1, 8(%1)\n"
                     "movq %%mm2, 16(%1)\n"
                     "movq %%mm3, 24(%1)\n"
                     "movq %%mm4, 32(%1)\n"
                     "movq %%mm5, 40(%1)\n"
                     "movq %%mm6, 48(%1)\n"
                     "movq %%mm7, 56(%1)\n"
                     :
                     : "r"(from), "r"(to)
                     : "memory", "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7");
        from += 64;
        to += 64;
    }
    // Hand the registers back to the floating-point unit.
    asm volatile("emms" ::: "memory");

    memcpy(to, from, len % 64);
    return dest;
}
