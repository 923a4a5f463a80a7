// The time-delay mosaic: the CubeWindow built from 44 bands of 3 rows, band k taken
// from FrameRing slot (s + 1 + k) mod 64, where s is the slot just drawn. The top
// band shows the oldest frame in the ring (63 frames ago), the bottom band the frame
// drawn 20 frames ago; slot s itself and the 19 before it are not shown.
#pragma once

#include "history/frame_ring.hpp"

namespace echocube::history {

// The slot offset one slot on from `ring_offset`, wrapping from the last slot to 0.
constexpr std::uint32_t next_slot_offset(std::uint32_t ring_offset) {
    ring_offset += SlotBytes;
    if (ring_offset >= FrameRingBytes) ring_offset -= FrameRingBytes;
    return ring_offset;
}

// Presents the mosaic for the slot at frame_offset; advances frame_index. (A
// presenter: show/window_frame.hpp.)
void present_mosaic(FrameCursor& frames, platform::FlatArena& arena, platform::Display& display);

}  // namespace echocube::history
