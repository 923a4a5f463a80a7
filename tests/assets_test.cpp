// The built-in tables: the fixed values that decide behaviour, and every constraint
// the show relies on in the generated artwork.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "assets/artwork.hpp"
#include "assets/tables.hpp"

namespace {

using namespace echocube::assets;

// The samples fit 255 * sin(2 * pi * i / 1024) rounded to the nearest whole number: entry 1 is
// 1.56 and stored as 2, where cutting off would give 1.
TEST(SineTable, KnownEntries) {
    struct Case {
        int index;
        int value;
    };
    const Case cases[] = {
        {0, 0},     {1, 2},   {2, 3},      {85, 127},   {128, 180}, {171, 221},
        {256, 255}, {512, 0}, {640, -180}, {768, -255}, {1024, 0},  {1279, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(SineTable[c.index], c.value) << "entry " << c.index;
}

TEST(SineTable, RangeAndRepeat) {
    for (int i = 0; i < 1280; ++i) {
        EXPECT_GE(SineTable[i], -255) << i;
        EXPECT_LE(SineTable[i], 255) << i;
    }
    // A turn is 1024 entries and the table runs on for one more quarter, so a reader can take the
    // cosine at i + 256 for i up to 1023 without wrapping the index.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(SineTable[1024 + i], SineTable[i]) << i;
    // Odd symmetry of the sine: entry 512 + i is minus entry i.
    for (int i = 0; i < 512; ++i) EXPECT_EQ(SineTable[512 + i], -SineTable[i]) << i;
}

// The order matters as well as the values: corners 0 to 3 lie at z = -2048, and corner v + 4 has
// the x and y of corner v at z = 2048.
TEST(CubeModel, CornersAtPlusOrMinus2048) {
    const int expected[8][3] = {
        {-2048, 2048, -2048}, {2048, 2048, -2048}, {2048, -2048, -2048}, {-2048, -2048, -2048},
        {-2048, 2048, 2048},  {2048, 2048, 2048},  {2048, -2048, 2048},  {-2048, -2048, 2048},
    };
    for (int v = 0; v < 8; ++v) {
        EXPECT_EQ(CubeModel[v].x, expected[v][0]) << v;
        EXPECT_EQ(CubeModel[v].y, expected[v][1]) << v;
        EXPECT_EQ(CubeModel[v].z, expected[v][2]) << v;
    }
}

TEST(ShadeBaseColours, SampleEntries) {
    struct Case {
        int colour, r, g, b;
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 3, 3, 3}, {16, 33, 24, 28}, {20, 54, 42, 14}, {31, 54, 54, 42}};
    for (const auto& c : cases) {
        EXPECT_EQ(ShadeBaseColours[c.colour * 3 + 0], c.r) << c.colour;
        EXPECT_EQ(ShadeBaseColours[c.colour * 3 + 1], c.g) << c.colour;
        EXPECT_EQ(ShadeBaseColours[c.colour * 3 + 2], c.b) << c.colour;
    }
    EXPECT_TRUE(std::all_of(ShadeBaseColours.begin(), ShadeBaseColours.end(), [](int v) { return v <= 63; }));
}

// Each entry is an offset into rows of 320 bytes, row * 320 + column: 9918 is row 30, column 318.
TEST(ClipPath, KnownPositions) {
    EXPECT_EQ(ClipPath[0], 9918);
    EXPECT_EQ(ClipPath[63], 12352);
    EXPECT_EQ(ClipPath[127], 17696);
    // Entries 0 to 118 move two columns left per frame and never up.
    for (int n = 1; n <= 118; ++n) {
        EXPECT_EQ(ClipPath[n] % 320, 318 - 2 * n) << n;
        EXPECT_GE(ClipPath[n] / 320, ClipPath[n - 1] / 320) << n;
    }
    // Row 50, column 82. Entry 119 takes the last step left, to column 80, and from entry 120 on
    // the columns grow by 2.
    EXPECT_EQ(ClipPath[118], 50 * 320 + 82);
    // The turn: 119 to 127 move right again while still going down.
    const int turn[9][2] = {{80, 51}, {82, 51}, {84, 51}, {86, 52}, {88, 52}, {90, 53}, {92, 53}, {94, 54}, {96, 55}};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(ClipPath[119 + k], turn[k][1] * 320 + turn[k][0]) << 119 + k;
    // Every frame of 128 x 90 stays inside the 64,000-byte BackBuffer.
    for (int n = 0; n < 128; ++n) EXPECT_LE(ClipPath[n] + 89 * 320 + 127, 63999) << n;
}

TEST(Artwork, PaletteRoles) {
    EXPECT_EQ(TitlePalette[0], 0);
    EXPECT_EQ(TitlePalette[1], 0);
    EXPECT_EQ(TitlePalette[2], 0);
    for (auto v : TitlePalette) EXPECT_LE(v, 63);
    for (auto v : PictureTargetColours) EXPECT_LE(v, 63);
    const int floors[3] = {8, 15, 13};
    for (int entry = 1; entry <= 10; ++entry) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(TitlePalette[entry * 3 + c], floors[c]) << entry;
            // Eight brightening steps of 4 reach 63 only from 31 or more.
            EXPECT_GE(TitlePalette[entry * 3 + c], 31) << entry;
        }
    }
    // Index 672 is 224 * 3: these 96 components belong to entries 224 to 255, the range the title
    // picture's pixels use.
    for (int i = 0; i < 96; ++i) {
        EXPECT_LE(std::abs(TitlePalette[672 + i] - PictureTargetColours[i]), 64) << i;
    }
}

