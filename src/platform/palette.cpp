/*
 * Computes the colour steps of the title and backdrop, sending each new level to the display as it
 * is stored. The fade and the picture step change the title bytes themselves, so a later load
 * shows the colours they reached. Brightening works on the staging copy and leaves the title bytes
 * alone, so the copy must be filled first; until then it holds zeros.
 */
#include "platform/palette.hpp"

#include <cstddef>
#include <span>

#include "platform/display.hpp"

namespace echocube::platform {

namespace {

// Where the animated entries lie in the TitlePalette (bytes) and in PaletteStaging.
constexpr std::size_t BackdropFirstByte = 3;                 // entry 1
constexpr std::size_t BackdropBytes = 30;                    // entries 1-10
constexpr std::size_t PictureFirstByte = 672;                // entry 224
// 32 entries of 3 bytes; 672 + 96 = 768, so they end where the targets begin.
constexpr std::size_t PictureBytes = 96;                     // entries 224-255
constexpr std::size_t TargetsFirstByte = machine::DacBytes;  // PictureTargetColours, behind the palette
constexpr std::size_t StagingPictureByte = 30;               // staging bytes 30-125: entries 224-255

}  // namespace

void fill_palette_staging(PaletteState& palette) {
    for (std::size_t i = 0; i < BackdropBytes; ++i) palette.staging[i] = palette.title[BackdropFirstByte + i];
    for (std::size_t i = 0; i < PictureBytes; ++i) {
        palette.staging[StagingPictureByte + i] = palette.title[PictureFirstByte + i];
    }
}

void load_title_palette(Display& display, const PaletteState& palette) {
    display.write_dac(0, std::span<const std::uint8_t>(palette.title.data(), machine::DacBytes));
}

void load_backdrop_colours(Display& display, const PaletteState& palette) {
    display.write_dac(0, std::span<const std::uint8_t>(palette.title.data(), 33));
}

void fade_backdrop_colours(Display& display, PaletteState& palette) {
    display.dac_write_index(1);
    for (std::size_t i = 0; i < BackdropBytes; ++i) {
        std::uint8_t& level = palette.title[BackdropFirstByte + i];
        // The bytes start at entry 1's red, so i % 3 picks the matching component: i = 4 is entry
        // 2's green, floor 15.
        const std::uint8_t floor = BackgroundColour[i % 3];
        std::uint8_t lowered = static_cast<std::uint8_t>(level - 1);
        // A level already at its floor stays there: red 8 drops to 7 and is put back to 8.
        if (lowered <= floor) lowered = floor;
        level = lowered;
        display.dac_write_value(level);
    }
}

void brighten_title_colours(Display& display, PaletteState& palette) {
    auto brighten = [&display](std::uint8_t& level, unsigned step) {
        unsigned sum = level + step;
        // DAC levels have six bits, so 60 + 8 = 68 is held at 63.
        if (sum >= 64) sum = 63;
        level = static_cast<std::uint8_t>(sum);
        display.dac_write_value(level);
    };
    display.dac_write_index(1);
    for (std::size_t i = 0; i < BackdropBytes; ++i) brighten(palette.staging[i], 4);
    // Entries 11-223 are skipped, so the index is set anew.
    display.dac_write_index(224);
    for (std::size_t i = 0; i < PictureBytes; ++i) brighten(palette.staging[StagingPictureByte + i], 8);
}

void step_picture_colours(Display& display, PaletteState& palette) {
    display.dac_write_index(224);
    for (std::size_t i = 0; i < PictureBytes; ++i) {
        std::uint8_t& level = palette.title[PictureFirstByte + i];
        const std::uint8_t target = palette.title[TargetsFirstByte + i];
        if (level > target) {
            level = static_cast<std::uint8_t>(level - 1);
        } else if (level < target) {
            level = static_cast<std::uint8_t>(level + 1);
        }
        // Written even when unchanged: the DAC takes values in sequence, and a gap would shift the
        // rest.
        display.dac_write_value(level);
    }
}

}  // namespace echocube::platform
