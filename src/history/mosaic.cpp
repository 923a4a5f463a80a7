#include "history/mosaic.hpp"

#include "platform/arena.hpp"
#include "platform/display.hpp"

namespace echocube::history {

void present_mosaic(FrameCursor& frames, platform::FlatArena& arena, platform::Display& display) {
    // The bands are chosen from the slot just drawn; the advance does not move them.
    std::uint32_t ring_offset = frames.frame_offset;
    advance_frame_index(frames);
    for (int band = 0; band < BandCount; ++band) {
        ring_offset = next_slot_offset(ring_offset);
        const std::uint32_t band_offset = static_cast<std::uint32_t>(band) * BandBytes;
        copy_band_to_window(arena.bytes(ring_offset + band_offset, BandBytes), band, display);
    }
}

}  // namespace echocube::history
