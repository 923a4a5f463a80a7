// A PNG as libpng reads it back, for the tests that hold pictures to what they show.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace echocube::testing {

// Reads a PNG through libpng in file order: header fields, density and palette, then the rows,
// then the end chunk. `read` is set last, so a test checks it before using the rest.
struct PngRead {
    bool read = false;  // false if libpng could not read the whole picture
    png_uint_32 width = 0, height = 0;
    int colour_type = -1;
    int bit_depth = 0;
    png_uint_32 ppu_x = 0, ppu_y = 0;  // pHYs, 0 without one
    // Stays -1 without pHYs, which keeps that case apart from PNG_RESOLUTION_UNKNOWN, which is 0.
    int unit = -1;
    std::vector<png_color> palette;
    std::vector<std::vector<std::uint8_t>> rows;
};

inline PngRead read_png(const std::filesystem::path& path) {
    PngRead result;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back here with a nonzero value, skipping the rest of the block but not
    // the cleanup after it.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        result.width = png_get_image_width(png, info);
        result.height = png_get_image_height(png, info);
        result.colour_type = png_get_color_type(png, info);
        result.bit_depth = png_get_bit_depth(png, info);
        png_get_pHYs(png, info, &result.ppu_x, &result.ppu_y, &result.unit);
        png_colorp entries = nullptr;
        int count = 0;
        // Copied, because `entries` points into memory that goes with `info` below.
        if (png_get_PLTE(png, info, &entries, &count)) result.palette.assign(entries, entries + count);
        // No transforms are set, so rows stay packed: 320 pixels take 320 bytes at 8-bit indices,
        // 160 at 4-bit.
        result.rows.assign(result.height, std::vector<std::uint8_t>(png_get_rowbytes(png, info)));
        for (auto& row : result.rows) png_read_row(png, row.data(), nullptr);
        png_read_end(png, nullptr);
        result.read = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return result;
}

}  // namespace echocube::testing
