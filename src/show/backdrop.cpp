/*
 * Fills the BackBuffer with the repeated tile, then shows it as a frame around the cube's window
 * and keeps the piece under the window as packed rows. tile_backdrop has to run first, since
 * cut_cube_window only reads the buffer. The window's shown area on the Screen is not written, so
 * the picture already there stays.
 */
#include "show/backdrop.hpp"

#include "assets/artwork.hpp"
#include "platform/bytes.hpp"
#include "platform/display.hpp"

namespace echocube::show {

namespace {

constexpr std::size_t Row = platform::ScreenWidth;  // 320
constexpr std::size_t TileWidth = assets::BackdropTileWidth;
constexpr std::size_t TileHeight = assets::BackdropTileHeight;
constexpr std::size_t WindowWidth = render::WindowFrameWidth;                // 200
constexpr std::size_t WindowHeight = render::WindowFrameHeight;              // 133
constexpr std::size_t WindowLeft = render::WindowX;                          // 72
constexpr std::size_t WindowRight = WindowLeft + WindowWidth;                // 272
constexpr std::size_t WindowTop = render::WindowY;                           // 28
constexpr std::size_t WindowShownEnd = WindowTop + render::WindowShownRows;  // 160

// Whole tiles only: otherwise the last copy in a row would run past the row's end, and the bands
// would leave the bottom rows unfilled.
static_assert(Row % TileWidth == 0 && platform::ScreenHeight % TileHeight == 0);

}  // namespace

void tile_backdrop(BackBuffer& back_buffer) {
    // One band of tile rows across the buffer, then that band down the rest of it.
    for (std::size_t y = 0; y < TileHeight; ++y) {
        for (std::size_t x = 0; x < Row; x += TileWidth) {
            platform::copy_bytes(back_buffer.data() + y * Row + x, assets::BackdropTile.data() + y * TileWidth,
                                 TileWidth);
        }
    }
    constexpr std::size_t BandBytes = TileHeight * Row;  // 6,400
    // Band 0 is the source, so bands 1 to 9 are filled, and no copy overlaps it.
    for (std::size_t band = 1; band < platform::ScreenHeight / TileHeight; ++band) {
        platform::copy_bytes(back_buffer.data() + band * BandBytes, back_buffer.data(), BandBytes);
    }
}

void cut_cube_window(const BackBuffer& back_buffer, platform::Display& display, WindowSaveStorage& storage) {
    // Above the window; beside its shown rows, left and right; from row 160 down (the
    // window's last row, shown from the BackBuffer and never by a frame).
    constexpr std::size_t ShownRows = WindowShownEnd - WindowTop;
    display.write_screen(0, std::span(back_buffer).first(WindowTop * Row));
    display.write_screen(WindowTop * Row, back_buffer.data() + WindowTop * Row, Row, WindowLeft, ShownRows);
    // The right side is 320 - 272 = 48 bytes wide, over the same 132 rows as the left.
    display.write_screen(WindowTop * Row + WindowRight, back_buffer.data() + WindowTop * Row + WindowRight, Row,
                         Row - WindowRight, ShownRows);
    display.write_screen(WindowShownEnd * Row, std::span(back_buffer).subspan(WindowShownEnd * Row));

    auto save = window_save(storage);
    for (std::size_t r = 0; r < WindowHeight; ++r) {
        // Packs 320-byte rows into 200-byte ones: row 1 goes from offset 29 * 320 + 72 = 9,352 to
        // offset 200.
        platform::copy_bytes(save.data() + r * WindowWidth, back_buffer.data() + (WindowTop + r) * Row + WindowLeft,
                             WindowWidth);
    }
}

}  // namespace echocube::show
