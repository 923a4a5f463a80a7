// First, plain artwork: simple gradients and shapes that meet every constraint.
#include "assets/generator/artgen.hpp"

namespace echocube::assetgen {

void make_title_picture(Artwork& art) {
    for (int k = 0; k < 32; ++k) {
        // The last entry, k = 31, is {31, 41, 32} and its target {32, 31, 15}: all within 6 bits.
        set_entry(art.palette, 224 + k, {k, k + 10, 63 - k});
        art.targets[k * 3 + 0] = static_cast<std::uint8_t>(63 - k);
        art.targets[k * 3 + 1] = static_cast<std::uint8_t>(k);
        art.targets[k * 3 + 2] = static_cast<std::uint8_t>(k / 2);
    }
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            art.picture[y * 320 + x] = static_cast<std::uint8_t>(224 + dither_level(y / 199.0, 32, x, y));
        }
    }
    for (int i = 0; i < 80; ++i) art.picture[64000 + i] = i < 64 ? 0 : 255;
}

void make_logo_and_tile(Artwork& art) {
    for (int k = 0; k < 10; ++k) set_entry(art.palette, 1 + k, {31 + 3 * k, 31 + 3 * k, 40 + 2 * k});
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 240; ++x) {
            // Eight bars, each 26 columns wide (2 to 27 of every 30), in rows 10 to 79; the rest
            // is transparent, so the edge rows stay empty.
            bool inside = y >= 10 && y < 80 && (x % 30) >= 2 && (x % 30) < 28;
            art.logo[y * 240 + x] = inside ? static_cast<std::uint8_t>(1 + dither_level((y - 10) / 69.0, 10, x, y)) : 255;
        }
    }
    for (int y = 0; y < 20; ++y) {
        // A 2 x 2 checkerboard of 16 x 10 blocks, values 1 and 5; an even number of blocks each
        // way lets it continue across the tile's edges.
        for (int x = 0; x < 32; ++x) art.tile[y * 32 + x] = static_cast<std::uint8_t>(1 + ((x / 16 + y / 10) & 1) * 4);
    }
}

void make_texture_sheet(Artwork& art) {
    for (int y = 0; y < 64; ++y) {
        // The remainder is 0 to 30, so values are 1 to 31, never 0.
        for (int x = 0; x < 256; ++x) art.sheet[y * 256 + x] = static_cast<std::uint8_t>(1 + ((x + y) % 31));
    }
}

void make_big_texture(Artwork& art) {
    for (int k = 0; k < 212; ++k) set_entry(art.palette, 11 + k, {k * 63 / 211, 63 - k * 63 / 211, 32});
    for (int y = 0; y < 256; ++y) {
        // x + y is 0 to 510, scaled to 0 to 211: opposite corners get 11 and 222, the ends of the
        // range coloured above.
        for (int x = 0; x < 256; ++x) art.big[y * 256 + x] = static_cast<std::uint8_t>(11 + ((x + y) * 211 / 510));
    }
}

}  // namespace echocube::assetgen
