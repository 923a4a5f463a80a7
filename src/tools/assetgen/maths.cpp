/*
 * Gives the art generators their number work: sines and angles in turns, clamped blends, ordered
 * dithering, tiling noise and palette colours. Values stay doubles until dither_level or mix_rgb
 * rounds them to integers. bayer supplies the threshold for dither_level, and hash01 supplies the
 * lattice values that value_noise blends and fractal_noise sums over octaves. No state is kept
 * between calls, so equal arguments give equal results.
 */
#include <cmath>

#include "assets/tables.hpp"
#include "tools/assetgen/artgen.hpp"

namespace echocube::assetgen {

double sin_turns(double turns) {
    double t = turns - std::floor(turns);  // 0 .. 1
    // Folds 0.75 to -0.25, which keeps the series argument between -Pi and Pi.
    if (t > 0.5) t -= 1.0;                 // -0.5 .. 0.5
    return assets::detail::taylor_sin(2.0 * Pi * t);
}

double atan2_turns(double y, double x) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    // At the origin the ratio below would be 0 / 0.
    if (ax == 0.0 && ay == 0.0) return 0.0;
    // atan of the smaller ratio, brought below 0.27 by two half-angle steps
    // (atan z = 2 atan(z / (1 + sqrt(1 + z^2)))), then its series.
    double z = ax >= ay ? ay / ax : ax / ay;
    for (int i = 0; i < 2; ++i) z = z / (1.0 + std::sqrt(1.0 + z * z));
    double term = z, sum = z;
    for (int n = 1; n < 12; ++n) {
        term *= -z * z;
        sum += term / (2.0 * n + 1.0);
    }
    // Two halvings are undone by the factor 4. The octant, the left half and the lower half are
    // then unfolded in that order: for y = -1, x = -1 the angle goes pi/4, 3pi/4, 5pi/4, which is
    // 0.625 turns.
    double angle = 4.0 * sum;  // 0 .. pi/4
    if (ay > ax) angle = Pi / 2.0 - angle;
    if (x < 0.0) angle = Pi - angle;
    if (y < 0.0) angle = 2.0 * Pi - angle;
    double turns = angle / (2.0 * Pi);
    // A tiny negative y can round to a full turn, which must come out as 0.
    return turns >= 1.0 ? turns - 1.0 : turns;
}

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

double smoothstep(double edge0, double edge1, double v) {
    double t = clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

// A bare cast would round towards zero: -0.5 must give -1, not 0.
int floor_int(double v) { return static_cast<int>(std::floor(v)); }

double bayer(int x, int y) {
    static constexpr int matrix[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
    };
    // The half step centres the thresholds, so they run from 1/128 to 127/128 and never reach 0 or
    // 1.
    return (matrix[y & 7][x & 7] + 0.5) / 64.0;
}

int dither_level(double t, int levels, int x, int y) {
    // With t = 0.5 and 4 levels the sum is 1.5 plus the threshold, so half of the cells get level
    // 1 and half level 2.
    int level = floor_int(clamp01(t) * (levels - 1) + bayer(x, y));
    return level < 0 ? 0 : (level >= levels ? levels - 1 : level);
}

double hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    // Keeping the top 24 bits and dividing by 2^24 gives a result below 1.
    return (h >> 8) / 16777216.0;
}

double value_noise(double x, double y, int period_x, int period_y, std::uint32_t seed) {
    int xi = floor_int(x);
    int yi = floor_int(y);
    double fx = x - xi;
    double fy = y - yi;
    // The second % brings negative cells into range: -1 with period 4 gives 3. Periods must be
    // positive. Wrapping xi + 1 as well makes the last cell blend into the first, so the noise
    // tiles.
    auto wrap = [](int v, int period) { return static_cast<std::uint32_t>(((v % period) + period) % period); };
    std::uint32_t x0 = wrap(xi, period_x), x1 = wrap(xi + 1, period_x);
    std::uint32_t y0 = wrap(yi, period_y), y1 = wrap(yi + 1, period_y);
    double sx = fx * fx * (3.0 - 2.0 * fx);
    double sy = fy * fy * (3.0 - 2.0 * fy);
    double top = mix(hash01(x0, y0, seed), hash01(x1, y0, seed), sx);
    double bottom = mix(hash01(x0, y1, seed), hash01(x1, y1, seed), sx);
    return mix(top, bottom, sy);
}

double fractal_noise(double x, double y, int period_x, int period_y, int octaves, std::uint32_t seed) {
    double sum = 0.0;
    double weight = 1.0;
    double total = 0.0;
    for (int o = 0; o < octaves; ++o) {
        sum += weight * value_noise(x, y, period_x, period_y, seed + static_cast<std::uint32_t>(o) * 101u);
        total += weight;
        weight *= 0.5;
        x *= 2.0;
        y *= 2.0;
        // Periods double along with the coordinates, so each octave repeats over the same span as
        // the first. At least one octave is needed, or the final division is 0 / 0.
        period_x *= 2;
        period_y *= 2;
    }
    return sum / total;
}

void set_entry(std::array<std::uint8_t, machine::DacBytes>& palette, int entry, Rgb colour) {
    palette[static_cast<std::size_t>(entry) * 3 + 0] = static_cast<std::uint8_t>(colour.r);
    palette[static_cast<std::size_t>(entry) * 3 + 1] = static_cast<std::uint8_t>(colour.g);
    palette[static_cast<std::size_t>(entry) * 3 + 2] = static_cast<std::uint8_t>(colour.b);
}

Rgb mix_rgb(Rgb a, Rgb b, double t) {
    auto channel = [t](int x, int y) {
        // Adding 0.5 rounds to the nearest step. t is not clamped, so the limits below keep an
        // overshooting blend within 0 to 63.
        int v = floor_int(mix(x, y, t) + 0.5);
        return v < 0 ? 0 : (v > 63 ? 63 : v);
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

}  // namespace echocube::assetgen
