#include "history/frame_ring.hpp"

#include "platform/arena.hpp"
#include "platform/bytes.hpp"
#include "platform/display.hpp"
#include "render/render.hpp"

namespace echocube::history {

namespace {

constexpr std::uint32_t RowBytes = render::WindowFrameWidth;              // 200
constexpr std::uint32_t ShownBytes = render::WindowShownRows * RowBytes;  // 26,400

// The first two steps of every window frame. The projection only computes the
// ScreenVertices and does not touch the slot, so it may come before the slot is
// prepared.
void begin_window_frame(CubeFrame& cube) {
    cube.frames.frame_offset = slot_offset(cube.frames.frame_index);
    render::project_cube(cube.pose, cube.vertices, render::WindowCentreX, render::WindowCentreY);
}

}  // namespace

// From slot 63 the sum is 64, which wraps to 0. One subtraction is enough as long as the index was
// below SlotCount.
void advance_frame_index(FrameCursor& frames) {
    auto next = static_cast<std::uint16_t>(frames.frame_index + 1);
    if (next >= SlotCount) next = static_cast<std::uint16_t>(next - SlotCount);
    frames.frame_index = next;
}

// Goes by frame_offset and not frame_index, so the offset must have been set for this frame first.
render::FrameTarget frame_target(const FrameCursor& frames, platform::FlatArena& arena) {
    return {arena.bytes(frames.frame_offset, SlotBytes).data(), render::WindowFrameWidth, render::WindowFrameHeight};
}

void clear_frame(FrameCursor& frames, platform::FlatArena& arena) {
    frames.frame_offset = slot_offset(frames.frame_index);
    auto slot = arena.bytes(frames.frame_offset, SlotBytes);
    platform::fill_bytes(slot.data(), 0, slot.size());
}

void fill_frame_from_backdrop(FrameCursor& frames, platform::FlatArena& arena, WindowSaveView window_save) {
    frames.frame_offset = slot_offset(frames.frame_index);
    auto slot = arena.bytes(frames.frame_offset, SlotBytes);
    platform::copy_bytes(slot.data(), window_save.data(), SlotBytes);
}

namespace {

// Where frame row `row` lies on the Screen: the CubeWindow's position.
constexpr std::uint32_t window_row_offset(std::uint32_t row) {
    return (render::WindowY + row) * platform::ScreenWidth + render::WindowX;
}

}  // namespace

void present_window(FrameCursor& frames, platform::FlatArena& arena, platform::Display& display) {
    // The position comes from frame_offset, set before the advance: the slot just drawn.
    // Its 44 bands lie one after another in the slot, as they do in the window: one
    // block of 132 rows.
    const std::uint32_t offset = frames.frame_offset;
    advance_frame_index(frames);
    auto shown = arena.bytes(offset, ShownBytes);
    display.write_screen(window_row_offset(0), shown.data(), RowBytes, RowBytes, render::WindowShownRows);
}

void build_backdrop_frame(platform::FlatArena& arena, CubeFrame& cube, WindowSaveView window_save) {
    begin_window_frame(cube);
    // The fill must come before the faces, as it replaces every byte of the slot, including what
    // was left from the ring's previous round.
    fill_frame_from_backdrop(cube.frames, arena, window_save);
    render::draw_faces_unlit(cube.vertices, cube.quad, cube.edges, cube.textures, frame_target(cube.frames, arena));
}

// Differs from the backdrop frame in its background and in the lit face drawing. The copy to the
// screen has no transparent colour, so the zeros around the cube replace what the window showed.
void build_lit_frame(platform::FlatArena& arena, CubeFrame& cube) {
    begin_window_frame(cube);
    clear_frame(cube.frames, arena);
    render::draw_faces_lit(cube.vertices, cube.quad, cube.edges, cube.textures, frame_target(cube.frames, arena));
}

}  // namespace echocube::history
