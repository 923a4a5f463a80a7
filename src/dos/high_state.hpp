// The show's large state above 1 MB: a block of extended memory of its own, taken
// from the XMS driver beside the arena (which keeps its size, its checks and its
// messages), locked, and reached through the flat data segments as the arena is. It
// holds the ShowState (the textures and their shaded copies, the BackBuffer, the
// saved backdrop), which would otherwise take 305 KB of conventional memory, so
// that the program leaves room below 640 KB for the drivers a PC loads.
//
// The show's state has to have its address before the timeline starts (the timeline
// is given it), but the arena's checks (the processor, virtual-8086 mode, the driver,
// the arena's size) come first and must stay as they are. So the block is reserved
// before the timeline only when the driver can give both it and the arena (the
// largest free block holds both), and then nothing the arena checks sees a
// difference; otherwise nothing is taken, the arena makes its checks with their own
// messages, and if they pass, the program ends at the switch to flat mode with a
// message of its own. The block is given back when the program ends, whatever way it
// ends (an exit hook).
#pragma once

#include <cstdint>
#include <string_view>

namespace echocube::dos {

class DosBus;

// The block's size: the ShowState's, in whole KB (main.cpp checks that it holds it).
inline constexpr std::uint16_t ShowStateKb = 307;

// Reserves (allocates and locks) a block of `size_kb` KB if an XMS 2.00 driver can
// give it and still have `arena_kb` KB in one block for the arena; returns its linear
// address, or 0 when nothing was taken.
std::uint32_t reserve_high_block(std::uint16_t size_kb, std::uint16_t arena_kb);

// When no block was reserved: the start-up failure (banner, a message that says how
// much is needed, exit code 1), through the bus, after the arena's checks have passed.
[[noreturn]] void high_block_missing(DosBus& bus, std::uint16_t size_kb, std::uint16_t arena_kb);

// Unlocks and frees the block, if one is held (the exit hook does it too).
void release_high_block();
bool high_block_held();

}  // namespace echocube::dos