TEST(Artwork, ImagesUseOnlyTheirPaletteRanges) {
    // The loop stops at TitlePicturePixels because the array goes on with a tail that holds zeros,
    // which would fail this bound.
    for (int i = 0; i < TitlePicturePixels; ++i) {
        ASSERT_GE(TitlePicture[i], 224) << i;
    }
    for (auto v : Logo) ASSERT_TRUE((v >= 1 && v <= 10) || v == LogoTransparent);
    for (auto v : BackdropTile) ASSERT_TRUE(v >= 1 && v <= 10);
    for (auto v : BigTexture) ASSERT_TRUE(v >= 11 && v <= 222);
    for (auto v : TextureSheet) ASSERT_TRUE(v >= 1 && v <= 32);
}

TEST(Artwork, TitlePictureTail) {
    for (int i = 0; i < 64; ++i) EXPECT_EQ(TitlePicture[TitlePicturePixels + i], 0) << i;
    for (int i = 64; i < 80; ++i) EXPECT_EQ(TitlePicture[TitlePicturePixels + i], 255) << i;
}

TEST(Artwork, LogoEdgeRowsTransparentAndLettersFillIt) {
    for (int y : {0, 1, 2, 3, 87, 88, 89}) {
        for (int x = 0; x < LogoWidth; ++x) ASSERT_EQ(Logo[y * LogoWidth + x], LogoTransparent) << x << "," << y;
    }
    // The lettering fills most of the image: it spans most columns and rows.
    int left = LogoWidth, right = -1, top = LogoHeight, bottom = -1, drawn = 0;
    for (int y = 0; y < LogoHeight; ++y) {
        for (int x = 0; x < LogoWidth; ++x) {
            if (Logo[y * LogoWidth + x] == LogoTransparent) continue;
            ++drawn;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // With nothing drawn, right is still -1 and left still LogoWidth, so the span comes out
    // negative and the check fails instead of passing on an empty image.
    EXPECT_GE(right - left + 1, 200);
    EXPECT_GE(bottom - top + 1, 60);
    // The spans alone would pass with a few stray pixels near the corners, so a quarter of the
    // area must be drawn too.
    EXPECT_GE(drawn, LogoWidth * LogoHeight / 4);
}

// Mean brightness step across an image's wrapped edge against the largest step
// between neighbouring columns or rows inside it.
template <typename Brightness>
void expect_seamless(const std::uint8_t* pixels, int stride, int width, int height, Brightness brightness,
                     const char* name) {
    // The stride is separate from the width because a texture is a 64-pixel-wide part of a wider
    // sheet.
    auto at = [&](int x, int y) { return brightness(pixels[y * stride + x]); };
    // The modulo lets the same function measure the seam: for x = width - 1 it compares the last
    // column with column 0.
    auto column_step = [&](int x) {
        double sum = 0;
        for (int y = 0; y < height; ++y) sum += std::abs(at(x, y) - at((x + 1) % width, y));
        return sum / height;
    };
    auto row_step = [&](int y) {
        double sum = 0;
        for (int x = 0; x < width; ++x) sum += std::abs(at(x, y) - at(x, (y + 1) % height));
        return sum / width;
    };
    double inner_columns = 0, inner_rows = 0;
    // The loop ends before the last column, so the wrapped edge is not part of the maximum it is
    // judged by.
    for (int x = 0; x + 1 < width; ++x) inner_columns = std::max(inner_columns, column_step(x));
    for (int y = 0; y + 1 < height; ++y) inner_rows = std::max(inner_rows, row_step(y));
    EXPECT_LE(column_step(width - 1), inner_columns) << name;
    EXPECT_LE(row_step(height - 1), inner_rows) << name;
}

TEST(Artwork, TileAndTexturesWrapWithoutSeams) {
    expect_seamless(
        BackdropTile.data(), BackdropTileWidth, BackdropTileWidth, BackdropTileHeight,
        [](int e) { return TitlePalette[e * 3] * 3 + TitlePalette[e * 3 + 1] * 6 + TitlePalette[e * 3 + 2]; },
        "BackdropTile");
    // Sheet pixels run from 1 to 32, so the remainder turns 32 into colour 0 and leaves 1 to 31 as
    // they are. The weights 3, 6 and 1 need no division, since both sides of the comparison carry
    // the same factor.
    auto base = [](int v) {
        const int c = v % 32;
        return ShadeBaseColours[c * 3] * 3 + ShadeBaseColours[c * 3 + 1] * 6 + ShadeBaseColours[c * 3 + 2];
    };
    const char* names[4] = {"texture 0", "texture 1", "texture 2", "texture 3"};
    for (int t = 0; t < 4; ++t)
        expect_seamless(TextureSheet.data() + 64 * t, TextureSheetWidth, 64, 64, base, names[t]);
}

// Every colour of the given range appears somewhere, so none of the palette is wasted.
TEST(Artwork, ImagesUseTheirWholeRanges) {
    // Returns the first value that is missing, or -1 when none is, so a failed check prints the
    // unused colour.
    auto uses_all = [](auto begin, auto end, int lo, int hi) {
        for (int v = lo; v <= hi; ++v) {
            if (std::find(begin, end, static_cast<std::uint8_t>(v)) == end) return v;
        }
        return -1;
    };
    // The search leaves out the tail, whose bytes of 255 would count colour 255 as used even if no
    // pixel had it.
    EXPECT_EQ(uses_all(TitlePicture.begin(), TitlePicture.begin() + TitlePicturePixels, 224, 255), -1);
    EXPECT_EQ(uses_all(Logo.begin(), Logo.end(), 1, 10), -1);
}

}  // namespace
