#include "history/mosaic.hpp"

#include "platform/arena.hpp"
#include "platform/display.hpp"

namespace echocube::history {

namespace {

constexpr std::uint32_t RowBytes = render::WindowFrameWidth;  // 200
// From one band's source to the next one's: a slot on, and a band down.
constexpr std::uint32_t BandSourceStride = SlotBytes + BandBytes;
constexpr std::uint32_t BandScreenStride = BandRows * platform::ScreenWidth;

}  // namespace

void present_mosaic(FrameCursor& frames, platform::FlatArena& arena, platform::Display& display) {
    // The bands are chosen from the slot just drawn; the advance does not move them.
    const std::uint32_t first_slot = next_slot_offset(frames.frame_offset);
    advance_frame_index(frames);
    // Band k comes from the slot k on from the first: until the ring wraps, the bands'
    // sources lie BandSourceStride apart, as their places in the window lie three
    // Screen rows apart. So the bands before the wrap, and then those after it, are
    // written as three blocks each: a band's first rows, its second rows, its third.
    // They are the same bytes in the same places as band after band.
    std::uint32_t band = 0;
    while (band < static_cast<std::uint32_t>(BandCount)) {
        std::uint32_t slot = first_slot + band * SlotBytes;
        if (slot >= FrameRingBytes) slot -= FrameRingBytes;
        const std::uint32_t slots_to_wrap = (FrameRingBytes - slot) / SlotBytes;
        const std::uint32_t bands_left = static_cast<std::uint32_t>(BandCount) - band;
        const std::uint32_t bands = bands_left < slots_to_wrap ? bands_left : slots_to_wrap;
        auto source = arena.bytes(slot + band * BandBytes, (bands - 1) * BandSourceStride + BandBytes);
        for (std::uint32_t row = 0; row < BandRows; ++row) {
            const std::uint32_t screen_row = render::WindowY + BandRows * band + row;
            display.write_screen(screen_row * platform::ScreenWidth + render::WindowX, source.data() + row * RowBytes,
                                 BandSourceStride, RowBytes, bands, BandScreenStride);
        }
        band += bands;
    }
}

}  // namespace echocube::history
