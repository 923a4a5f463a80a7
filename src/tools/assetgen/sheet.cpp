// The four 64x64 face textures of the lit cube, in the 32 earthy base colours
// (texture value v shows base colour v mod 32; 32, base colour 0, is not used
// because on the brightest faces it shows the background colour):
//   0 wooden planks, 1 stone blocks, 2 riveted steel tread plate, 3 an embossed
//   gold tile with a cube emblem.
// Each is lit from the upper left through a height field and wraps at its edges,
// so a texture tiles with itself.
#include <algorithm>
#include <cmath>

#include "tools/assetgen/artgen.hpp"

namespace echocube::assetgen {

namespace {

constexpr int Size = 64;

// Base colours of each material, darkest to lightest.
const std::vector<int> WoodRamp = {3, 5, 9, 8, 11, 13, 14, 17, 19, 21, 22};
const std::vector<int> StoneRamp = {2, 4, 6, 7, 10, 12, 15, 18, 24, 27, 29, 30};
const std::vector<int> SteelRamp = {4, 6, 10, 12, 15, 18, 24, 27, 29, 30};
const std::vector<int> GoldRamp = {3, 5, 8, 11, 14, 19, 20, 23, 25, 26, 31};

int ramp(const std::vector<int>& colours, double t, int x, int y) {
    return colours[static_cast<std::size_t>(dither_level(t, static_cast<int>(colours.size()), x, y))];
}

int wrap(int v) { return ((v % Size) + Size) % Size; }

// Light from above and a little to the left over a height field: positive where a
// slope faces it. (Not from the exact diagonal, so that ridges running either
// way along a diagonal are both shaded.)
double relief(const std::vector<double>& h, int x, int y) {
    return 0.5 * (h[wrap(y) * Size + wrap(x - 1)] - h[wrap(y) * Size + wrap(x + 1)]) +
           (h[wrap(y - 1) * Size + wrap(x)] - h[wrap(y + 1) * Size + wrap(x)]);
}

void put(Artwork& art, int texture, int x, int y, int value) {
    art.sheet[y * 256 + texture * Size + x] = static_cast<std::uint8_t>(value);
}

// Four planks of 16 rows, each with its own grain and one butt joint with two nails.
void wood(Artwork& art) {
    for (int y = 0; y < Size; ++y) {
        const int plank = y / 16, row = y % 16;
        const double tone = 0.42 + 0.16 * hash01(static_cast<std::uint32_t>(plank), 1, 5);
        const int joint = 8 + static_cast<int>(hash01(static_cast<std::uint32_t>(plank), 2, 5) * 48.0);
        for (int x = 0; x < Size; ++x) {
            const int along = wrap(x - joint);  // 0 at the joint
            const double bend = 5.0 * fractal_noise(along / 16.0, plank + row / 16.0, 4, 4, 3, 17u + plank);
            const double ring = (row + bend + 3.0 * plank) / 3.2;
            const double grain = std::fabs(sin_turns(ring * 0.5));  // dark lines between rings
            const double fibre = fractal_noise(along / 4.0, y / 1.0, 16, 64, 2, 29) - 0.5;
            double t = tone + 0.1 * (grain - 0.5) + 0.16 * fibre;
            if (grain < 0.3) t -= 0.22 * (1.0 - grain / 0.3);  // the dark late-wood lines
            if (row == 0) t += 0.22;                           // the lit upper edge
            if (row == 14) t -= 0.18;
            if (row == 15) t = 0.02;   // the gap between planks
            if (along == 0) t = 0.04;  // the joint
            if (along == 1) t += 0.2;
            for (int nail_row : {4, 11}) {
                for (int side : {-3, 4}) {
                    const int dx = wrap(along - side + Size / 2) - Size / 2, dy = row - nail_row;
                    if (dx * dx + dy * dy <= 1) t = (dx + dy < 0) ? 0.95 : 0.3;
                }
            }
            put(art, 0, x, y, ramp(WoodRamp, t, x, y));
        }
    }
}

// Blocks of 32 x 16 in courses offset by half a block, with pillowed faces,
// grained stone and mortar joints; a few blocks warmer or darker than the rest.
void stone(Artwork& art) {
    std::vector<double> height(Size * Size);
    std::vector<double> tone(Size * Size);
    for (int y = 0; y < Size; ++y) {
        const int course = y / 16;
        const int shift = (course % 2) * 16;
        for (int x = 0; x < Size; ++x) {
            const int bx = wrap(x + shift);
            const int block = course * 2 + bx / 32;
            const int lx = bx % 32, ly = y % 16;
            const double edge = std::min(std::min(lx + 0.5, 31.5 - lx), std::min(ly + 0.5, 15.5 - ly));
            const double chips = 1.3 * fractal_noise(x / 8.0, y / 8.0, 8, 8, 3, 37);
            const double bump = clamp01((edge - chips) / 3.0);
            height[y * Size + x] = bump * 3.0 + 0.6 * fractal_noise(x / 4.0, y / 4.0, 16, 16, 2, 41);
            tone[y * Size + x] = bump <= 0.0 ? -1.0 : 0.35 + 0.3 * hash01(static_cast<std::uint32_t>(block), 3, 43);
        }
    }
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const double base = tone[y * Size + x];
            if (base < 0.0) {
                put(art, 1, x, y, ramp(StoneRamp, 0.12 + 0.12 * hash01(x, y, 47), x, y));  // mortar
                continue;
            }
            const double speck = fractal_noise(x / 2.0, y / 2.0, 32, 32, 2, 53) - 0.5;
            const double t = base + 0.22 * relief(height, x, y) + 0.25 * speck;
            int v = ramp(StoneRamp, t, x, y);
            if (hash01(x, y, 59) < 0.04) v = 16;  // a mauve grain in the stone
            put(art, 1, x, y, v);
        }
    }
}

