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

namespace echocube::machine {

class Host;
class Pc;

// Mode 13h's timing: a 25.175 MHz dot clock, 800 dots a line and 449 lines a
// refresh, so a refresh lasts 359,200 / 25,175,000 s (70.086 refreshes a second).
inline constexpr std::uint32_t DotClockHz = 25'175'000;
inline constexpr std::uint32_t DotsPerRefresh = 800 * 449;

// The DAC's 256 entries of red, green and blue.
inline constexpr std::size_t DacBytes = 256 * 3;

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
    const std::array<std::uint32_t, 256>& colours() const { return colours_; }

    // Sets every entry at once (the BIOS loading its palette).
    void load(const std::array<std::array<std::uint8_t, 3>, 256>& palette);

    std::uint8_t index() const { return index_; }
    unsigned phase() const { return phase_; }

private:
    void update_colour(std::size_t entry);

    std::array<std::array<std::uint8_t, 3>, 256> levels_{};
    std::array<std::uint32_t, 256> colours_{};
    std::uint8_t index_ = 0;
    unsigned phase_ = 0;
};

// The BIOS's standard palette of mode 13h: 16 colours, 16 greys, 216 hues, 8 black.
const std::array<std::array<std::uint8_t, 3>, 256>& standard_vga_palette();

class RetraceStatus {
public:
    std::uint8_t read(Host& host, Pc& pc);

private:
    // A retrace that has begun and that no read has reported yet.
    bool unreported_ = false;
};

}  // namespace echocube::machine
