// The FrameRing: slot addressing, the two slot preparations, the plain presenter, one
// whole window frame, and the cube's areas (a slot prepared and a frame presented only
// where a cube is or was), on a started machine with the show's arena.
#include "history/frame_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "show/backdrop.hpp"
#include "show/show_state.hpp"
#include "show/window_frame.hpp"
#include "started_show.hpp"

namespace echocube {
namespace {

// Bytes in one screen row, one byte a pixel. Rows in a slot are 200 bytes, so the two strides must
// not be mixed.
constexpr std::size_t Row = 320;

// The ring lies at the start of the show's arena, and slot k begins k * SlotBytes into it. A slot
// is 133 rows of 200 bytes, 26600 in all, of which the window shows the first 132 rows.
struct FrameRingTest : ::testing::Test, echocube::testing::StartedShow {
    std::span<std::uint8_t> ring() { return platform.arena.bytes(0, history::FrameRingBytes); }
    std::span<std::uint8_t> slot(std::uint32_t k) {
        return platform.arena.bytes(k * history::SlotBytes, history::SlotBytes);
    }
    // Every ring byte a value of its own position, so that a stray write shows.
    void fill_ring_with_pattern() {
        auto bytes = ring();
        // i * 7 alone repeats every 256 bytes. The i / 251 term shifts each repeat, so bytes
        // copied from 256 places away do not match either.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    // A slot whose rows and columns can be told apart (values 1 to 200); row 132 all 0xEE.
    void fill_slot_with_rows(std::uint32_t k) {
        // The values stay between 1 and 200, so 0xEE (238) can come from row 132 alone. A step of
        // one row changes the value by 3 and a step of one column by 1, which exposes a shifted
        // copy.
        auto bytes = slot(k);
        for (std::size_t r = 0; r < 133; ++r)
            for (std::size_t c = 0; c < 200; ++c)
                bytes[r * 200 + c] = r == 132 ? 0xEE : static_cast<std::uint8_t>((r * 3 + c) % 200 + 1);
    }
    history::CubeFrame cube() {
        // The drawing calls work on the state's own members through this frame: the tests read the
        // new index, the offset and the reduced angle back from `state` afterwards.
        return {state->frames, state->pose, state->vertices, state->quad, state->edges, state->textures};
    }
};

TEST_F(FrameRingTest, SlotOffsetsAndTheIndexAdvanceWrapAtSixtyFour) {
    struct Case {
        std::uint16_t index;
        std::uint32_t offset;
        std::uint16_t next;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{1, 26600, 2}, Case{62, 1649200, 63}, Case{63, 1675800, 0}}) {
        EXPECT_EQ(history::slot_offset(c.index), c.offset);
        history::FrameCursor frames = echocube::testing::at_slot(c.index, 0);
        history::advance_frame_index(frames);
        EXPECT_EQ(frames.frame_index, c.next);
    }
}

TEST_F(FrameRingTest, SlotPreparationsChangeOnlyTheCurrentSlot) {
    std::vector<std::uint8_t> save(history::SlotBytes);
    for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<std::uint8_t>(1 + i % 10);
    const history::WindowSaveView window_save(save.data(), history::SlotBytes);

    for (std::uint16_t index : {std::uint16_t{0}, std::uint16_t{5}, std::uint16_t{63}}) {
        for (bool from_backdrop : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "slot " << index << (from_backdrop ? " backdrop" : " clear"));
            fill_ring_with_pattern();
            const std::vector<std::uint8_t> before(ring().begin(), ring().end());
            state->frames = echocube::testing::at_slot(index, 12345);
            if (from_backdrop) {
                history::fill_frame_from_backdrop(state->frames, platform.arena, window_save);
            } else {
                history::clear_frame(state->frames, platform.arena);
            }
            const std::uint32_t first = index * history::SlotBytes;
            EXPECT_EQ(state->frames.frame_offset, first);
            EXPECT_EQ(state->frames.frame_index, index);
            auto after = ring();
            EXPECT_TRUE(std::equal(after.begin(), after.begin() + first, before.begin()));
            EXPECT_TRUE(std::equal(after.begin() + first + history::SlotBytes, after.end(),
                                   before.begin() + first + history::SlotBytes));
            auto bytes = slot(index);
            if (from_backdrop) {
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), save.begin()));
            } else {
                EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
            }
        }
    }
}