// A steel plate: raised bars in the diagonal tread pattern, a bevelled rim and a
// rivet in each corner.
void steel(Artwork& art) {
    std::vector<double> height(Size * Size);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            double h = 0.0;
            // Tread bars: short raised strokes on a 16 x 16 lattice, alternating direction.
            const int cx = x / 16, cy = y / 16;
            const double lx = (x % 16) - 7.5, ly = (y % 16) - 7.5;
            const bool flip = ((cx + cy) & 1) != 0;
            const double along = flip ? (lx + ly) : (lx - ly);
            const double across = flip ? (lx - ly) : (lx + ly);
            if (std::fabs(across) < 2.0 && std::fabs(along) < 6.5) h = 1.5;
            // The rim.
            const int edge = std::min(std::min(x, Size - 1 - x), std::min(y, Size - 1 - y));
            if (edge < 3) h = 2.0 + (edge == 0 ? -1.0 : 0.0);
            height[y * Size + x] = h;
        }
    }
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const double brushed = fractal_noise(x / 16.0, y / 2.0, 4, 32, 2, 61) - 0.5;
            double t = 0.45 + 0.12 * brushed + 0.25 * relief(height, x, y);
            if (height[y * Size + x] > 0.0 && height[y * Size + x] < 1.8) t += 0.1;  // the bars catch the light
            for (int ry : {6, 57}) {
                for (int rx : {6, 57}) {
                    const double dx = x - rx, dy = y - ry;
                    const double d2 = dx * dx + dy * dy;
                    if (d2 <= 7.0) t = 0.55 - 0.12 * (dx + dy) + (d2 < 1.5 ? 0.2 : 0.0);
                    else if (d2 <= 10.0 && dx + dy > 0) t = 0.1;  // the rivet's shadow
                }
            }
            put(art, 2, x, y, ramp(SteelRamp, t, x, y));
        }
    }
}

// An embossed gold tile: a raised frame, a diamond and an isometric cube in the middle.
void gold(Artwork& art) {
    std::vector<double> height(Size * Size);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const double u = x - 31.5, v = y - 31.5;
            const double edge = std::min(std::min(x + 0.5, Size - 0.5 - x), std::min(y + 0.5, Size - 0.5 - y));
            double h = 0.0;
            if (edge < 4.0) h = 2.0;        // the frame
            else if (edge < 5.0) h = -0.5;  // its inner groove
            const double diamond = std::fabs(u) + std::fabs(v);
            if (diamond > 20.0 && diamond < 24.0) h = 1.6;  // the diamond ring
            // The cube: a hexagon 24 wide, its three faces at different heights.
            const double hex = std::max(std::fabs(u) / 12.0, (std::fabs(v) + std::fabs(u) / 2.0) / 13.0);
            if (hex <= 1.0) {
                const bool top = v < 0.5 - std::fabs(u) / 2.0;
                h = top ? 3.0 : (u < 0 ? 2.4 : 1.8);
            }
            height[y * Size + x] = h;
        }
    }
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const double u = x - 31.5, v = y - 31.5;
            const double h = height[y * Size + x];
            const double sheen = 0.08 * sin_turns((u - v) / 40.0);
            const double hammered = 0.12 * (fractal_noise(x / 4.0, y / 4.0, 16, 16, 2, 67) - 0.5);
            double t = 0.3 + 0.12 * h + 0.18 * relief(height, x, y) + sheen + hammered;
            const double hex = std::max(std::fabs(u) / 12.0, (std::fabs(v) + std::fabs(u) / 2.0) / 13.0);
            if (hex <= 1.0) {
                const bool top = v < 0.5 - std::fabs(u) / 2.0;
                t = top ? 0.9 : (u < 0 ? 0.62 : 0.36);
                t += hammered;
            }
            put(art, 3, x, y, ramp(GoldRamp, t, x, y));
        }
    }
}

}  // namespace

void make_texture_sheet(Artwork& art) {
    wood(art);
    stone(art);
    steel(art);
    gold(art);
}

}  // namespace echocube::assetgen
