#include "app/export_assets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "os/error.hpp"
#include "record/output_file.hpp"
#include "record/png_writer.hpp"

namespace echocube::app {

namespace {

namespace fs = std::filesystem;

// Shifts and masks fix the byte order whatever the host's own is: 0x1234 becomes 34 12.
std::vector<std::uint8_t> little_endian(std::span<const std::uint16_t> values) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * 2);
    for (std::uint16_t v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> sine_bytes() {
    std::vector<std::uint16_t> values;
    // The cast keeps the two's complement bits of a negative value: -2 becomes 0xFFFE and is
    // written as FE FF.
    for (std::int16_t v : assets::SineTable) values.push_back(static_cast<std::uint16_t>(v));
    return little_endian(values);
}

std::vector<std::uint8_t> cube_model_bytes() {
    std::vector<std::uint16_t> values;
    for (const auto& vertex : assets::CubeModel) {
        // Each vertex becomes six bytes, x then y then z, with no padding from the struct in
        // between.
        for (std::int16_t v : {vertex.x, vertex.y, vertex.z}) values.push_back(static_cast<std::uint16_t>(v));
    }
    return little_endian(values);
}

// The ShadeRamp colours that a level-0 face shows the TextureSheet with: entry c is
// base colour c mod 32 at the brightest block's factor, 26/32; value 32 shows base
// colour 0 of the next block, black.
std::array<std::uint8_t, machine::DacBytes> texture_sheet_palette() {
    // Zero-filled, so entry 0 and the entries above 32, which the loop never sets, stay black.
    std::array<std::uint8_t, machine::DacBytes> palette{};
    for (int c = 1; c <= 32; ++c) {
        for (int k = 0; k < 3; ++k) {
            // Multiplying before dividing keeps the precision, and the division rounds down: a
            // component of 63 gives 1638 / 32 = 51. The result stays within 6 bits, as the PNG's
            // palette field expects.
            palette[c * 3 + k] = static_cast<std::uint8_t>(assets::ShadeBaseColours[(c % 32) * 3 + k] * 26 / 32);
        }
    }
    return palette;
}

// The TitlePalette with the picture's second colouring in entries 224-255.
std::array<std::uint8_t, machine::DacBytes> second_colouring_palette() {
    std::array<std::uint8_t, machine::DacBytes> palette = assets::TitlePalette;
    // Entry 224 starts at byte 224 * 3 = 672. The 32 entries from there take 96 bytes, and
    // std::copy checks no bounds, so the source table must not be longer than that.
    std::copy(assets::PictureTargetColours.begin(), assets::PictureTargetColours.end(), palette.begin() + 672);
    return palette;
}

// Every file the export writes, made in memory first (all of them together are
// about 350 KB), so that DIR is looked at for names in the way before anything is
// written; write() then puts each into DIR under a hidden temporary name, and they
// all take their own names at once.
class Exporter {
public:
    void raw(const char* name, std::span<const std::uint8_t> bytes) {
        files_.push_back({name, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    }

    void png(const char* name, int width, int height, std::span<const std::uint8_t> pixels,
             std::span<const std::uint8_t> palette, std::optional<std::uint8_t> transparent = std::nullopt) {
        record::PngImage image;
        image.width = width;
        image.height = height;
        image.indices = pixels.first(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        image.palette_rgb6 = palette;
        image.transparent_index = transparent;
        files_.push_back({name, record::encode_png(image)});
    }

    void write(const fs::path& dir, record::OtherRun other) {
        record::OutputFolder folder(dir, true, other);
        folder.check_replaceable([this](const std::string& name) {
            return std::any_of(files_.begin(), files_.end(), [&](const File& file) { return file.name == name; });
        });
        for (const File& file : files_) folder.write(file.name, file.bytes);
        folder.commit();
    }

private:
    struct File {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<File> files_;
};

}  // namespace

void export_assets(const fs::path& dir, record::OtherRun other) {
    const auto sine = sine_bytes();
    const auto cube = cube_model_bytes();
    const auto clip = little_endian(assets::ClipPath);
    const auto sheet_palette = texture_sheet_palette();
    const auto second_palette = second_colouring_palette();
    const std::span<const std::uint8_t> picture(assets::TitlePicture.data(), assets::TitlePicturePixels);
    // DIR and its parents are made if missing, as `mkdir -p` would, and removed
    // again if the export fails while they are empty.
    {
        Exporter out;
        out.raw("TitlePalette.bin", assets::TitlePalette);
        out.raw("PictureTargetColours.bin", assets::PictureTargetColours);
        out.raw("ShadeBaseColours.bin", assets::ShadeBaseColours);
        out.raw("TextureSheet.bin", assets::TextureSheet);
        out.raw("BigTexture.bin", assets::BigTexture);
        out.raw("TitlePicture.bin", assets::TitlePicture);
        out.raw("Logo.bin", assets::Logo);
        out.raw("BackdropTile.bin", assets::BackdropTile);
        out.raw("SineTable.bin", sine);
        out.raw("CubeModel.bin", cube);
        out.raw("ClipPath.bin", clip);
        out.png("TitlePicture.png", assets::TitlePictureWidth, assets::TitlePictureHeight, picture,
                assets::TitlePalette);
        out.png("TitlePicture-second-colouring.png", assets::TitlePictureWidth, assets::TitlePictureHeight, picture,
                second_palette);
        out.png("Logo.png", assets::LogoWidth, assets::LogoHeight, assets::Logo, assets::TitlePalette,
                assets::LogoTransparent);
        out.png("BackdropTile.png", assets::BackdropTileWidth, assets::BackdropTileHeight, assets::BackdropTile,
                assets::TitlePalette);
        out.png("TextureSheet.png", assets::TextureSheetWidth, assets::TextureSheetHeight, assets::TextureSheet,
                sheet_palette);
        out.png("BigTexture.png", assets::BigTextureSize, assets::BigTextureSize, assets::BigTexture,
                assets::TitlePalette);
        out.write(dir, other);
    }
}

}  // namespace echocube::app
