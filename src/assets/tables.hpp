// The show's fixed tables: values that decide behaviour, given by rule or in full.
//
// SineTable   1,280 signed 16-bit entries, 1,024 per turn: entry i is
//             255 * sin(2 pi i / 1024) rounded to nearest. Entries 1,024 to
//             1,279 repeat 0 to 255, so the cosine of a (0..1023) is entry a + 256.
// CubeModel   the cube's eight corners, x y z, at plus or minus 2048.
// ShadeBaseColours  32 RGB base colours of the lit textures (6-bit levels).
// ClipPath    128 BackBuffer positions (y * 320 + x) of the intro clip's frames.
//
// Everything here is computed at compile time; nothing is done at run time.
#pragma once

#include <array>
#include <cstdint>

#include "machine/bus.hpp"

namespace echocube::assets {

namespace detail {

// sin(x) for |x| <= pi by its Taylor series, evaluated at compile time in double
// precision; the error is far below the 0.001 that separates every entry from a tie.
constexpr double taylor_sin(double x) {
    double term = x;
    double sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

constexpr std::array<std::int16_t, 1280> make_sine_table() {
    constexpr double pi = 3.14159265358979323846;
    std::array<std::int16_t, 1280> table{};
    for (int i = 0; i < 1280; ++i) {
        int a = i % 1024;
        if (a > 512) a -= 1024;  // bring the angle into -pi..pi for the series
        double value = 255.0 * taylor_sin(2.0 * pi * a / 1024.0);
        table[i] =
            static_cast<std::int16_t>(value < 0 ? -static_cast<int>(-value + 0.5) : static_cast<int>(value + 0.5));
    }
    return table;
}

struct ClipRun {
    int last_entry;
    int y;
};

constexpr std::array<std::uint16_t, 128> make_clip_path() {
    // Entries 0 to 118 move left two columns per frame and down one row at these steps.
    constexpr std::array<ClipRun, 21> runs{{
        {9, 30},  {18, 31},  {26, 32},  {34, 33},  {41, 34},  {48, 35},  {55, 36},
        {61, 37}, {67, 38},  {73, 39},  {79, 40},  {84, 41},  {89, 42},  {93, 43},
        {97, 44}, {101, 45}, {105, 46}, {109, 47}, {112, 48}, {115, 49}, {118, 50},
    }};
    // Entries 119 to 127 turn back to the right while still moving down.
    constexpr std::array<std::array<int, 2>, 9> tail{{
        {80, 51},
        {82, 51},
        {84, 51},
        {86, 52},
        {88, 52},
        {90, 53},
        {92, 53},
        {94, 54},
        {96, 55},
    }};
    std::array<std::uint16_t, 128> path{};
    int run = 0;
    for (int n = 0; n <= 118; ++n) {
        if (n > runs[run].last_entry) ++run;
        path[n] = static_cast<std::uint16_t>(runs[run].y * machine::ScreenWidth + (318 - 2 * n));
    }
    for (int k = 0; k < 9; ++k) {
        path[119 + k] = static_cast<std::uint16_t>(tail[k][1] * machine::ScreenWidth + tail[k][0]);
    }
    return path;
}

}  // namespace detail

inline constexpr std::array<std::int16_t, 1280> SineTable = detail::make_sine_table();

struct ModelVertex {
    std::int16_t x, y, z;
};

// Vertices 0 to 3 are the face at z = -2048, in order around it; 4 to 7 the same
// corners at z = 2048.
inline constexpr std::array<ModelVertex, 8> CubeModel{{
    {-2048, 2048, -2048},
    {2048, 2048, -2048},
    {2048, -2048, -2048},
    {-2048, -2048, -2048},
    {-2048, 2048, 2048},
    {2048, 2048, 2048},
    {2048, -2048, 2048},
    {-2048, -2048, 2048},
}};

// 32 entries of red, green, blue.
inline constexpr std::array<std::uint8_t, 96> ShadeBaseColours{
    0,  0,  0,  3,  3,  3,  5,  5,  5,  16, 8,  4,  12, 12, 12, 20, 12, 8,  15, 15, 15, 17, 20, 18,
    32, 18, 8,  30, 18, 12, 20, 22, 22, 39, 22, 10, 26, 28, 28, 41, 26, 16, 45, 26, 14, 29, 29, 29,
    33, 24, 28, 47, 28, 16, 34, 32, 30, 51, 32, 20, 54, 42, 14, 57, 34, 20, 59, 37, 22, 52, 46, 20,
    43, 39, 39, 58, 48, 30, 56, 52, 30, 47, 47, 47, 54, 50, 38, 49, 49, 49, 51, 49, 49, 54, 54, 42,
};

inline constexpr std::array<std::uint16_t, 128> ClipPath = detail::make_clip_path();

}  // namespace echocube::assets
