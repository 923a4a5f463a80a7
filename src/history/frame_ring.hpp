// The FrameRing: 64 window frames of 200 x 133 in the arena, slot k at byte offset
// k * 26,600, the frame drawn into slot frame_index. Each window frame is built in
// its slot (a copy of the saved backdrop, or colour 0, with the cube drawn over it)
// and reaches the CubeWindow on the Screen in one copy right after the retrace.
#pragma once

#include <cstdint>
#include <span>

#include "history/frames.hpp"
#include "platform/display.hpp"
#include "render/types.hpp"

namespace echocube::platform {
class Display;
class FlatArena;
}  // namespace echocube::platform

namespace echocube::history {

// The shown rows of a frame (render::WindowShownRows) go to the Screen in bands.
inline constexpr int BandRows = 3;
inline constexpr int BandCount = render::WindowShownRows / BandRows;             // 44
inline constexpr std::uint32_t BandBytes = BandRows * render::WindowFrameWidth;  // 600
inline constexpr std::uint32_t LastSlotOffset = FrameRingBytes - SlotBytes;      // 1,675,800

// The saved backdrop under the window: 133 rows of 200, the shape of a slot.
using WindowSaveView = std::span<const std::uint8_t, SlotBytes>;

// The slot's offset: the 16 x 16-bit product frame_index * 26,600 taken as 32 bits.
constexpr std::uint32_t slot_offset(std::uint16_t frame_index) {
    return static_cast<std::uint32_t>(frame_index) * SlotBytes;
}

// frame_index + 1, back to 0 from 64: where the next frame goes.
void advance_frame_index(FrameCursor& frames);

// The slot at frame_offset as the scanner's target (checked once for the whole slot).
render::FrameTarget frame_target(const FrameCursor& frames, platform::FlatArena& arena);

// Set frame_offset to the current slot, then all 26,600 bytes of it to 0.
void clear_frame(FrameCursor& frames, platform::FlatArena& arena);
// Set frame_offset to the current slot, then copy the whole WindowSave into it.
void fill_frame_from_backdrop(FrameCursor& frames, platform::FlatArena& arena, WindowSaveView window_save);

// Rows 0 to 131 of the frame at frame_offset into the CubeWindow; advances
// frame_index. (A presenter: show/window_frame.hpp.)
void present_window(FrameCursor& frames, platform::FlatArena& arena, platform::Display& display);

// A window frame built in its slot, before the retrace: frame_offset set to the
// current slot, the cube projected about the window centre (96, 66), the slot
// prepared (the saved backdrop, or colour 0) and the visible faces drawn into it.
void build_backdrop_frame(platform::FlatArena& arena, CubeFrame& cube, WindowSaveView window_save);
void build_lit_frame(platform::FlatArena& arena, CubeFrame& cube);

}  // namespace echocube::history
