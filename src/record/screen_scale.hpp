// The size a recording shows the 320x200 screen at (`record --scale N`).
//
// The monitor the show was made for shows 320x200 at 4:3, so each pixel is 1.2 times
// taller than wide. A picture keeps that shape in one of two ways:
//   --scale 1   the native 320x200, each pixel marked as 5 wide by 6 tall (PNG's pHYs
//               chunk, the videos' sample aspect ratio), so viewers that read the
//               mark show 4:3;
//   --scale N   N a multiple of 5: each pixel N wide and 6N/5 tall, square pixels at
//               4:3 (5 is 1600x1200, 10 is 3200x2400). 5 x 6 is the smallest
//               whole-number pair with the monitor's ratio, so these are all of them.
#pragma once

#include <optional>

#include "machine/bus.hpp"
#include "machine/vga.hpp"

namespace echocube::record {

// The smallest whole factors with the pixel's own shape: 5 across, 6 down.
inline constexpr int ShapeAcross = machine::PixelShape::num;
inline constexpr int ShapeDown = machine::PixelShape::den;

struct ScreenScale {
    int x = ShapeAcross;
    int y = ShapeDown;

    int width() const { return machine::ScreenWidth * x; }
    int height() const { return machine::ScreenHeight * y; }
    // True for the native size, whose pixels are not square.
    bool native() const { return x == 1; }

    friend bool operator==(const ScreenScale&, const ScreenScale&) = default;
};

// The largest N: 6400x4800, well past any screen, still small enough for every
// encoder and format (GIF's 16-bit sizes, x264's frame sizes).
constexpr int MaxScale = 20;

// The scale `--scale n` names, or nothing if n is not 1 or a multiple of 5 up to MaxScale.
constexpr std::optional<ScreenScale> screen_scale(int n) {
    if (n == 1) return ScreenScale{1, 1};
    if (n < ShapeAcross || n > MaxScale || n % ShapeAcross != 0) return std::nullopt;
    return ScreenScale{n, n / ShapeAcross * ShapeDown};
}

// The default of png and the videos: 1600x1200.
constexpr ScreenScale LargeScale{ShapeAcross, ShapeDown};
// The default of gif: the native size, small enough to share.
constexpr ScreenScale NativeScale{1, 1};

}  // namespace echocube::record
