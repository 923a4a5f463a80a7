// Frames kept in the arena: which frame is being drawn, where the intro clip is
// being played from, and the state a cube frame is drawn with. IntroClip frames (128 x 90, 11,520 bytes) and FrameRing
// slots (200 x 133, 26,600 bytes) both start at the arena's first byte.
#pragma once

#include <array>
#include <cstdint>

#include "render/types.hpp"

namespace echocube::history {

inline constexpr std::uint32_t ClipFrameBytes = 11520;
inline constexpr std::uint16_t ClipFrameCount = 128;
inline constexpr std::uint32_t SlotBytes = 26600;
inline constexpr std::uint16_t SlotCount = 64;
inline constexpr std::uint32_t FrameRingBytes = SlotBytes * SlotCount;  // 1,702,400

// A rectangle of a window frame: columns left to right - 1, rows top to bottom - 1,
// the columns on 4-byte boundaries (a frame's rows are written in whole words). It is
// empty when it has no column or no row.
struct WindowArea {
    std::uint8_t left = 0, top = 0, right = render::WindowFrameWidth, bottom = render::WindowFrameHeight;

    bool empty() const { return left >= right || top >= bottom; }
};
inline constexpr WindowArea WholeWindow{};
inline constexpr WindowArea NoWindowArea{0, 0, 0, 0};

struct FrameCursor {
    // The clip frame being drawn (0..127) during the pre-render, then the FrameRing
    // slot that the next window frame goes into (0..63).
    std::uint16_t frame_index = 0;
    // Byte offset from arena_base of the frame being drawn.
    std::uint32_t frame_offset = 0;

    // Window frames are the background (the saved backdrop, or colour 0) with the cube
    // over it, and from one frame to the next only the cube moves. So each slot keeps
    // where its cube lies, and the window on the Screen where the cube shown last lies:
    // a slot is prepared only where its old cube was, and a frame is presented only
    // where its cube or the last one lie. The whole window stands for "not known".
    // Where the cube of the frame being drawn lies.
    WindowArea drawn_area;
    // Where the cube of each slot's frame lies.
    std::array<WindowArea, SlotCount> slot_areas{};
    // Where the window on the Screen differs from the background.
    WindowArea shown_area;
};

struct ClipPlayback {
    // The next ClipPath entry; one more after each overlay, never reset.
    std::uint16_t clip_path_index = 0;
    // Linear address of the next clip frame to lay over the BackBuffer.
    std::uint32_t clip_frame_address = 0;
};

// The shared state that drawing one cube frame reads and writes: the frame's place
// in the arena, the pose, and the projection and scan tables.
struct CubeFrame {
    FrameCursor& frames;
    render::CubePose& pose;
    render::ScreenVertices& vertices;
    render::Quad& quad;
    render::EdgeTables& edges;
    const render::TextureBlock& textures;
};

}  // namespace echocube::history
