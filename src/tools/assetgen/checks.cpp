// The constraints on the artwork that the show's behaviour rests on.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "assets/tables.hpp"
#include "tools/assetgen/artgen.hpp"

namespace echocube::assetgen {

namespace {

// Gathers messages instead of stopping at the first, so one run reports the violations of every
// check.
struct Problems {
    std::vector<std::string> list;
    void add(std::string message) { list.push_back(std::move(message)); }
};

std::string at(int x, int y) { return " at (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Every pixel of a width x height image lies in lo..hi, or equals `extra` if given.
void check_range(Problems& problems, const char* name, const std::uint8_t* pixels, int width, int height, int lo,
                 int hi, int extra = -1) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = pixels[y * width + x];
            // The default `extra` of -1 matches no pixel, because v comes from a byte and is 0 to
            // 255. The logo passes 255 to admit its transparent pixels.
            if ((v < lo || v > hi) && v != extra) {
                problems.add(std::string(name) + " value " + std::to_string(v) + at(x, y) + " is outside " +
                             std::to_string(lo) + ".." + std::to_string(hi));
                return;  // one message per image is enough
            }
        }
    }
}

}  // namespace

bool seamless(const std::uint8_t* pixels, int stride, int width, int height,
              const std::function<int(int)>& brightness) {
    // Rows are `stride` apart but only `width` wide, so a 64-wide texture can be read in place
    // from the 256-wide sheet.
    auto at = [&](int x, int y) { return brightness(pixels[y * stride + x]); };
    // Mean brightness difference between column x and the next (wrapping), and
    // between row y and the next.
    auto column_step = [&](int x) {
        long sum = 0;
        for (int y = 0; y < height; ++y) sum += std::abs(at(x, y) - at((x + 1) % width, y));
        return static_cast<double>(sum) / height;
    };
    auto row_step = [&](int y) {
        long sum = 0;
        for (int x = 0; x < width; ++x) sum += std::abs(at(x, y) - at(x, (y + 1) % height));
        return static_cast<double>(sum) / width;
    };
    double inner_columns = 0.0, inner_rows = 0.0;
    // Stops at width - 2: column width - 1 pairs with column 0, and that wrapped step must stay
    // out of the maximum it is measured against.
    for (int x = 0; x + 1 < width; ++x) inner_columns = std::max(inner_columns, column_step(x));
    for (int y = 0; y + 1 < height; ++y) inner_rows = std::max(inner_rows, row_step(y));
    // The limit is relative to the image's own contrast. Columns of brightness 0, 10, 20, 30 have
    // inner steps of 10 but a wrapped step of 30, so they fail; a flat image passes with 0 against
    // 0.
    return column_step(width - 1) <= inner_columns && row_step(height - 1) <= inner_rows;
}

// Returns an empty list when every check passes. The palette loops test single components, so one
// entry can be reported more than once.
std::vector<std::string> check_artwork(const Artwork& art) {
    Problems problems;

    for (std::size_t i = 0; i < art.palette.size(); ++i) {
        if (art.palette[i] > 63) {
            problems.add("TitlePalette entry " + std::to_string(i / 3) + " has a component above 63");
        }
    }
    for (std::size_t i = 0; i < art.targets.size(); ++i) {
        if (art.targets[i] > 63) {
            problems.add("PictureTargetColours entry " + std::to_string(i / 3) + " has a component above 63");
        }
        // 672 is 224 * 3, the red of entry 224, so target i is paired with the same component of
        // the picture's colours. Messages number the targets from 0: target 31 belongs to palette
        // entry 255.
        int start = art.palette[672 + i];
        int target = art.targets[i];
        if (target - start > 64 || start - target > 64) {
            problems.add("PictureTargetColours entry " + std::to_string(i / 3) + " lies more than 64 from its start");
        }
    }
    if (art.palette[0] != 0 || art.palette[1] != 0 || art.palette[2] != 0) {
        problems.add("TitlePalette entry 0 is not black");
    }
    static constexpr int floors[3] = {8, 15, 13};
    for (int entry = 1; entry <= 10; ++entry) {
        for (int c = 0; c < 3; ++c) {
            int v = art.palette[entry * 3 + c];
            if (v < floors[c]) {
                problems.add("TitlePalette entry " + std::to_string(entry) + " is below the backdrop fade floor");
            }
            // Eight steps of 4 add 32: a component of 31 reaches 63, while 30 stops at 62.
            if (v < 31) {
                problems.add("TitlePalette entry " + std::to_string(entry) +
                             " has a component below 31: eight brightening steps would not reach white");
            }
        }
    }

    // Disjoint palette ranges: the picture 224-255, logo and tile 1-10, BigTexture 11-222.
    check_range(problems, "TitlePicture", art.picture.data(), assets::TitlePictureWidth, assets::TitlePictureHeight,
                224, 255);
    check_range(problems, "Logo", art.logo.data(), 240, 90, 1, 10, 255);
    check_range(problems, "BackdropTile", art.tile.data(), 32, 20, 1, 10);
    check_range(problems, "BigTexture", art.big.data(), 256, 256, 11, 222);
    // These values overlap the logo's 1-10 because they are not title palette entries; the seam
    // check below looks them up in ShadeBaseColours.
    check_range(problems, "TextureSheet", art.sheet.data(), 256, 64, 1, 32);

    // The tail follows the pixels in the same array: bytes 0 to 63 must be 0 and bytes 64 to 79
    // must be 255.
    for (int i = 0; i < 80; ++i) {
        int expected = i < 64 ? 0 : 255;
        if (art.picture[assets::TitlePicturePixels + i] != expected) {
            problems.add("TitlePicture tail byte " + std::to_string(i) + " is not " + std::to_string(expected));
            break;
        }
    }

    // These are the rows make_logo_and_tile blanks (y < 4 or y > 86), so both places must change
    // together. The break leaves only the x loop, giving one message per row.
    for (int y : {0, 1, 2, 3, 87, 88, 89}) {
        for (int x = 0; x < 240; ++x) {
            if (art.logo[y * 240 + x] != 255) {
                problems.add("Logo row " + std::to_string(y) + " is not fully transparent" + at(x, y));
                break;
            }
        }
    }

    // The backdrop tile and each face texture wrap without a seam.
    auto title_brightness = [&](int entry) {
        // Weights red, green and blue 3:6:1, roughly as the eye does. The sum is not scaled back,
        // since seamless only compares steps with each other.
        return art.palette[entry * 3] * 3 + art.palette[entry * 3 + 1] * 6 + art.palette[entry * 3 + 2];
    };
    if (!seamless(art.tile.data(), 32, 32, 20, title_brightness)) {
        problems.add(
            "BackdropTile is not seamless: its wrapped edges differ more than any neighbouring columns or rows");
    }
    auto base_brightness = [](int value) {
        // Sheet values run from 1 to 32, so the remainder sends 32 to base colour 0 and leaves 1
        // to 31 as they are.
        const int c = value % 32;
        return assets::ShadeBaseColours[c * 3] * 3 + assets::ShadeBaseColours[c * 3 + 1] * 6 +
               assets::ShadeBaseColours[c * 3 + 2];
    };
    for (int t = 0; t < 4; ++t) {
        // The textures lie side by side: texture 1 starts at column 64, and the stride of 256
        // reaches its next row. Each must wrap at its own width of 64, not the sheet's.
        if (!seamless(art.sheet.data() + t * 64, 256, 64, 64, base_brightness)) {
            problems.add("TextureSheet texture " + std::to_string(t) + " does not tile: its wrapped edges form a seam");
        }
    }

    return problems.list;
}

}  // namespace echocube::assetgen
