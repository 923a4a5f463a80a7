#include "history/frame_ring.hpp"

#include "platform/arena.hpp"
#include "platform/bytes.hpp"
#include "platform/display.hpp"
#include "render/render.hpp"

namespace echocube::history {

namespace {

constexpr std::uint32_t RowBytes = render::WindowFrameWidth;  // 200

// The first steps of every window frame. The projection only computes the
// ScreenVertices and does not touch the slot, so it may come before the slot is
// prepared.
void begin_window_frame(CubeFrame& cube) {
    cube.frames.frame_offset = slot_offset(cube.frames.frame_index);
    render::project_cube(cube.pose, cube.vertices, render::WindowCentreX, render::WindowCentreY);
    cube.frames.drawn_area = cube_area(cube.vertices);
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The smallest area that holds both.
WindowArea area_union(const WindowArea& a, const WindowArea& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    auto low = [](std::uint8_t x, std::uint8_t y) { return x < y ? x : y; };
    auto high = [](std::uint8_t x, std::uint8_t y) { return x > y ? x : y; };
    return {low(a.left, b.left), low(a.top, b.top), high(a.right, b.right), high(a.bottom, b.bottom)};
}

// The slot's bytes in `area` from `fill` (the WindowSave, or null for colour 0). An
// area wider than half the frame is done as whole rows, in one block: beside a row's
// own bytes, each row done alone costs a call and its loop.
void restore_area(std::uint8_t* slot, const std::uint8_t* fill, const WindowArea& area) {
    if (area.empty()) return;
    const std::uint32_t rows = area.bottom - area.top;
    std::uint32_t first = area.top * RowBytes + area.left;
    std::uint32_t width = area.right - area.left;
    std::uint32_t blocks = rows;
    if (2 * width > RowBytes) {
        first = area.top * RowBytes;
        width = rows * RowBytes;
        blocks = 1;
    }
    for (std::uint32_t block = 0; block < blocks; ++block) {
        const std::uint32_t at = first + block * RowBytes;
        if (fill == nullptr) {
            platform::fill_bytes(slot + at, 0, width);
        } else {
            platform::copy_bytes(slot + at, fill + at, width);
        }
    }
}

// The current slot prepared: `fill` (or colour 0) where its last cube was.
void prepare_slot(FrameCursor& frames, platform::FlatArena& arena, const std::uint8_t* fill) {
    frames.frame_offset = slot_offset(frames.frame_index);
    auto slot = arena.bytes(frames.frame_offset, SlotBytes);
    WindowArea& area = frames.slot_areas[frames.frame_index];
    restore_area(slot.data(), fill, area);
    area = frames.drawn_area;
}

}  // namespace

void begin_window_frames(FrameCursor& frames, bool window_shows_background) {
    frames.slot_areas.fill(WholeWindow);
    frames.drawn_area = WholeWindow;
    frames.shown_area = window_shows_background ? NoWindowArea : WholeWindow;
}

WindowArea cube_area(const render::ScreenVertices& vertices) {
    int left = vertices.screen_x[0], right = left, top = vertices.screen_y[0], bottom = top;
    for (std::size_t k = 1; k < vertices.screen_x.size(); ++k) {
        left = vertices.screen_x[k] < left ? vertices.screen_x[k] : left;
        right = vertices.screen_x[k] > right ? vertices.screen_x[k] : right;
        top = vertices.screen_y[k] < top ? vertices.screen_y[k] : top;
        bottom = vertices.screen_y[k] > bottom ? vertices.screen_y[k] : bottom;
    }
    // The scanner draws columns and rows from the least corner up to the greatest
    // (not including it); one more of each is kept for good measure.
    const int area_left = clamp(left, 0, render::WindowFrameWidth) & ~3;
    const int area_right = (clamp(right + 1, 0, render::WindowFrameWidth) + 3) & ~3;
    const int area_top = clamp(top, 0, render::WindowFrameHeight);
    const int area_bottom = clamp(bottom + 1, 0, render::WindowFrameHeight);
    if (area_left >= area_right || area_top >= area_bottom) return NoWindowArea;
    return {static_cast<std::uint8_t>(area_left), static_cast<std::uint8_t>(area_top),
            static_cast<std::uint8_t>(area_right), static_cast<std::uint8_t>(area_bottom)};
}

void advance_frame_index(FrameCursor& frames) {
    auto next = static_cast<std::uint16_t>(frames.frame_index + 1);
    if (next >= SlotCount) next = static_cast<std::uint16_t>(next - SlotCount);
    frames.frame_index = next;
}

render::FrameTarget frame_target(const FrameCursor& frames, platform::FlatArena& arena) {
    return {arena.bytes(frames.frame_offset, SlotBytes).data(), render::WindowFrameWidth, render::WindowFrameHeight};
}

void clear_frame(FrameCursor& frames, platform::FlatArena& arena) { prepare_slot(frames, arena, nullptr); }

void fill_frame_from_backdrop(FrameCursor& frames, platform::FlatArena& arena, WindowSaveView window_save) {
    prepare_slot(frames, arena, window_save.data());
}

namespace {

// Where frame row `row` lies on the Screen: the CubeWindow's position.
constexpr std::uint32_t window_row_offset(std::uint32_t row) {
    return (render::WindowY + row) * platform::ScreenWidth + render::WindowX;
}

}  // namespace

void present_window(FrameCursor& frames, platform::FlatArena& arena, platform::Display& display) {
    // The position comes from frame_offset, set before the advance: the slot just drawn.
    // Outside its cube's area and the last one's, the window already shows its
    // background; inside, its rows go as one block (the slot's rows lie one after
    // another, as the window's do on the Screen).
    const std::uint32_t offset = frames.frame_offset;
    advance_frame_index(frames);
    const WindowArea area = area_union(frames.shown_area, frames.drawn_area);
    frames.shown_area = frames.drawn_area;
    const int bottom = area.bottom < render::WindowShownRows ? area.bottom : render::WindowShownRows;
    if (area.empty() || bottom <= area.top) return;
    const std::uint32_t first = area.top * RowBytes + area.left;
    const std::uint32_t width = area.right - area.left;
    const auto rows = static_cast<std::uint32_t>(bottom - area.top);
    auto shown = arena.bytes(offset + first, (rows - 1) * RowBytes + width);
    display.write_screen(window_row_offset(area.top) + area.left, shown.data(), RowBytes, width, rows);
}

void build_backdrop_frame(platform::FlatArena& arena, CubeFrame& cube, WindowSaveView window_save) {
    begin_window_frame(cube);
    fill_frame_from_backdrop(cube.frames, arena, window_save);
    render::draw_faces_unlit(cube.vertices, cube.quad, cube.edges, cube.textures, frame_target(cube.frames, arena));
}

void build_lit_frame(platform::FlatArena& arena, CubeFrame& cube) {
    begin_window_frame(cube);
    clear_frame(cube.frames, arena);
    render::draw_faces_lit(cube.vertices, cube.quad, cube.edges, cube.textures, frame_target(cube.frames, arena));
}

}  // namespace echocube::history