TEST_F(FrameRingTest, PresentWindowShowsRowsZeroTo131OfTheSlotAtFrameOffset) {
    auto screen = platform.display.screen();
    std::fill(screen.begin(), screen.end(), 0x55);
    fill_slot_with_rows(63);
    state->frames = echocube::testing::at_slot(63, history::slot_offset(63));

    history::present_window(state->frames, platform.arena, platform.display);

    EXPECT_EQ(state->frames.frame_index, 0);
    EXPECT_EQ(state->frames.frame_offset, 1675800u);
    auto bytes = slot(63);
    for (std::size_t y = 0; y < 200; ++y) {
        for (std::size_t x = 0; x < Row; ++x) {
            const bool inside = y >= 28 && y < 160 && x >= 72 && x < 272;
            const std::uint8_t expected = inside ? bytes[(y - 28) * 200 + (x - 72)] : 0x55;
            ASSERT_EQ(screen[y * Row + x], expected) << "x " << x << " y " << y;
        }
    }
    // Row 132 (all 0xEE) reached nothing: screen row 160 is untouched.
    EXPECT_TRUE(std::none_of(screen.begin(), screen.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

TEST_F(FrameRingTest, ABackdropFrameWithoutTheCubeShowsExactlyTheSurroundingBackdrop) {
    show::tile_backdrop(state->back_buffer);
    show::cut_cube_window(state->back_buffer, platform.display, state->window_save_storage);
    state->frames = echocube::testing::at_slot(17, 0);
    history::fill_frame_from_backdrop(state->frames, platform.arena, show::window_save(state->window_save_storage));
    history::present_window(state->frames, platform.arena, platform.display);

    auto screen = platform.display.screen();
    EXPECT_TRUE(std::equal(screen.begin(), screen.end(), state->back_buffer.begin()));
}

TEST_F(FrameRingTest, OneBackdropFrameDrawsTheCubeInItsSlotAndPresentsItAfterOneRetrace) {
    show::tile_backdrop(state->back_buffer);
    show::cut_cube_window(state->back_buffer, platform.display, state->window_save_storage);
    state->pose.camera_distance = 18620;
    state->pose.angle_x = 1024 + 100;  // reduced by the projection and stored back
    state->frames = echocube::testing::at_slot(63, 0);
    const std::uint32_t refreshes = host.refresh_count();
    auto frame = cube();

    show::window_frame_on_backdrop(platform, frame, show::window_save(state->window_save_storage));

    EXPECT_EQ(host.refresh_count(), refreshes + 1);
    EXPECT_EQ(state->pose.angle_x, 100);
    EXPECT_EQ(state->frames.frame_index, 0);
    EXPECT_EQ(state->frames.frame_offset, 1675800u);
    // The slot holds the backdrop with BigTexture colours (11 to 222) where the cube is.
    auto bytes = slot(63);
    auto save = show::window_save(state->window_save_storage);
    std::size_t cube_pixels = 0;
    for (std::size_t i = 0; i < history::SlotBytes; ++i) {
        if (bytes[i] != save[i]) {
            ++cube_pixels;
            ASSERT_GE(bytes[i], 11);
            ASSERT_LE(bytes[i], 222);
        }
    }
    EXPECT_GT(cube_pixels, 2000u);
    // The window shows the slot; the rest of the screen is still the backdrop.
    auto screen = platform.display.screen();
    for (std::size_t y = 0; y < 200; ++y) {
        for (std::size_t x = 0; x < Row; ++x) {
            const bool inside = y >= 28 && y < 160 && x >= 72 && x < 272;
            const std::uint8_t expected = inside ? bytes[(y - 28) * 200 + (x - 72)] : state->back_buffer[y * Row + x];
            ASSERT_EQ(screen[y * Row + x], expected) << "x " << x << " y " << y;
        }
    }
}

TEST_F(FrameRingTest, OneLitFrameDrawsOnColourZeroInItsSlot) {
    state->pose.camera_distance = 22204;
    fill_ring_with_pattern();
    state->frames = echocube::testing::at_slot(5, 0);
    auto frame = cube();

    show::window_frame_lit(platform, frame, history::present_window);

    EXPECT_EQ(state->frames.frame_index, 6);
    EXPECT_EQ(state->frames.frame_offset, 5u * 26600u);
    auto bytes = slot(5);
    const auto background = std::count(bytes.begin(), bytes.end(), std::uint8_t{0});
    EXPECT_GT(background, 10000);
    EXPECT_LT(background, static_cast<long>(history::SlotBytes) - 2000);
}

TEST(CubeArea, CornersGiveTheirColumnsOnWordBoundariesAndTheirRowsWithinTheFrame) {
    struct Case {
        std::int16_t left, right, top, bottom;  // the corners' least and greatest x and y
        history::WindowArea area;
    };
    const Case cases[] = {
        {50, 150, 20, 110, {48, 20, 152, 111}},      // inside: columns rounded out, one more of each
        {-30, 60, -5, 40, {0, 0, 64, 41}},           // over the top left corner
        {180, 400, 120, 300, {180, 120, 200, 133}},  // over the bottom right corner
        {-400, -1, 10, 20, history::NoWindowArea},   // left of the frame
        {10, 20, 133, 180, history::NoWindowArea},   // below it
        {-2000, 2000, -2000, 2000, history::WholeWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << ".." << c.right << " x " << c.top << ".." << c.bottom);
        render::ScreenVertices vertices;
        for (std::size_t k = 0; k < 8; ++k) {
            vertices.screen_x[k] = k % 2 == 0 ? c.left : c.right;
            vertices.screen_y[k] = k % 4 < 2 ? c.top : c.bottom;
        }
        const history::WindowArea area = history::cube_area(vertices);
        EXPECT_EQ(area.empty(), c.area.empty());
        if (!c.area.empty()) {
            EXPECT_EQ(area.left, c.area.left);
            EXPECT_EQ(area.top, c.area.top);
            EXPECT_EQ(area.right, c.area.right);
            EXPECT_EQ(area.bottom, c.area.bottom);
        }
    }
}

// Everything a frame draws lies inside its cube's area, over the poses of all the
// window phases (the camera from 28,000 down to 18,000, every sort of turn).
TEST_F(FrameRingTest, EveryPixelOfACubeFrameLiesInItsArea) {
    std::vector<std::uint8_t> marker(history::SlotBytes, 0xFF);  // no texture has 255
    const history::WindowSaveView window_save(marker.data(), history::SlotBytes);
    auto frame = cube();
    int frames_drawn = 0;
    for (std::int16_t distance : {std::int16_t{27900}, std::int16_t{23000}, std::int16_t{18100}}) {
        state->pose = {0, 512, 0, distance};
        for (int k = 0; k < 300; ++k) {
            render::turn(state->pose, {7, 11, 5});
            state->frames = echocube::testing::at_slot(3, 0);
            history::build_backdrop_frame(platform.arena, frame, window_save);
            const history::WindowArea area = state->frames.drawn_area;
            auto bytes = slot(3);
            for (std::size_t r = 0; r < 133; ++r) {
                for (std::size_t c = 0; c < 200; ++c) {
                    const bool inside = c >= area.left && c < area.right && r >= area.top && r < area.bottom;
                    if (!inside) {
                        ASSERT_EQ(bytes[r * 200 + c], 0xFF) << "pose " << k << " at " << c << ", " << r;
                    }
                }
            }
            ++frames_drawn;
        }
    }
    EXPECT_EQ(frames_drawn, 900);
}

// Frame after frame, through more than the ring's 64 slots: each slot, prepared only
// where its last cube was, holds what a slot prepared whole would hold, and the window
// shows it, presented only where this cube or the last one lie.
TEST_F(FrameRingTest, FramesPreparedAndPresentedByTheirAreasAreTheWholeFrames) {
    show::tile_backdrop(state->back_buffer);
    show::cut_cube_window(state->back_buffer, platform.display, state->window_save_storage);
    const auto window_save = show::window_save(state->window_save_storage);
    fill_ring_with_pattern();
    state->frames = echocube::testing::at_slot(0, 0);
    history::begin_window_frames(state->frames, false);
    state->pose = {0, 512, 0, 20000};
    auto frame = cube();
    std::vector<std::uint8_t> whole(history::SlotBytes);
    auto screen = platform.display.screen();
    for (int k = 0; k < 80; ++k) {
        render::turn(state->pose, {6, 4, 9});
        state->pose.camera_distance = static_cast<std::int16_t>(state->pose.camera_distance + (k < 40 ? 60 : -60));
        const std::uint16_t index = state->frames.frame_index;

        // The same frame drawn into the slot prepared whole, then the slot put back.
        const history::FrameCursor cursor = state->frames;
        const std::vector<std::uint8_t> before(slot(index).begin(), slot(index).end());
        state->frames.slot_areas[index] = history::WholeWindow;
        history::build_backdrop_frame(platform.arena, frame, window_save);
        std::copy(slot(index).begin(), slot(index).end(), whole.begin());
        std::copy(before.begin(), before.end(), slot(index).begin());
        state->frames = cursor;

        show::window_frame_on_backdrop(platform, frame, window_save);
        auto bytes = slot(index);
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin())) << "frame " << k;
        for (std::size_t r = 0; r < 132; ++r) {
            ASSERT_TRUE(std::equal(bytes.begin() + r * 200, bytes.begin() + r * 200 + 200,
                                   screen.begin() + (28 + r) * Row + 72))
                << "frame " << k << " row " << r;
        }
    }
}

}  // namespace
}  // namespace echocube
