// The intro clip: 128 frames of the spinning, BigTexture-covered cube, 128 x 90 each,
// drawn into the arena before anything is shown, trimmed so that the clip slides in
// through the screen's right edge, and laid over the title scene's BackBuffer one
// frame per shown frame along the ClipPath, colour 0 transparent.
//
// Layout: frame n is the 11,520 bytes at arena offset n * 11,520 (90 rows of 128
// bytes, no gaps), so the clip fills the arena's first 1,474,560 bytes.
#pragma once

#include <cstdint>
#include <span>

#include "history/frames.hpp"
#include "platform/display.hpp"
#include "render/types.hpp"

namespace echocube::platform {
class FlatArena;
}

namespace echocube::history {

// The pre-render zeroes this many bytes from the arena's first byte (409,216 words of
// 4 bytes): more than the clip itself, so the bytes behind frame 127 are 0 as well.
inline constexpr std::uint32_t ClipClearBytes = 409216u * 4u;
inline constexpr std::uint32_t ClipBytes = ClipFrameBytes * ClipFrameCount;  // 1,474,560
inline constexpr std::int16_t ClipCameraDistance = 27900;

// Frames 0 to 62 are trimmed by the wipe; frame n keeps columns 0 to 2n + 1.
inline constexpr std::uint16_t WipedFrameCount = 63;

// The clip's turn before each of its frames.
inline constexpr render::AngleStep ClipTurn{12, 9, 6};

// Corner texture coordinates (1, 1), (255, 1), (255, 255), (1, 255): the 256 x 256
// BigTexture spread over a whole face.
void set_wide_texture_coordinates(render::Quad& quad);

// One clip frame: the angles turn by ClipTurn, the frame at frame_index * 11,520 is
// drawn with the cube centred on (64, 45), and frame_index moves on by one.
void render_clip_frame(platform::FlatArena& arena, CubeFrame& cube);

// The whole pre-render: wide texture coordinates, the arena's first ClipClearBytes
// zeroed, camera distance 27900, then 128 frames from frame_index (0 at start).
void pre_render_clip(platform::FlatArena& arena, CubeFrame& cube);

// Sets columns 2n + 2 to 127 of every row of frames n = 0 to 62 to 0; frames 63 to
// 127 keep what was drawn.
void wipe_clip(platform::FlatArena& arena);

// Lays the next clip frame (at linear address clip_frame_address) over the BackBuffer
// at ClipPath entry clip_path_index, skipping bytes of 0, and advances both. After
// the 128th call it draws nothing and changes nothing.
void overlay_clip_frame(platform::FlatArena& arena, std::uint32_t arena_base, ClipPlayback& clip,
                        platform::Screen back_buffer);

// The forms of the overlay's inner loop: one clip frame's 90 rows of 128 bytes onto
// a 320-wide image from `target` on, bytes of 0 skipped. overlay_clip_frame uses the
// fastest the target has; the tests hold the word form to the plain one.
namespace detail {

void lay_clip_frame_plain(const std::uint8_t* frame, std::uint8_t* target);
void lay_clip_frame_words(const std::uint8_t* frame, std::uint8_t* target);

}  // namespace detail

}  // namespace echocube::history
