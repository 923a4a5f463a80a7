// Palette animation: loads and steps of the title and backdrop colours, each
// written to the DAC through its port protocol as it is computed.
#pragma once

#include <array>
#include <cstdint>

#include "machine/bus.hpp"

namespace echocube::platform {

class Display;

// The backdrop's plain background colour (red, green, blue): the floors that the
// backdrop fade stops at, and DAC entry 0 of the lit phases.
inline constexpr std::array<std::uint8_t, 3> BackgroundColour{8, 15, 13};

// The writable TitlePalette (768 bytes) with the PictureTargetColours (96 bytes)
// directly behind it, and the PaletteStaging copy of entries 1-10 (bytes 0-29) and
// 224-255 (bytes 30-125) that the title scene brightens.
struct PaletteState {
    std::array<std::uint8_t, machine::DacBytes + 96> title{};
    std::array<std::uint8_t, 126> staging{};
};

// Copies entries 1-10, then 224-255, of the TitlePalette into PaletteStaging.
void fill_palette_staging(PaletteState& palette);
// DAC entries 0-255 from the TitlePalette.
void load_title_palette(Display& display, const PaletteState& palette);
// DAC entries 0-10 from the TitlePalette.
void load_backdrop_colours(Display& display, const PaletteState& palette);
// Entries 1-10 one unit toward BackgroundColour, stored back and written to the DAC.
void fade_backdrop_colours(Display& display, PaletteState& palette);
// PaletteStaging entries 1-10 up by 4 and 224-255 up by 8, at most 63, stored back
// and written to the DAC.
void brighten_title_colours(Display& display, PaletteState& palette);
// Entries 224-255 one unit toward their targets, stored back and written to the DAC.
void step_picture_colours(Display& display, PaletteState& palette);

}  // namespace echocube::platform
