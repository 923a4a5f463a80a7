// The BigTexture: a stained-glass rose window, 256 x 256, in entries 11-222. A
// bevelled gold frame holds a round window: a small gold cube at the centre, a ring
// of rose and violet tracery, twelve pointed petals, a ring of round medallions,
// a beaded gold rim, and cobalt glass in the corners. Lead lines separate the
// panes; each pane glows brighter toward its middle, with a mottled surface.
//
// Palette: twelve glass hues of 15 levels each (entries 11-190), then a 32-level
// gold ramp for the frame, the rims and the leading (entries 191-222).
#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/assetgen/artgen.hpp"

namespace echocube::assetgen {

namespace {

constexpr int Size = 256;
constexpr int FirstGlass = 11;
constexpr int GlassLevels = 15;
constexpr int HueCount = 12;
constexpr int FirstGold = FirstGlass + GlassLevels * HueCount;  // 191
constexpr int GoldLevels = 32;

enum Hue { Ruby, Orange, Amber, Lime, Emerald, Teal, Cyan, Azure, Cobalt, Violet, Purple, Rose };

// Each hue at full strength (6-bit levels).
const Rgb HueColours[HueCount] = {
    {58, 6, 10},   // ruby
    {62, 28, 4},   // orange
    {62, 46, 6},   // amber
    {34, 54, 8},   // lime
    {6, 46, 20},   // emerald
    {4, 42, 40},   // teal
    {10, 52, 60},  // cyan
    {14, 32, 62},  // azure
    {10, 12, 54},  // cobalt
    {34, 12, 58},  // violet
    {50, 8, 48},   // purple
    {62, 24, 40},  // rose
};

Rgb glass_colour(int hue, int level) {
    const double l = static_cast<double>(level) / (GlassLevels - 1);
    const Rgb full = HueColours[hue];
    if (l <= 0.72) return mix_rgb({full.r / 10, full.g / 10, full.b / 10}, full, l / 0.72);
    return mix_rgb(full, {63, 63, 60}, (l - 0.72) / 0.28 * 0.55);
}

Rgb gold_colour(int level) {
    const Rgb keys[] = {{6, 4, 2}, {22, 13, 4}, {42, 28, 8}, {56, 42, 14}, {62, 54, 28}, {63, 62, 50}};
    const double t = static_cast<double>(level) / (GoldLevels - 1) * 5.0;
    int k = std::min(floor_int(t), 4);
    return mix_rgb(keys[k], keys[k + 1], t - k);
}

// A pane of glass (hue >= 0, with its own number) or metal (hue < 0).
struct Cell {
    int id;
    int hue;
};

constexpr int Frame = 12;  // width of the square frame
constexpr double RimOuter = 114.0, RimInner = 106.0;

Cell classify(double x, double y) {
    const double u = x - 128.0, v = y - 128.0;
    const double r = std::sqrt(u * u + v * v);
    const double a = atan2_turns(-v, u);  // 0 .. 1, counter-clockwise from the right
    const double edge = std::min(std::min(x, Size - x), std::min(y, Size - y));
    if (edge < Frame) return {1, -1};
    if (r >= RimOuter) {
        // The corners: cobalt glass around a ruby roundel in each.
        const double cx = u < 0 ? -104.0 : 104.0, cy = v < 0 ? -104.0 : 104.0;
        const double du = u - cx, dv = v - cy;
        const int corner = (u < 0 ? 0 : 1) + (v < 0 ? 0 : 2);
        if (du * du + dv * dv < 11.0 * 11.0) return {10 + corner, Ruby};
        // Two panes per corner, split along the diagonal.
        const bool upper = (std::fabs(du) > std::fabs(dv));
        return {20 + corner * 2 + (upper ? 1 : 0), upper ? Cobalt : Azure};
    }
    if (r >= RimInner) return {2, -1};
    if (r < 20.0) {
        // The centre: a gold cube on an amber ground.
        const double hex = std::max(std::fabs(u) / 11.0, (std::fabs(v) + std::fabs(u) / 2.0) / 12.0);
        if (hex <= 1.0) {
            const bool top = v < 0.5 - std::fabs(u) / 2.0;
            return {top ? 30 : (u < 0 ? 31 : 32), -2 - (top ? 0 : (u < 0 ? 1 : 2))};
        }
        return {33, Amber};
    }
    if (r < 46.0) {
        // Tracery: twelve arched panes, rose and violet in turn.
        const int k = floor_int(a * 12.0 + 0.5) % 12;
        return {40 + k, (k % 2) ? Violet : Rose};
    }
    if (r < 78.0) {
        // Twelve petals pointing outward, emerald and cyan, on teal.
        const double s = a * 12.0;
        const int k = floor_int(s) % 12;
        const double local = s - floor_int(s) - 0.5;  // -0.5 .. 0.5 across the petal
        const double along = (r - 46.0) / 32.0;       // 0 .. 1 outward
        const double width = 0.46 * std::sqrt(clamp01(along * 4.0)) * (1.0 - along * along * along);
        if (std::fabs(local) < width) return {60 + k, (k % 2) ? Cyan : Emerald};
        return {80 + k, Teal};
    }
    // Medallions: 24 roundels, ruby, amber and orange in turn, on azure.
    const double s = a * 24.0 + 0.5;
    const int k = floor_int(s) % 24;
    const double mx = 92.0 * sin_turns(k / 24.0 + 0.25), my = -92.0 * sin_turns(k / 24.0);
    const double du = u - mx, dv = v - my;
    if (du * du + dv * dv < 10.5 * 10.5) return {100 + k, k % 3 == 0 ? Ruby : (k % 3 == 1 ? Amber : Orange)};
    return {130 + k / 2, Azure};
}

}  // namespace

void make_big_texture(Artwork& art) {
    for (int hue = 0; hue < HueCount; ++hue) {
        for (int level = 0; level < GlassLevels; ++level) {
            set_entry(art.palette, FirstGlass + hue * GlassLevels + level, glass_colour(hue, level));
        }
    }
    for (int level = 0; level < GoldLevels; ++level) set_entry(art.palette, FirstGold + level, gold_colour(level));

    std::vector<Cell> cells(Size * Size);
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) cells[y * Size + x] = classify(x + 0.5, y + 0.5);
    }
    // Distance (in pixels) from each pixel to the nearest pixel of another cell: the
    // leading runs where it is small; panes glow where it is large.
    std::vector<double> dist(Size * Size, 1e9);
    auto id = [&](int x, int y) { return cells[y * Size + x].id; };
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const int here = id(x, y);
            if ((x > 0 && id(x - 1, y) != here) || (x < Size - 1 && id(x + 1, y) != here) ||
                (y > 0 && id(x, y - 1) != here) || (y < Size - 1 && id(x, y + 1) != here)) {
                dist[y * Size + x] = 0.5;
            }
        }
    }
    auto relax = [&](int x, int y, int dx, int dy, double step) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= Size || ny >= Size) return;
        dist[y * Size + x] = std::min(dist[y * Size + x], dist[ny * Size + nx] + step);
    };
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            relax(x, y, -1, 0, 1.0);
            relax(x, y, 0, -1, 1.0);
            relax(x, y, -1, -1, 1.414);
            relax(x, y, 1, -1, 1.414);
        }
    }
    for (int y = Size - 1; y >= 0; --y) {
        for (int x = Size - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 1.0);
            relax(x, y, 0, 1, 1.0);
            relax(x, y, 1, 1, 1.414);
            relax(x, y, -1, 1, 1.414);
        }
    }

    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const Cell c = cells[y * Size + x];
            const double d = dist[y * Size + x];
            const double u = x + 0.5 - 128.0, v = y + 0.5 - 128.0;
            int entry;
            if (c.hue >= 0 && d < 1.6) {
                // Leading: dark, with a lit top-left lip.
                entry = FirstGold + 3 + floor_int(d * 2.0);
            } else if (c.hue >= 0) {
                const double glow = smoothstep(0.5, 9.0, d);
                const double mottle = fractal_noise(x / 10.0, y / 10.0, 26, 26, 3, 97) - 0.5;
                const double window = 1.0 - 0.25 * clamp01((std::sqrt(u * u + v * v) - 40.0) / 140.0);
                const double t = (0.3 + 0.58 * glow + 0.35 * mottle) * window;
                entry = FirstGlass + c.hue * GlassLevels + dither_level(t, GlassLevels, x, y);
            } else if (c.hue <= -2) {
                // The centre cube's faces.
                const double base = c.hue == -2 ? 0.95 : (c.hue == -3 ? 0.72 : 0.5);
                entry = FirstGold + dither_level(base - (d < 1.2 ? 0.3 : 0.0), GoldLevels, x, y);
            } else if (c.id == 1) {
                // The frame: a raised bevel, lit from the upper left.
                const double edge = std::min(std::min(x + 0.5, Size - x - 0.5), std::min(y + 0.5, Size - y - 0.5));
                const bool lit_side = (x + 0.5 < Size - x - 0.5 ? x + 0.5 : 1e9) <= edge + 0.01 ||
                                      (y + 0.5 < Size - y - 0.5 ? y + 0.5 : 1e9) <= edge + 0.01;
                double t = 0.55 + 0.1 * sin_turns((x + y) / 64.0);
                if (edge < 3.0) t = lit_side ? 0.9 : 0.25;
                else if (edge > Frame - 3.0) t = lit_side ? 0.3 : 0.8;
                t += 0.08 * (fractal_noise(x / 8.0, y / 8.0, 32, 32, 2, 101) - 0.5);
                entry = FirstGold + dither_level(t, GoldLevels, x, y);
            } else {
                // The rim: a gold ring with a bead every 1/64 turn.
                const double r = std::sqrt(u * u + v * v);
                const double across = (r - RimInner) / (RimOuter - RimInner);  // 0 inside .. 1 outside
                const double a = atan2_turns(-v, u) * 64.0;
                const double bead = std::fabs(a - floor_int(a) - 0.5);
                const double facing = -(u + v) / (r * 1.414);  // toward the upper left
                double t = 0.5 + 0.35 * facing * (across - 0.5) * 2.0;
                if (bead > 0.32 && across > 0.25 && across < 0.75) t = 0.8 + 0.2 * facing;
                entry = FirstGold + dither_level(t, GoldLevels, x, y);
            }
            art.big[y * Size + x] = static_cast<std::uint8_t>(std::clamp(entry, 11, 222));
        }
    }
}

}  // namespace echocube::assetgen
