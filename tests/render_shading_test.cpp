// The texture block, the shaded sheets and the shade ramp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/display.hpp"
#include "render/render.hpp"

namespace echocube::render {
namespace {

// Checks how shading is split between texels and palette. load_texture_block places the artwork,
// build_shaded_sheets derives eight copies of the first sheet whose bytes are base colour + 32 *
// shade, and load_shade_ramp writes the colours that such bytes index for shades 0 to 6. Shade 7
// falls on entries 224 to 255, which the ramp must leave alone. Filler bytes of 0x77 and a picture
// written beforehand show that each step keeps to its own range.
TEST(RenderShading, TextureBlockHoldsTheSheetAndTheBigTextureInPlace) {
    auto block = std::make_unique<TextureBlock>();
    block->bytes.fill(0x77);
    load_texture_block(*block);
    const auto* bytes = block->bytes.data();
    EXPECT_TRUE(std::equal(assets::TextureSheet.begin(), assets::TextureSheet.end(), bytes));
    EXPECT_TRUE(
        std::equal(assets::BigTexture.begin(), assets::BigTexture.end(), bytes + TextureBlock::BigTextureOffset));
    // The shaded sheets' places are left for build_shaded_sheets.
    EXPECT_TRUE(std::all_of(bytes + TextureBlock::sheet_offset(1), bytes + TextureBlock::BigTextureOffset,
                            [](std::uint8_t b) { return b == 0x77; }));
}

TEST(RenderShading, ShadedSheetsKeepTheBaseColourAndCarryTheShade) {
    auto block = std::make_unique<TextureBlock>();
    block->bytes.fill(0x77);
    // Position 0 cycles through the sheet's values 1..32.
    for (std::size_t i = 0; i < TextureBlock::SheetBytes; ++i) {
        // Byte 30 holds 31 and byte 31 holds 32, the two values that the examples below look up in
        // the shaded copies.
        block->bytes[i] = static_cast<std::uint8_t>(1 + i % 32);
    }
    build_shaded_sheets(*block);
    for (unsigned position = 1; position <= 8; ++position) {
        // Shade runs against position: position 1 takes shade 7 and the values 224 to 255,
        // position 8 takes shade 0 and the values 0 to 31.
        const unsigned shade = 8 - position;
        const std::uint8_t* sheet = block->bytes.data() + TextureBlock::sheet_offset(position);
        for (std::size_t i = 0; i < TextureBlock::SheetBytes; ++i) {
            const unsigned base = (1 + i % 32) % 32;  // value 32 is base colour 0
            ASSERT_EQ(sheet[i], base + 32 * shade) << "position " << position << ", byte " << i;
        }
    }
    // Examples: 31 -> 223 with shade 6 (position 2) and 31 with shade 0 (position 8);
    // 32 -> 192 and 0; the shade-7 copy (position 1) holds 224..255.
    EXPECT_EQ(block->bytes[TextureBlock::sheet_offset(2) + 30], 223);
    EXPECT_EQ(block->bytes[TextureBlock::sheet_offset(8) + 30], 31);
    EXPECT_EQ(block->bytes[TextureBlock::sheet_offset(2) + 31], 192);
    EXPECT_EQ(block->bytes[TextureBlock::sheet_offset(8) + 31], 0);
    const auto* shade7 = block->bytes.data() + TextureBlock::sheet_offset(1);
    const auto [low, high] = std::minmax_element(shade7, shade7 + TextureBlock::SheetBytes);
    EXPECT_EQ(*low, 224);
    EXPECT_EQ(*high, 255);
    // Position 0 and the BigTexture's place are not touched.
    EXPECT_EQ(block->bytes[31], 32);
    EXPECT_TRUE(std::all_of(block->bytes.begin() + TextureBlock::BigTextureOffset, block->bytes.end(),
                            [](std::uint8_t b) { return b == 0x77; }));
}

class RenderShadeRamp : public ::testing::Test {
protected:
    // The declaration order matters: members are built from top to bottom, pc needs the host and
    // display needs pc.
    host::HeadlessHost host;
    machine::Pc pc{machine::Profile{}, host};
    platform::Display display{pc};
};

TEST_F(RenderShadeRamp, WritesSevenBlocksThroughTheDacProtocol) {
    // Entries 224..255 hold something of their own first.
    std::vector<std::uint8_t> picture(96);
    // DAC components are six bits wide, so the values stay below 64 and can be compared unchanged
    // when read back.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i % 64);
    display.write_dac(224, picture);

    std::vector<std::uint8_t> indexes;
    std::vector<std::uint8_t> values;
    int values_before_first_index = 0;
    // Watches the port writes themselves, because the final palette alone could not show that each
    // block sets its index once and then streams 96 values.
    pc.set_port_write_observer([&](std::uint16_t port, std::uint8_t value) {
        if (port == machine::PortDacWriteIndex) indexes.push_back(value);
        if (port == machine::PortDacData) {
            values.push_back(value);
            if (indexes.empty()) ++values_before_first_index;
        }
    });
    load_shade_ramp(display);
    // The observer refers to local variables of this test, so it is removed before they go away.
    pc.set_port_write_observer(nullptr);

    EXPECT_EQ(indexes, (std::vector<std::uint8_t>{0, 32, 64, 96, 128, 160, 192}));
    EXPECT_EQ(values.size(), 672u);
    EXPECT_EQ(values_before_first_index, 0);

    for (unsigned shade = 0; shade < 7; ++shade) {
        // F from its rule: with n = 7 - s, floor((n + floor(n / 2)) / 2) + 2n + 7.
        const unsigned n = 7 - shade;
        // Shade 0 gives n = 7 and (7 + 3) / 2 + 14 + 7 = 26; shade 6 gives n = 1 and 0 + 2 + 7 =
        // 9. A base component of 54 then becomes 54 * 26 / 32 = 43 and 54 * 9 / 32 = 15, both
        // rounded down.
        const unsigned factor = (n + n / 2) / 2 + 2 * n + 7;
        for (unsigned c = 0; c < 32; ++c) {
            const auto& entry = pc.dac().entry(32 * shade + c);
            for (unsigned k = 0; k < 3; ++k) {
                EXPECT_EQ(entry[k], assets::ShadeBaseColours[3 * c + k] * factor / 32)
                    << "shade " << shade << ", colour " << c << ", component " << k;
            }
        }
    }
    using Rgb = std::array<std::uint8_t, 3>;
    EXPECT_EQ(pc.dac().entry(31), (Rgb{43, 43, 34}));
    EXPECT_EQ(pc.dac().entry(192 + 31), (Rgb{15, 15, 11}));
    EXPECT_EQ(pc.dac().entry(1), (Rgb{2, 2, 2}));
    EXPECT_EQ(pc.dac().entry(192 + 1), (Rgb{0, 0, 0}));
    for (std::size_t i = 224; i < 256; ++i) {
        const auto& entry = pc.dac().entry(i);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(entry[k], picture[3 * (i - 224) + k]) << i;
    }
}

}  // namespace
}  // namespace echocube::render
