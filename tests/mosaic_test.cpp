// The time-delay mosaic's band schedule: band k of the CubeWindow comes from rows
// 3k to 3k + 2 of slot (s + 1 + k) mod 64, where s is the slot just drawn.
#include "history/mosaic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "history/frame_ring.hpp"
#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "render/types.hpp"
#include "show/show_state.hpp"
#include "show/window_frame.hpp"
#include "started_show.hpp"

namespace echocube {
namespace {

// One byte per pixel, so a screen row is 320 bytes and pixel (x, y) lies at y * 320 + x.
constexpr std::size_t Row = 320;

// Joins the gtest fixture to StartedShow, which supplies the platform, state and host used below.
// Tests fill the slots with known bytes, place the show at a slot, present, and read the screen
// back.
struct MosaicTest : ::testing::Test, echocube::testing::StartedShow {
    // Slots lie back to back in the arena, so k must stay within 0 to 63. The span is a view:
    // filling it changes what the presenters read.
    std::span<std::uint8_t> slot(std::uint32_t k) {
        return platform.arena.bytes(k * history::SlotBytes, history::SlotBytes);
    }
    // The slot a screen row of the window shows, read back from slot-numbered content.
    static int slot_shown(std::span<const std::uint8_t> screen, std::size_t y) {
        // The window covers columns 72 to 271. A row of mixed values gives -1, which matches no
        // slot; a row still at 0xC0 gives 191, which matches none either.
        const std::uint8_t value = screen[y * Row + 72];
        for (std::size_t x = 72; x < 272; ++x) {
            if (screen[y * Row + x] != value) return -1;
        }
        return value - 1;
    }
};

TEST_F(MosaicTest, BandsComeFromTheSlotsAfterTheOneJustDrawn) {
    // Every byte of slot k is k + 1; the screen starts at 0xC0, a value no slot holds.
    for (std::uint32_t k = 0; k < 64; ++k) {
        auto bytes = slot(k);
        std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(k + 1));
    }
    struct Spot {
        int band;
        int slot;
    };
    struct Case {
        std::uint16_t s;
        std::vector<Spot> spots;
    };
    // Worked out by hand, as a check on the formula in the loop below. For s = 20, band 42 takes
    // slot 63 and band 43 wraps to slot 0; for s = 31, band 43 takes 75 mod 64 = 11.
    const std::vector<Case> cases{
        {63, {{0, 0}, {1, 1}, {43, 43}}},
        {20, {{0, 21}, {42, 63}, {43, 0}}},
        {0, {{0, 1}, {1, 2}, {43, 44}}},
        {31, {{0, 32}, {31, 63}, {32, 0}, {43, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "s = " << c.s);
        auto screen = platform.display.screen();
        std::fill(screen.begin(), screen.end(), 0xC0);
        // Set anew for each case, because presenting moves frame_index on.
        state->frames = echocube::testing::at_slot(c.s, history::slot_offset(c.s));

        history::present_mosaic(state->frames, platform.arena, platform.display);

        EXPECT_EQ(state->frames.frame_index, (c.s + 1) % 64);
        for (std::size_t band = 0; band < 44; ++band) {
            const int expected = static_cast<int>((c.s + 1 + band) % 64);
            for (std::size_t row = 0; row < 3; ++row) {
                // The window starts at screen row 28, so 44 bands of 3 rows fill rows 28 to 159.
                ASSERT_EQ(slot_shown(screen, 28 + 3 * band + row), expected) << "band " << band;
            }
        }
        for (const Spot& spot : c.spots) {
            EXPECT_EQ(slot_shown(screen, static_cast<std::size_t>(28 + 3 * spot.band)), spot.slot);
        }
        // Slot s is never read, and nothing outside the 132 shown rows is written.
        EXPECT_EQ(std::count(screen.begin(), screen.end(), static_cast<std::uint8_t>(c.s + 1)), 0);
        // Slot bytes are 1 to 64, so a remaining 0xC0 can only be a pixel left untouched.
        EXPECT_EQ(std::count(screen.begin(), screen.end(), std::uint8_t{0xC0}),
                  machine::ScreenBytes - render::WindowShownRows * render::WindowFrameWidth);
    }
}

// With equal slots the band schedule cannot matter, so a difference here means wrong rows, columns
// or extent.
TEST_F(MosaicTest, IdenticalSlotsGiveExactlyThePlainPresentersPicture) {
    std::vector<std::uint8_t> image(history::SlotBytes);
    // Neighbours in a row differ by 13 and in a column by 41 (200 * 13 + 1 mod 256), so a picture
    // shifted by a row or a column cannot compare equal.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + i / 200);
    for (std::uint32_t k = 0; k < 64; ++k) std::copy(image.begin(), image.end(), slot(k).begin());

    for (std::uint16_t s : {std::uint16_t{0}, std::uint16_t{20}, std::uint16_t{63}}) {
        SCOPED_TRACE(::testing::Message() << "s = " << s);
        auto screen = platform.display.screen();
        std::fill(screen.begin(), screen.end(), 0x11);
        state->frames = echocube::testing::at_slot(s, history::slot_offset(s));
        history::present_window(state->frames, platform.arena, platform.display);
        // A copy, since screen views the display and the second presenter draws over it.
        const std::vector<std::uint8_t> plain(screen.begin(), screen.end());

        std::fill(screen.begin(), screen.end(), 0x11);
        state->frames = echocube::testing::at_slot(s, history::slot_offset(s));
        history::present_mosaic(state->frames, platform.arena, platform.display);
        EXPECT_TRUE(std::equal(screen.begin(), screen.end(), plain.begin()));
    }
}

TEST_F(MosaicTest, NextSlotOffsetWrapsFromTheLastSlotToTheFirst) {
    EXPECT_EQ(history::next_slot_offset(0), 26600u);
    // The last slot must be reached before the wrap, not skipped.
    EXPECT_EQ(history::next_slot_offset(history::LastSlotOffset - history::SlotBytes), history::LastSlotOffset);
    EXPECT_EQ(history::next_slot_offset(history::LastSlotOffset), 0u);
}

TEST_F(MosaicTest, AMosaicFrameDrawsIntoItsSlotButShowsTheOthers) {
    render::build_shaded_sheets(state->textures);
    for (std::uint32_t k = 0; k < 64; ++k) {
        auto bytes = slot(k);
        std::fill(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(k + 1));
    }
    state->pose.camera_distance = 22204;
    state->frames = echocube::testing::at_slot(0, 0);
    history::CubeFrame cube{state->frames, state->pose, state->vertices, state->quad, state->edges, state->textures};
    // Compared as a difference, so refreshes made before this point do not count.
    const std::uint32_t refreshes = host.refresh_count();

    show::window_frame_lit(platform, cube, history::present_mosaic);

    EXPECT_EQ(host.refresh_count(), refreshes + 1);
    EXPECT_EQ(state->frames.frame_index, 1);
    auto drawn = slot(0);
    // Slot 0 held only ones, so its zeros come from this frame.
    EXPECT_GT(std::count(drawn.begin(), drawn.end(), std::uint8_t{0}), 10000);  // cleared, then drawn
    auto screen = platform.display.screen();
    for (std::size_t band = 0; band < 44; ++band) {
        // Band k shows slot k + 1, so the new picture in slot 0 is not on screen yet. By the
        // schedule it first appears at s = 20, in band 43.
        EXPECT_EQ(slot_shown(screen, 28 + 3 * band), static_cast<int>(band + 1));
    }
}

}  // namespace
}  // namespace echocube
