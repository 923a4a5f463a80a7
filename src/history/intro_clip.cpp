#include "history/intro_clip.hpp"

#include "assets/tables.hpp"
#include "platform/arena.hpp"
#include "platform/bytes.hpp"
#include "render/render.hpp"

namespace echocube::history {

namespace {

constexpr int ClipWidth = render::ClipFrameWidth;    // 128
constexpr int ClipHeight = render::ClipFrameHeight;  // 90
constexpr int BackBufferWidth = platform::ScreenWidth;

}  // namespace

void set_wide_texture_coordinates(render::Quad& quad) {
    quad.tex_u[1] = 255;
    quad.tex_u[2] = 255;
    quad.tex_v[2] = 255;
    quad.tex_v[3] = 255;
}

void render_clip_frame(platform::FlatArena& arena, CubeFrame& cube) {
    FrameCursor& frames = cube.frames;
    render::turn(cube.pose, ClipTurn);

    // The 16-by-16-bit product, kept as 32 bits.
    frames.frame_offset = static_cast<std::uint32_t>(frames.frame_index) * ClipFrameBytes;

    render::project_cube(cube.pose, cube.vertices, render::ClipCentreX, render::ClipCentreY);

    const std::span<std::uint8_t> frame = arena.bytes(frames.frame_offset, ClipFrameBytes);
    render::draw_faces_unlit(cube.vertices, cube.quad, cube.edges, cube.textures,
                             render::FrameTarget{frame.data(), ClipWidth, ClipHeight});

    frames.frame_index = static_cast<std::uint16_t>(frames.frame_index + 1);
}

void pre_render_clip(platform::FlatArena& arena, CubeFrame& cube) {
    set_wide_texture_coordinates(cube.quad);

    // The clip is drawn onto zeros: colour 0 is its transparent colour.
    const std::span<std::uint8_t> cleared = arena.bytes(0, ClipClearBytes);
    platform::fill_bytes(cleared.data(), 0, cleared.size());

    cube.pose.camera_distance = ClipCameraDistance;
    for (std::uint16_t frames_left = ClipFrameCount; frames_left != 0; --frames_left) {
        render_clip_frame(arena, cube);
    }
}

void wipe_clip(platform::FlatArena& arena) {
    for (std::uint32_t n = 0; n < WipedFrameCount; ++n) {
        const std::span<std::uint8_t> frame = arena.bytes(n * ClipFrameBytes, ClipFrameBytes);
        const std::size_t kept = 2 * n + 2;
        for (int r = 0; r < ClipHeight; ++r) {
            std::uint8_t* row = frame.data() + static_cast<std::size_t>(r) * ClipWidth;
            platform::fill_bytes(row + kept, 0, ClipWidth - kept);
        }
    }
}

void overlay_clip_frame(platform::FlatArena& arena, std::uint32_t arena_base, ClipPlayback& clip,
                        platform::Screen back_buffer) {
    if (clip.clip_path_index >= ClipFrameCount) return;

    const std::size_t position = assets::ClipPath[clip.clip_path_index];
    clip.clip_path_index = static_cast<std::uint16_t>(clip.clip_path_index + 1);

    const std::span<const std::uint8_t> frame = arena.bytes(clip.clip_frame_address - arena_base, ClipFrameBytes);
    for (int r = 0; r < ClipHeight; ++r) {
        const std::uint8_t* source = frame.data() + static_cast<std::size_t>(r) * ClipWidth;
        std::uint8_t* target = back_buffer.data() + position + static_cast<std::size_t>(r) * BackBufferWidth;
        for (int c = 0; c < ClipWidth; ++c) {
            if (source[c] != 0) target[c] = source[c];
        }
    }

    clip.clip_frame_address += ClipFrameBytes;
}

}  // namespace echocube::history
