// The palette animations: what each routine stores back, and what it writes to the
// DAC, write by write.
#include "platform/palette.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "assets/artwork.hpp"
#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/display.hpp"

namespace {

using namespace echocube;

// Runs each palette routine against a simulated PC and checks three things: the colours it leaves
// in memory, the colours that reach the DAC, and the exact sequence of port writes. The fixture
// records the writes through an observer and fills the palette state from the built-in tables. Its
// title array holds 256 entries of three bytes, followed by 96 bytes of targets for entries 224 to
// 255. The staging array holds 30 bytes for entries 1 to 10, then 96 for entries 224 to 255.
struct PortWrite {
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

// A simulated PC with its display, a record of every port write, and a palette
// state initialised from the built-in tables as the show initialises it.
class PaletteTest : public ::testing::Test {
protected:
    // The observer is attached after all members exist, so port writes made while the PC and
    // display are constructed are not in the record. It captures this, so it is tied to this one
    // fixture object.
    PaletteTest() {
        pc.set_port_write_observer([this](std::uint16_t port, std::uint8_t value) { writes.push_back({port, value}); });
        auto after = std::copy(assets::TitlePalette.begin(), assets::TitlePalette.end(), palette.title.begin());
        // The targets go directly behind the 768 palette bytes, at offset machine::DacBytes, where
        // the stepping tests look for them.
        std::copy(assets::PictureTargetColours.begin(), assets::PictureTargetColours.end(), after);
    }

    // Changes memory only; the DAC keeps its old colour until a routine writes the entry.
    void set_title_entry(int entry, std::array<std::uint8_t, 3> rgb) {
        std::copy(rgb.begin(), rgb.end(), palette.title.begin() + entry * 3);
    }
    std::array<std::uint8_t, 3> title_entry(int entry) const {
        return {palette.title[entry * 3], palette.title[entry * 3 + 1], palette.title[entry * 3 + 2]};
    }
    // Reads what the simulated DAC holds after the writes, independently of the palette state.
    std::array<std::uint8_t, 3> dac(int entry) const { return pc.dac().entry(entry); }

    // The writes expected for: index `first`, then `values` one by one.
    static std::vector<PortWrite> protocol(std::uint8_t first, const std::uint8_t* values, std::size_t count) {
        // One index write serves the whole run, because the VGA DAC moves to the next entry by
        // itself after every three data bytes. Entries 1 to 10 are therefore index 1 and 30
        // values, 31 writes in all.
        std::vector<PortWrite> expected{{machine::PortDacWriteIndex, first}};
        for (std::size_t i = 0; i < count; ++i) expected.push_back({machine::PortDacData, values[i]});
        return expected;
    }

