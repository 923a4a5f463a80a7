/*
 * Detects address wrap at 1 MB with a single probe that restores the byte, the segment registers
 * and the interrupt flag.
 */
#include "dos/a20.hpp"

#include <cstdint>

namespace echocube::dos {

bool memory_wraps_at_1mb() {
    std::uint32_t seen;  // DL: the alias showed both changes
    // If the byte is 12h, the test values are EDh and B7h: memory holding EDh by chance fails the
    // second compare.
    asm volatile(
        "pushfw\n\t"
        "cli\n\t"
        "pushw %%fs\n\t"
        "pushw %%gs\n\t"
        "xorw %%ax, %%ax\n\t"
        "movw %%ax, %%gs\n\t"
        "movw $0xFFFF, %%ax\n\t"
        "movw %%ax, %%fs\n\t"
        "movb %%gs:0x3FF, %%cl\n\t"
        "movb %%cl, %%al\n\t"
        "notb %%al\n\t"
        "movb %%al, %%gs:0x3FF\n\t"
        "cmpb %%fs:0x40F, %%al\n\t"
        "sete %%dl\n\t"
        "xorb $0x5A, %%al\n\t"
        "movb %%al, %%gs:0x3FF\n\t"
        "cmpb %%fs:0x40F, %%al\n\t"
        "sete %%dh\n\t"
        "andb %%dh, %%dl\n\t"
        "movb %%cl, %%gs:0x3FF\n\t"
        "popw %%gs\n\t"
        "popw %%fs\n\t"
        "popfw"
        : "=d"(seen)
        :
        : "eax", "ecx", "memory", "cc");
    // Only DL holds the answer; the mask drops DH and EDX's upper half.
    return (seen & 0xFF) != 0;
}

}  // namespace echocube::dos
