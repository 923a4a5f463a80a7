// The picture in a window or on the page: where the 320x200 Screen goes in a window
// of a given size, and the scaler that draws it there in software.
//
// Shape: the monitor the show was made for is 4:3, so each Screen pixel is 1.2 times
// taller than wide. The picture is the largest 4:3 rectangle in the window, centred;
// the bars around it show DAC entry 0, as the VGA's border (overscan) does in mode
// 13h. With strict integer scaling each Screen pixel is instead a whole number of
// window pixels across and down, the factors as near 5:6 as fit.
// Sharpness: sharp-bilinear. Along each axis a Screen pixel covers a whole number of
// window pixels (the integer multiple below the picture's size), and the window
// pixel that straddles the edge between two Screen pixels is their blend, weighted
// by how much of it each covers: at most one blended pixel at each edge, so edges
// stay crisp at any size and no pixel is doubled or dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/bus.hpp"
#include "machine/vga.hpp"
#include "picture/refresh_changes.hpp"

namespace echocube::picture {

using machine::ScreenHeight;
using machine::ScreenWidth;

// A rectangle in window pixels.
struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

// The largest 4:3 rectangle that fits a window of this pixel size, centred (sizes
// rounded to the nearest pixel, never below 1x1).
PictureRect fit_picture(int window_width, int window_height);

// Whole factors by which a Screen pixel is repeated across and down.
struct ScaleFactors {
    int x = 1;
    int y = 1;
    friend bool operator==(const ScaleFactors&, const ScaleFactors&) = default;
};

// Strict integer scaling: the largest vertical factor that fits the window, with
// the horizontal factor nearest 5/6 of it (so pixels keep the 1.2 shape as nearly
// as whole numbers allow), both made smaller until the picture fits; never below
// 1x1. The picture is centred.
ScaleFactors integer_factors(int window_width, int window_height);
PictureRect integer_picture(int window_width, int window_height);

// The whole factors by which the Screen is first enlarged (nearest neighbour) on a
// GPU before one linear scale to a picture of this size: the smallest that reach
// it, so that the linear scale only ever shrinks a little; limited by the largest
// texture the renderer can hold (0: no limit).
ScaleFactors upscale_factors(int picture_width, int picture_height, int max_texture_width = 0,
                             int max_texture_height = 0);

// One window pixel along an axis: the Screen pixel it shows, and the weight out of
// 256 of the next Screen pixel where it straddles an edge (0 elsewhere).
struct SharpTap {
    std::uint16_t source = 0;
    std::uint16_t next_weight = 0;
    friend bool operator==(const SharpTap&, const SharpTap&) = default;
};

// The sharp-bilinear taps of `output` window pixels showing `source` Screen pixels.
std::vector<SharpTap> sharp_taps(int source, int output);

// Blends two 32-bit colours channel by channel, `weight_b` out of 256 of `b`. Any
// layout with four 8-bit channels works.
constexpr std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight_b) {
    const std::uint32_t weight_a = 256 - weight_b;
    const std::uint32_t red_blue = ((a & 0x00FF00FFu) * weight_a + (b & 0x00FF00FFu) * weight_b) >> 8;
    const std::uint32_t alpha_green =
        ((a >> 8 & 0x00FF00FFu) * weight_a + (b >> 8 & 0x00FF00FFu) * weight_b) & 0xFF00FF00u;
    return (red_blue & 0x00FF00FFu) | alpha_green;
}

// Blends two rows of `count` colours into `out`, `weight_b` out of 256 of `b`, each
// pixel exactly as blend() does. The plain loop is the reference; the other does
// four pixels at a time with SSE2 where the compiler targets it (its stores bypass
// the cache: the window system reads the row next), and is the plain loop elsewhere.
void blend_row_plain(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, std::size_t count,
                     std::uint32_t weight_b);
void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, std::size_t count,
               std::uint32_t weight_b);

// Draws the Screen into a 32-bit pixel buffer of a window's size: the picture
// (sharp-bilinear, or strict integer) and the bars in colour 0. The taps are
// computed once for each window size, since the show changes every refresh and the
// window rarely.
class PictureScaler {
public:
    // Sets the window's size in pixels and the kind of scaling.
    void configure(int window_width, int window_height, bool integer);

    const PictureRect& picture() const { return picture_; }

    // Draws the refresh: `screen` holds 320x200 palette indices, `colours` the 256
    // colours in the buffer's own pixel format. `pixels` is the window's buffer,
    // `pitch_bytes` apart per row. Draws the parts of the picture that `changes` says
    // differ from the refresh drawn last, or everything (the bars too) if `everything`
    // is set (a new buffer, a new size) or the changes say so, and returns the window
    // rectangles it drew. The refresh's bytes are read where they are: the scaler
    // keeps no copy of them.
    std::span<const PictureRect> draw(machine::ScreenView screen, const machine::DacColours& colours,
                                      const RefreshChanges& changes, std::uint32_t* pixels, int pitch_bytes,
                                      bool everything);

    // Draws the picture again where it lies under the window rectangle `rect` (what
    // an overlay drawn over it covered), and returns every rectangle drawn since the
    // last draw(), this one too.
    std::span<const PictureRect> draw_under(const PictureRect& rect, machine::ScreenView screen,
                                            const machine::DacColours& colours, std::uint32_t* pixels, int pitch_bytes);

private:
    void draw_area(const ScreenArea& area, machine::ScreenView screen, const machine::DacColours& colours,
                   std::uint32_t* pixels, int pitch_bytes);
    void scale_row(const std::uint8_t* indices, const machine::DacColours& colours, int begin, int end,
                   std::uint32_t* out) const;

    int window_width_ = 0;
    int window_height_ = 0;
    PictureRect picture_;
    std::vector<SharpTap> columns_;
    std::vector<SharpTap> rows_;
    // The horizontal factor when the picture is a whole number of Screen widths.
    int whole_columns_ = 0;
    std::vector<PictureRect> drawn_;
    // One Screen row scaled across, and the next one, for rows that blend two.
    std::vector<std::uint32_t> row_a_;
    std::vector<std::uint32_t> row_b_;
};

}  // namespace echocube::picture
