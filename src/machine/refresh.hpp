// A refresh: what the display shows from the moment a vertical retrace begins until
// the next one, the Screen's 64,000 bytes and the DAC's 256 entries as they stood
// then, as their 6-bit levels (entry 0's red, green, blue, entry 1's, ...: the raw
// format's order) and as the ready 0xFFRRGGBB colours. It is a view of where they
// are kept (the machine's memory and DAC, or a host's copy of them), handed by value
// from a host to its recorder or its window; it is valid until the program runs on.
#pragma once

#include <algorithm>
#include <array>

#include "machine/bus.hpp"
#include "machine/vga.hpp"

namespace echocube::machine {

struct Refresh {
    ScreenView screen;
    DacLevels levels;
    std::span<const std::uint32_t, DacEntries> colours;

    // The levels of one entry: red, green, blue.
    std::span<const std::uint8_t, 3> entry(std::size_t entry) const { return levels.subspan(entry * 3).first<3>(); }
};

// A refresh copied out, for what outlives the moment it was taken: a window's
// picture, a screenshot, a picture written on another thread. Keeping one is the one
// copy of its bytes; its view is a Refresh like any other.
class KeptRefresh {
public:
    KeptRefresh() = default;
    explicit KeptRefresh(const Refresh& refresh) { keep(refresh); }

    void keep(const Refresh& refresh) {
        std::copy(refresh.screen.begin(), refresh.screen.end(), screen_.begin());
        std::copy(refresh.levels.begin(), refresh.levels.end(), levels_.begin());
        std::copy(refresh.colours.begin(), refresh.colours.end(), colours_.begin());
    }
    Refresh view() const { return {screen_, levels_, colours_}; }

private:
    std::array<std::uint8_t, ScreenBytes> screen_{};
    std::array<std::uint8_t, DacBytes> levels_{};
    DacColours colours_{};
};

}  // namespace echocube::machine
