// The Logo's opaque bytes as runs down its columns, so that a column can be drawn
// without looking at any of its transparent bytes: on the 386 and in the page the
// title scene draws the still and the waving logo this way (title_scene.cpp), and
// skips the LogoWaveImage altogether. Built from the Logo once, with the ShowState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "assets/artwork.hpp"

namespace echocube::show {

struct LogoRuns {
    // Room for the runs of the show's logo (342) and more; a logo with more is drawn
    // the other way (complete is false then).
    static constexpr std::size_t Capacity = 512;

    // Column c's runs are entries column_first[c] to column_first[c + 1] - 1: each
    // `length` opaque bytes down from logo row `top`.
    std::array<std::uint16_t, assets::LogoWidth + 1> column_first{};
    std::array<std::uint8_t, Capacity> top{};
    std::array<std::uint8_t, Capacity> length{};
    bool complete = false;

    // Set with the LogoWaveTable (title_scene.cpp): each entry's shift in rows, and
    // whether drawing the runs at those shifts gives exactly what the LogoWaveImage
    // gives once it is drawn (see there).
    std::array<std::int8_t, 128> shift_rows{};
    bool waves_exactly = false;
};

}  // namespace echocube::show
