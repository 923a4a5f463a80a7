// The texture block, the shaded sheets and the shade ramp.
//
// A shaded sheet keeps each TextureSheet pixel's base colour in its low five bits and
// its shade in the top three: (pixel AND 31) + 32 * shade. Sheet position p (1..8)
// holds shade 8 - p. The ramp gives shade s (0..6) palette entries 32 s .. 32 s + 31:
// the 32 base colours scaled by F / 32, rounded down.
#include <cstdint>

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "platform/bytes.hpp"
#include "platform/display.hpp"
#include "render/render.hpp"

namespace echocube::render {

namespace {

// F for shades 0 to 6: with n = 7 - s, F = floor((n + floor(n / 2)) / 2) + 2n + 7.
constexpr std::uint8_t ShadeFactors[7] = {26, 23, 20, 18, 15, 12, 9};

}  // namespace

void load_texture_block(TextureBlock& textures) {
    static_assert(assets::TextureSheet.size() == TextureBlock::SheetBytes);
    static_assert(assets::BigTexture.size() == TextureBlock::Bytes - TextureBlock::BigTextureOffset);
    platform::copy_bytes(textures.bytes.data() + TextureBlock::sheet_offset(0), assets::TextureSheet.data(),
                         assets::TextureSheet.size());
    platform::copy_bytes(textures.bytes.data() + TextureBlock::BigTextureOffset, assets::BigTexture.data(),
                         assets::BigTexture.size());
}

void build_shaded_sheets(TextureBlock& textures) {
    const std::uint8_t* sheet = textures.bytes.data() + TextureBlock::sheet_offset(0);
    for (unsigned position = 8; position >= 1; --position) {
        const auto shade_bits = static_cast<std::uint8_t>(32u * (8u - position));
        std::uint8_t* copy = textures.bytes.data() + TextureBlock::sheet_offset(position);
        for (std::size_t i = 0; i < TextureBlock::SheetBytes; ++i) {
            copy[i] = static_cast<std::uint8_t>((sheet[i] & 31u) | shade_bits);
        }
    }
}

void load_shade_ramp(platform::Display& display) {
    for (unsigned shade = 0; shade < 7; ++shade) {
        display.dac_write_index(static_cast<std::uint8_t>(32u * shade));
        for (const std::uint8_t component : assets::ShadeBaseColours) {
            display.dac_write_value(static_cast<std::uint8_t>(component * ShadeFactors[shade] / 32u));
        }
    }
}

}  // namespace echocube::render
