// Writes an 8-bit paletted PNG: the bytes as palette indices, the palette given as
// 6-bit DAC levels (shown as 8-bit by (v * 255 + 31) / 63), optionally one index
// transparent, optionally each pixel scaled up by whole factors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace echocube::host {

struct PngImage {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> indices;      // width * height bytes, rows top to bottom
    std::span<const std::uint8_t> palette_rgb6;  // 3 bytes per entry, up to 256 entries
    std::optional<std::uint8_t> transparent_index;
    int scale_x = 1;
    int scale_y = 1;
};

// Writes `image` to `path` directly (the caller chooses a temporary name if it needs
// one). Returns false and sets `error` if the file cannot be written.
bool write_png(const std::filesystem::path& path, const PngImage& image, std::string& error);

}  // namespace echocube::host
