// The VGA as the program uses it.
//
// Ports:
//   3C8h  DAC write index (write): selects the entry and restarts at its red value.
//   3C9h  DAC data (write): red, green, blue in turn, 6 bits each (the top two bits
//         are ignored); after the blue value the index advances, wrapping at 256.
//   3DAh  input status 1 (read): bit 3 set while the vertical retrace is reported,
//         bit 0 with it (display disabled during the retrace).
// Retrace model: a read reports a retrace that has begun and that no read has
// reported yet; otherwise it waits (inside the host) until the next retrace begins,
// returns 0, and leaves that retrace to be reported by the following read. So each
// wait of the program is one refresh, whichever clock drives the host.
// The DAC keeps its 6-bit values and, for the host, a ready 32-bit colour per
// entry (0xFFRRGGBB), updated when an entry's blue value arrives. A 6-bit level v
// becomes the 8-bit level (v * 255 + 31) / 63.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ratio>
#include <span>

#include "machine/bus.hpp"

namespace echocube::machine {

class Host;
class Pc;

// Mode 13h's timing: a 25.175 MHz dot clock, 800 dots a line and 449 lines a
// refresh, so a refresh lasts 359,200 / 25,175,000 s (70.086 refreshes a second).
inline constexpr std::uint32_t DotClockHz = 25'175'000;
inline constexpr std::uint32_t DotsPerRefresh = 800 * 449;
// The length of a refresh in seconds as an exact fraction (1,796 / 125,875 s): the
// real-time retrace clock, the GIF's frame timing and the videos' frame rate all
// derive from it.
using RefreshPeriod = std::ratio<DotsPerRefresh, DotClockHz>;

// How the monitor shows mode 13h: the 320x200 Screen fills the 4:3 picture, so each
// pixel is 5 wide to 6 tall. The picture's shape, and its height at the Screen's
// width (240), follow from that one ratio.
using PixelShape = std::ratio<5, 6>;
using PictureShape = std::ratio_multiply<std::ratio<ScreenWidth, ScreenHeight>, PixelShape>;
static_assert(std::ratio_equal_v<PictureShape, std::ratio<4, 3>>);
inline constexpr int PictureHeight = ScreenWidth * PictureShape::den / PictureShape::num;

// The DAC as the host sees it: each entry's three 6-bit levels, each entry's ready
// colour (0xFFRRGGBB), and the 768 levels in a row, as the raw format writes them.
using DacPalette = std::array<std::array<std::uint8_t, 3>, DacEntries>;
using DacColours = std::array<std::uint32_t, DacEntries>;
using DacLevels = std::span<const std::uint8_t, DacBytes>;

// A 6-bit DAC level as the 8-bit level a host shows or writes.
inline constexpr std::uint8_t expand_6_to_8(std::uint8_t level) {
    return static_cast<std::uint8_t>((level * 255 + 31) / 63);
}

class Dac {
public:
    Dac();

    void write_index(std::uint8_t index);
    void write_data(std::uint8_t value);

    // Entry `entry`'s red, green and blue, 6 bits each.
    const std::array<std::uint8_t, 3>& entry(std::size_t entry) const { return levels_[entry]; }
    std::uint32_t colour(std::size_t entry) const { return colours_[entry]; }
    const DacColours& colours() const { return colours_; }
    // All 768 levels in a row, entry after entry, where the DAC keeps them.
    DacLevels levels() const { return DacLevels(levels_.front().data(), DacBytes); }

    // Sets every entry at once (the BIOS loading its palette).
    void load(const DacPalette& palette);

    std::uint8_t index() const { return index_; }
    unsigned phase() const { return phase_; }

private:
    void update_colour(std::size_t entry);

    DacPalette levels_{};
    DacColours colours_{};
    std::uint8_t index_ = 0;
    unsigned phase_ = 0;
};

// The BIOS's standard palette of mode 13h: 16 colours, 16 greys, 216 hues, 8 black.
const DacPalette& standard_vga_palette();

class RetraceStatus {
public:
    std::uint8_t read(Host& host, Pc& pc);

private:
    // A retrace that has begun and that no read has reported yet.
    bool unreported_ = false;
};

}  // namespace echocube::machine
