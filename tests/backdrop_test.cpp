// The tiled backdrop and the cut of the CubeWindow.
#include "show/backdrop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "assets/artwork.hpp"
#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/platform.hpp"
#include "show/show_state.hpp"

namespace echocube {
namespace {

constexpr std::size_t Row = 320;

std::uint8_t tile_at(std::size_t x, std::size_t y) { return assets::BackdropTile[(y % 20) * 32 + x % 32]; }

TEST(TileBackdrop, RepeatsTheTileTenTimesAcrossAndDown) {
    auto back_buffer = std::make_unique<show::BackBuffer>();
    back_buffer->fill(0);
    show::tile_backdrop(*back_buffer);
    for (std::size_t y = 0; y < 200; ++y) {
        for (std::size_t x = 0; x < Row; ++x) {
            ASSERT_EQ((*back_buffer)[y * Row + x], tile_at(x, y)) << "x " << x << " y " << y;
        }
    }
    // Rows 0, 20, ..., 180 alike, and columns 0, 32, ..., 288.
    for (std::size_t y = 20; y < 200; y += 20) {
        EXPECT_TRUE(std::equal(back_buffer->begin(), back_buffer->begin() + Row, back_buffer->begin() + y * Row));
    }
    for (std::size_t x = 32; x < Row; x += 32) {
        for (std::size_t y = 0; y < 200; ++y) ASSERT_EQ((*back_buffer)[y * Row + x], (*back_buffer)[y * Row]);
    }
}

struct CutCubeWindowTest : ::testing::Test {
    host::HeadlessHost host;
    machine::Pc pc{machine::Profile{}, host};
    platform::Platform platform{pc};
    std::unique_ptr<show::ShowState> state = std::make_unique<show::ShowState>();

    void SetUp() override { platform.display.set_video_mode(0x13); }
};

TEST_F(CutCubeWindowTest, PaintsAroundTheShownRowsAndSavesTheWholeWindow) {
    // The previous picture: a value no tile pixel has (tiles use colours 1 to 10).
    auto screen = platform.display.screen();
    std::fill(screen.begin(), screen.end(), 0xC7);
    show::tile_backdrop(state->back_buffer);
    show::cut_cube_window(state->back_buffer, platform.display, state->window_save_storage);

    for (std::size_t y = 0; y < 200; ++y) {
        for (std::size_t x = 0; x < Row; ++x) {
            const bool shown_rows = y >= 28 && y <= 159 && x >= 72 && x <= 271;
            const std::uint8_t expected = shown_rows ? 0xC7 : state->back_buffer[y * Row + x];
            ASSERT_EQ(screen[y * Row + x], expected) << "x " << x << " y " << y;
        }
    }
    // Row 160, the window's last row, shows the backdrop right across.
    EXPECT_TRUE(
        std::equal(screen.begin() + 160 * Row, screen.begin() + 161 * Row, state->back_buffer.begin() + 160 * Row));

    auto save = show::window_save(state->window_save_storage);
    for (std::size_t r = 0; r < 133; ++r) {
        for (std::size_t c = 0; c < 200; ++c) {
            ASSERT_EQ(save[r * 200 + c], state->back_buffer[(28 + r) * Row + 72 + c]) << "r " << r << " c " << c;
        }
    }
    // Row 0 starts at tile row 8, tile column 8; row 132 is tile row 0.
    for (std::size_t c = 0; c < 200; ++c) {
        EXPECT_EQ(save[c], assets::BackdropTile[8 * 32 + (8 + c) % 32]);
        EXPECT_EQ(save[132 * 200 + c], assets::BackdropTile[(8 + c) % 32]);
    }
    // WindowSave lies at the start of the storage; the logo's leftover bytes behind it stay.
    EXPECT_TRUE(std::all_of(state->window_save_storage.begin() + show::WindowSaveBytes,
                            state->window_save_storage.end(), [](std::uint8_t b) { return b == 255; }));
}

}  // namespace
}  // namespace echocube
