// The A20 line: with it off, the PC wraps addresses at 1 MB as an 8086 did, so the
// arena, which lies above 1 MB, would alias conventional memory.
#pragma once

namespace echocube::dos {

// True when linear address 1003FFh reads what 0003FFh holds: the byte at 0000:03FF
// (the high byte of interrupt FFh's vector, which nothing calls) is changed twice,
// with interrupts off, and its alias at FFFF:040F looked at each time; then it is put
// back. Memory above 1 MB is only read, never written. Real-mode addressing only, so
// it works before flat real mode.
bool memory_wraps_at_1mb();

}  // namespace echocube::dos
