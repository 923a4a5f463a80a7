// Writes an 8-bit paletted PNG: the bytes as palette indices, the palette given as
// 6-bit DAC levels (shown as 8-bit by (v * 255 + 31) / 63), optionally one index
// transparent, optionally each pixel scaled up by whole factors, and a pHYs chunk
// wherever the written pixels are not square.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/bus.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "record/screen_scale.hpp"

namespace echocube::record {

struct PngImage {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> indices;       // width * height bytes, rows top to bottom
    std::span<const std::uint8_t> palette_rgb6;  // 3 bytes per entry, up to 256 entries
    std::optional<std::uint8_t> transparent_index;
    int scale_x = 1;
    int scale_y = 1;
    // The shape of one pixel of `indices` as it is meant to be seen, width to height
    // (5:6 for the screen's 320x200 on a 4:3 monitor).
    int aspect_x = 1;
    int aspect_y = 1;
};

// A refresh (its Screen bytes and its DAC's 768 levels) as a picture at `scale`:
// what `record --format png` writes, and a screenshot. The spans must outlive it.
PngImage screen_image(const machine::Refresh& refresh, ScreenScale scale);

// Writes `image` to `path` directly (the caller chooses a temporary name if it needs
// one). Throws os::Failure if the file cannot be written.
void write_png(const std::filesystem::path& path, const PngImage& image);

// The same PNG in memory, for a caller that writes it out itself. Throws os::Failure
// if the image is invalid or libpng fails.
std::vector<std::uint8_t> encode_png(const PngImage& image);

}  // namespace echocube::record
