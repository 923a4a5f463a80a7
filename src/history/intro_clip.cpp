#include "history/intro_clip.hpp"

#include "assets/tables.hpp"
#include "platform/arena.hpp"
#include "platform/bytes.hpp"
#include "render/render.hpp"

#ifdef ECHOCUBE_RUNTIME_CLIP_OVERLAY
// The runtime's own overlay of one frame: what lay_clip_frame_plain does.
extern "C" void echocube_lay_clip_frame(const std::uint8_t* frame, std::uint8_t* target);
#endif

namespace echocube::history {

namespace {

constexpr int ClipWidth = render::ClipFrameWidth;    // 128
constexpr int ClipHeight = render::ClipFrameHeight;  // 90
constexpr int BackBufferWidth = platform::ScreenWidth;

std::uint32_t load_word(const std::uint8_t* bytes) {
    std::uint32_t word;
    __builtin_memcpy(&word, bytes, sizeof word);
    return word;
}

// One word of a clip frame onto the target: skipped when all four bytes are 0,
// stored whole when none is, and else blended: the frame's 0 bytes ORed with the
// target's kept bytes. The mask of nonzero bytes is exact per byte (nothing carries
// between them), unlike the quicker test for whether any byte is 0.
[[gnu::always_inline]] inline void lay_clip_word(const std::uint8_t* from, std::uint8_t* to) {
    const std::uint32_t word = load_word(from);
    if (word == 0) return;
    std::uint32_t target;
    if (((word - 0x01010101u) & ~word & 0x80808080u) == 0) {
        target = word;
    } else {
        const std::uint32_t nonzero = (((word & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | word) & 0x80808080u;
        const std::uint32_t kept = ~(nonzero | (nonzero - (nonzero >> 7)));
        target = word | (load_word(to) & kept);
    }
    __builtin_memcpy(to, &target, sizeof target);
}

}  // namespace

namespace detail {

void lay_clip_frame_plain(const std::uint8_t* frame, std::uint8_t* target) {
    for (int r = 0; r < ClipHeight; ++r) {
        const std::uint8_t* source = frame + static_cast<std::size_t>(r) * ClipWidth;
        std::uint8_t* to = target + static_cast<std::size_t>(r) * BackBufferWidth;
        for (int c = 0; c < ClipWidth; ++c) {
            if (source[c] != 0) to[c] = source[c];
        }
    }
}

// Eight bytes a step, as two words: both all 0 (most of a frame, around the cube) is
// skipped at once, else each word on its own: stored whole if it holds no 0, blended
// if it holds some (the cube's edges).
void lay_clip_frame_words(const std::uint8_t* frame, std::uint8_t* target) {
    static_assert(ClipWidth % 8 == 0);
    for (int r = 0; r < ClipHeight; ++r) {
        const std::uint8_t* source = frame + static_cast<std::size_t>(r) * ClipWidth;
        std::uint8_t* to = target + static_cast<std::size_t>(r) * BackBufferWidth;
        for (int c = 0; c < ClipWidth; c += 8) {
            if ((load_word(source + c) | load_word(source + c + 4)) == 0) continue;
            lay_clip_word(source + c, to + c);
            lay_clip_word(source + c + 4, to + c + 4);
        }
    }
}

}  // namespace detail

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
    // The fastest form the target has: the plain loop vectorises with SSE2 (every
    // x86-64); a build whose runtime has a loop of its own for it uses that (the DOS
    // build's, for the 386: src/dos/clip_overlay.cpp); elsewhere (the web) whole words
    // do far less work.
#ifdef __SSE2__
    detail::lay_clip_frame_plain(frame.data(), back_buffer.data() + position);
#elif defined(ECHOCUBE_RUNTIME_CLIP_OVERLAY)
    echocube_lay_clip_frame(frame.data(), back_buffer.data() + position);
#else
    detail::lay_clip_frame_words(frame.data(), back_buffer.data() + position);
#endif

    clip.clip_frame_address += ClipFrameBytes;
}

}  // namespace echocube::history