    host::HeadlessHost host;
    // Declared after host and before display: members are built in this order, and each of these
    // takes the one before it.
    machine::Pc pc{machine::Profile{}, host};
    platform::Display display{pc};
    platform::PaletteState palette;
    std::vector<PortWrite> writes;
};

TEST_F(PaletteTest, LoadTitlePaletteWritesAll256Entries) {
    platform::load_title_palette(display, palette);
    EXPECT_EQ(writes, protocol(0, palette.title.data(), machine::DacBytes));
    for (int e = 0; e < 256; ++e) EXPECT_EQ(dac(e), title_entry(e)) << e;
}

TEST_F(PaletteTest, LoadBackdropColoursWritesEntries0To10Only) {
    // Gives entry 11 a colour of its own in memory, so a load that ran one entry too far could
    // show in the DAC. The 33 values expected below are 11 entries of three.
    set_title_entry(11, {1, 2, 3});
    const auto before = dac(11);
    platform::load_backdrop_colours(display, palette);
    EXPECT_EQ(writes, protocol(0, palette.title.data(), 33));
    for (int e = 0; e <= 10; ++e) EXPECT_EQ(dac(e), title_entry(e)) << e;
    EXPECT_EQ(dac(11), before);
}

TEST_F(PaletteTest, FillStagingCopiesBackdropThenPictureEntries) {
    platform::fill_palette_staging(palette);
    // Entry 1 starts at title byte 3 and entry 224 at 224 x 3 = 672. Entry 0 and entries 11 to 223
    // have no place in staging.
    EXPECT_TRUE(std::equal(palette.staging.begin(), palette.staging.begin() + 30, palette.title.begin() + 3));
    EXPECT_TRUE(std::equal(palette.staging.begin() + 30, palette.staging.end(), palette.title.begin() + 672));
}

TEST_F(PaletteTest, FadeLowersByOneNeverBelowTheFloors) {
    struct Case {
        std::array<std::uint8_t, 3> start, after;
    };
    const Case cases[] = {
        {{9, 16, 14}, {8, 15, 13}},    // one above each floor: to the floor
        {{8, 15, 13}, {8, 15, 13}},    // at the floor: stays
        {{20, 20, 20}, {19, 19, 19}},  // above: one unit down
        {{63, 63, 63}, {62, 62, 62}}, {{10, 15, 40}, {9, 15, 39}},
    };
    // Ten entries share five cases, so each case is tried twice: entries 1 and 6 get the first,
    // entries 5 and 10 the last. The last mixes a component already at its floor with two that
    // still move.
    for (int i = 0; i < 10; ++i) set_title_entry(1 + i, cases[i % 5].start);
    platform::fade_backdrop_colours(display, palette);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(title_entry(1 + i), cases[i % 5].after) << "entry " << 1 + i;
        EXPECT_EQ(dac(1 + i), cases[i % 5].after) << "entry " << 1 + i;
    }
    EXPECT_EQ(writes, protocol(1, palette.title.data() + 3, 30));
}

TEST_F(PaletteTest, FadeReachesTheBackgroundColourAndStays) {
    // Components go no higher than 63, so the longest way down is the first component's, 63 - 8 =
    // 55 steps. The remaining steps show that the floor holds.
    for (int step = 0; step < 64; ++step) platform::fade_backdrop_colours(display, palette);
    for (int e = 1; e <= 10; ++e) {
        EXPECT_EQ(title_entry(e), (std::array<std::uint8_t, 3>{8, 15, 13})) << e;
        EXPECT_EQ(dac(e), (std::array<std::uint8_t, 3>{8, 15, 13})) << e;
    }
    // Entries outside 1-10 are untouched in memory.
    EXPECT_TRUE(std::equal(palette.title.begin() + 33, palette.title.begin() + machine::DacBytes,
                           assets::TitlePalette.begin() + 33));
}

TEST_F(PaletteTest, BrightenAddsFourThenEightAndClampsAt63) {
    palette.staging.fill(10);
    palette.staging[0] = 59;  // +4 -> 63
    palette.staging[1] = 60;  // +4 -> 64 -> 63
    // Byte 29 is the last one raised by 4 and byte 30 the first raised by 8, so values on both
    // sides pin down where the rate changes.
    palette.staging[29] = 63;
    palette.staging[30] = 55;  // +8 -> 63
    palette.staging[31] = 56;  // +8 -> 64 -> 63
    palette.staging[125] = 62;
    platform::brighten_title_colours(display, palette);
    EXPECT_EQ(palette.staging[0], 63);
    EXPECT_EQ(palette.staging[1], 63);
    EXPECT_EQ(palette.staging[2], 14);
    EXPECT_EQ(palette.staging[29], 63);
    EXPECT_EQ(palette.staging[30], 63);
    EXPECT_EQ(palette.staging[31], 63);
    EXPECT_EQ(palette.staging[32], 18);
    EXPECT_EQ(palette.staging[125], 63);

    // The two ranges need an index write each, as entries 11 to 223 lie between them: 1 + 30 + 1 +
    // 96 = 128 writes.
    auto expected = protocol(1, palette.staging.data(), 30);
    const auto second = protocol(224, palette.staging.data() + 30, 96);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(dac(1), (std::array<std::uint8_t, 3>{63, 63, 14}));
    EXPECT_EQ(dac(224), (std::array<std::uint8_t, 3>{63, 63, 18}));
    // The TitlePalette itself is not changed by brightening.
    EXPECT_TRUE(
        std::equal(palette.title.begin(), palette.title.begin() + machine::DacBytes, assets::TitlePalette.begin()));
}

TEST_F(PaletteTest, EightBrighteningsFromTheBuiltInColoursEndInWhite) {
    platform::fill_palette_staging(palette);
    platform::load_title_palette(display, palette);
    // Eight calls add up to 64 for entries 224 to 255, enough from any start, but only 32 for
    // entries 1 to 10. Those reach 63 only from 31 or more, so this result depends on the built-in
    // backdrop colours.
    for (int frame = 0; frame < 8; ++frame) platform::brighten_title_colours(display, palette);
    for (int e = 1; e <= 10; ++e) EXPECT_EQ(dac(e), (std::array<std::uint8_t, 3>{63, 63, 63})) << e;
    for (int e = 224; e <= 255; ++e) EXPECT_EQ(dac(e), (std::array<std::uint8_t, 3>{63, 63, 63})) << e;
}

TEST_F(PaletteTest, StepMovesOneUnitTowardTargetsAndWritesEqualOnesToo) {
    // Entry 224: below, equal and above its target.
    set_title_entry(224, {10, 30, 50});
    // The first three target bytes belong to entry 224. Its components then move 10 to 11, stay at
    // 30, and move 50 to 49.
    std::copy_n(std::array<std::uint8_t, 3>{20, 30, 40}.begin(), 3, palette.title.begin() + machine::DacBytes);
    platform::step_picture_colours(display, palette);
    EXPECT_EQ(title_entry(224), (std::array<std::uint8_t, 3>{11, 30, 49}));
    EXPECT_EQ(dac(224), (std::array<std::uint8_t, 3>{11, 30, 49}));
    // 96 values after one index write, the equal component among them.
    EXPECT_EQ(writes, protocol(224, palette.title.data() + 672, 96));
    // Entries 0 to 223 are not touched.
    EXPECT_TRUE(std::equal(palette.title.begin(), palette.title.begin() + 672, assets::TitlePalette.begin()));
}

TEST_F(PaletteTest, SixtyFourStepsReachEveryTargetFromAnyStart) {
    // A fixed seed, so the generator gives the same sequence on each run.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> level(0, 63);
    for (int trial = 0; trial < 20; ++trial) {
        for (int i = 0; i < 96; ++i) {
            palette.title[672 + i] = static_cast<std::uint8_t>(level(random));
            palette.title[machine::DacBytes + i] = static_cast<std::uint8_t>(level(random));
        }
        // Bytes 672 and 673 are the first two components of entry 224, and their targets sit 96
        // bytes further on, at 768 and 769. Each has 63 units to go, which 64 steps cover with one
        // to spare.
        palette.title[672] = 0;  // the longest ways, up and down
        palette.title[machine::DacBytes] = 63;
        palette.title[673] = 63;
        palette.title[769] = 0;
        for (int step = 0; step < 64; ++step) platform::step_picture_colours(display, palette);
        for (int i = 0; i < 96; ++i)
            ASSERT_EQ(palette.title[672 + i], palette.title[machine::DacBytes + i]) << trial << ":" << i;
        for (int e = 224; e <= 255; ++e) {
            // Entry e has its target at 768 + (e - 224) x 3, so entry 255 ends at byte 863.
            for (int c = 0; c < 3; ++c) ASSERT_EQ(dac(e)[c], palette.title[machine::DacBytes + (e - 224) * 3 + c]);
        }
    }
}

TEST_F(PaletteTest, BuiltInPictureColoursArriveWithinTheSceneSixtyFourSteps) {
    for (int step = 0; step < 64; ++step) platform::step_picture_colours(display, palette);
    // Compared with the built-in table itself, not with the copy of the targets in the palette
    // state.
    EXPECT_TRUE(std::equal(palette.title.begin() + 672, palette.title.begin() + machine::DacBytes,
                           assets::PictureTargetColours.begin()));
    // Further steps change nothing.
    const auto settled = palette.title;
    platform::step_picture_colours(display, palette);
    // Covers the whole array, so the targets stored behind the palette must stay unchanged too.
    EXPECT_EQ(palette.title, settled);
}

}  // namespace
