// The artwork generator's shared pieces: the tables it fills, small deterministic
// maths (no platform libm calls whose last bits could differ between machines),
// ordered dithering and a fixed-seed hash for noise.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/artwork.hpp"

namespace echocube::assetgen {

struct Artwork {
    std::array<std::uint8_t, machine::DacBytes> palette{};
    std::array<std::uint8_t, 96> targets{};
    std::array<std::uint8_t, 16384> sheet{};
    std::array<std::uint8_t, 65536> big{};
    std::array<std::uint8_t, assets::TitlePictureBytes> picture{};
    std::array<std::uint8_t, 21600> logo{};
    std::array<std::uint8_t, 640> tile{};
};

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Each part of the artwork; every one writes only its own tables and palette entries.
void make_title_picture(Artwork& art);  // entries 224-255, targets, picture and tail
void make_logo_and_tile(Artwork& art);  // entries 1-10, logo, backdrop tile
void make_texture_sheet(Artwork& art);  // the four 64x64 textures
void make_big_texture(Artwork& art);    // entries 11-222 and the 256x256 texture

// The program's icon, drawn from the cube and its BigTexture: size x size pixels of
// red, green, blue and alpha, rows top to bottom, and the same as a PNG (icon.cpp);
// write_icons writes echocube-SIZE.png into the folder for each of the sizes a
// desktop's icon theme looks for. Throws os::Failure if a file cannot be written.
inline constexpr int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
std::vector<std::uint8_t> icon_pixels(const Artwork& art, int size);
std::vector<std::uint8_t> draw_icon(const Artwork& art, int size);
void write_icons(const Artwork& art, const std::filesystem::path& folder);

// True when an image wraps without a seam: the step across its wrapped edge, in
// mean brightness difference per column (and per row), is no larger than the
// largest step between neighbouring columns (rows) inside it.
bool seamless(const std::uint8_t* pixels, int stride, int width, int height, const std::function<int(int)>& brightness);

// Every constraint the show relies on; one message per violation.
std::vector<std::string> check_artwork(const Artwork& art);

// ---- maths ----

inline constexpr double Pi = 3.14159265358979323846;

double sin_turns(double turns);  // sin(2 pi turns), any turns
inline double cos_turns(double turns) { return sin_turns(turns + 0.25); }
// atan2(y, x) in turns, 0 .. 1, counter-clockwise from the +x axis.
double atan2_turns(double y, double x);
double clamp01(double v);
double smoothstep(double edge0, double edge1, double v);
double mix(double a, double b, double t);
int floor_int(double v);

// 8x8 Bayer threshold, (0.5 .. 63.5) / 64.
double bayer(int x, int y);
// Picks one of `levels` steps (0 .. levels-1) for t in 0..1, ordered-dithered.
int dither_level(double t, int levels, int x, int y);

// Fixed-seed integer hash to 0..1, and smooth value noise over a wrapping lattice
// (period cells in x and y) so that noise tiles.
double hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed);
double value_noise(double x, double y, int period_x, int period_y, std::uint32_t seed);
double fractal_noise(double x, double y, int period_x, int period_y, int octaves, std::uint32_t seed);

// Palette helpers.
void set_entry(std::array<std::uint8_t, machine::DacBytes>& palette, int entry, Rgb colour);
Rgb mix_rgb(Rgb a, Rgb b, double t);

}  // namespace echocube::assetgen
