#include "machine/vga.hpp"

#include "machine/host.hpp"

namespace echocube::machine {

namespace {

// One run of 24 hues around the colour wheel, from levels low (a[0]) to high (a[4]):
// blue to magenta to red to yellow to green to cyan and back toward blue.
void add_hue_run(DacPalette& palette, std::size_t& next, const std::array<std::uint8_t, 5>& a) {
    const std::uint8_t lo = a[0];
    const std::uint8_t hi = a[4];
    for (int k = 0; k < 4; ++k) palette[next++] = {a[k], lo, hi};  // blue -> magenta
    for (int k = 4; k > 0; --k) palette[next++] = {hi, lo, a[k]};  // magenta -> red
    for (int k = 0; k < 4; ++k) palette[next++] = {hi, a[k], lo};  // red -> yellow
    for (int k = 4; k > 0; --k) palette[next++] = {a[k], hi, lo};  // yellow -> green
    for (int k = 0; k < 4; ++k) palette[next++] = {lo, hi, a[k]};  // green -> cyan
    for (int k = 4; k > 0; --k) palette[next++] = {lo, a[k], hi};  // cyan -> blue
}

DacPalette make_standard_palette() {
    DacPalette palette{};
    // The sixteen colours of the text modes.
    constexpr std::array<std::array<std::uint8_t, 3>, 16> text_colours{{
        {0, 0, 0},
        {0, 0, 42},
        {0, 42, 0},
        {0, 42, 42},
        {42, 0, 0},
        {42, 0, 42},
        {42, 21, 0},
        {42, 42, 42},
        {21, 21, 21},
        {21, 21, 63},
        {21, 63, 21},
        {21, 63, 63},
        {63, 21, 21},
        {63, 21, 63},
        {63, 63, 21},
        {63, 63, 63},
    }};
    constexpr std::array<std::uint8_t, 16> greys{0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    std::size_t next = 0;
    for (const auto& colour : text_colours) palette[next++] = colour;
    for (std::uint8_t grey : greys) palette[next++] = {grey, grey, grey};
    // Three brightnesses, each at high, medium and low saturation.
    constexpr std::array<std::array<std::uint8_t, 5>, 9> runs{{
        {0, 16, 31, 47, 63},
        {31, 39, 47, 55, 63},
        {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},
        {14, 17, 21, 24, 28},
        {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},
        {8, 10, 12, 14, 16},
        {11, 12, 13, 15, 16},
    }};
    for (const auto& run : runs) add_hue_run(palette, next, run);
    // Entries 248 to 255 stay black.
    return palette;
}

}  // namespace

const DacPalette& standard_vga_palette() {
    static const DacPalette palette = make_standard_palette();
    return palette;
}

// The levels are read as 768 bytes in a row (Dac::levels).
static_assert(sizeof(DacPalette) == DacBytes);

Dac::Dac() {
    for (std::size_t i = 0; i < colours_.size(); ++i) update_colour(i);
}

void Dac::write_index(std::uint8_t index) {
    index_ = index;
    phase_ = 0;
}

void Dac::write_data(std::uint8_t value) {
    levels_[index_][phase_] = static_cast<std::uint8_t>(value & 0x3F);
    if (++phase_ == 3) {
        update_colour(index_);
        phase_ = 0;
        ++index_;  // wraps from 255 to 0
    }
}

void Dac::load(const DacPalette& palette) {
    levels_ = palette;
    for (std::size_t i = 0; i < colours_.size(); ++i) update_colour(i);
}

void Dac::update_colour(std::size_t entry) {
    const auto& rgb = levels_[entry];
    colours_[entry] = 0xFF000000u | (static_cast<std::uint32_t>(expand_6_to_8(rgb[0])) << 16) |
                      (static_cast<std::uint32_t>(expand_6_to_8(rgb[1])) << 8) | expand_6_to_8(rgb[2]);
}

std::uint8_t RetraceStatus::read(Host& host, Pc& pc) {
    constexpr std::uint8_t in_retrace = 0x09;  // bit 3 vertical retrace, bit 0 display disabled
    if (unreported_) {
        unreported_ = false;
        return in_retrace;
    }
    if (host.retrace_began(pc)) return in_retrace;
    host.await_retrace(pc);
    unreported_ = true;
    return 0x00;
}

}  // namespace echocube::machine
