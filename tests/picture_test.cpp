// The picture in the window: its 4:3 and integer geometry, the sharp-bilinear taps,
// and the software scaler, whose drawing of only what changed must always equal a
// whole drawing of the same refresh.
#include "picture/picture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "machine/refresh.hpp"
#include "picture/refresh_changes.hpp"

namespace echocube::picture {
namespace {

TEST(WindowGeometry, PictureKeepsFourByThreeCentredInTheWindow) {
    struct Case {
        int width, height;
        PictureRect picture;
    };
    const Case cases[] = {
        {960, 720, {0, 0, 960, 720}},        // exactly 4:3
        {1000, 720, {20, 0, 960, 720}},      // wider: bars left and right
        {960, 800, {0, 40, 960, 720}},       // taller: bars above and below
        {1920, 1080, {240, 0, 1440, 1080}},  // a 16:9 screen
        {1600, 1200, {0, 0, 1600, 1200}},    // 5 x 6 of 320x200
        {1280, 1024, {0, 32, 1280, 960}},    // 5:4
        {1001, 721, {20, 0, 961, 721}},      // 961.33 rounds to 961
        {1003, 722, {20, 0, 963, 722}},      // 962.67 rounds to 963
        {321, 1000, {0, 379, 321, 241}},     // 240.75 rounds to 241
        {1, 1, {0, 0, 1, 1}},                // never empty
        {0, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_picture(c.width, c.height), c.picture) << c.width << "x" << c.height;
    }
}

TEST(WindowGeometry, UpscaleIsTheSmallestWholeFactorThatReachesThePicture) {
    struct Case {
        int width, height, max_width, max_height;
        ScaleFactors factors;
    };
    const Case cases[] = {
        {960, 720, 0, 0, {3, 4}},    // 960x800, shrunk to 960x720
        {1600, 1200, 0, 0, {5, 6}},  // exact: the final scale is 1:1
        {1440, 1080, 0, 0, {5, 6}},        {640, 480, 0, 0, {2, 3}},
        {320, 240, 0, 0, {1, 2}},          {200, 150, 0, 0, {1, 1}},  // smaller than the Screen: no upscale
        {2880, 2160, 0, 0, {9, 11}},                                  // 4K fullscreen
        {2880, 2160, 2048, 2048, {6, 10}},                            // held to the renderer's largest texture
        {960, 720, 100, 100, {1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upscale_factors(c.width, c.height, c.max_width, c.max_height), c.factors)
            << c.width << "x" << c.height;
    }
}

TEST(WindowGeometry, IntegerScalingKeepsPixelsNearFiveBySix) {
    struct Case {
        int width, height;
        ScaleFactors factors;
    };
    const Case cases[] = {
        {1600, 1200, {5, 6}},  // exact
        {960, 720, {3, 3}},    // 3 down fits 720; 5/6 of 3 rounds to 3
        {1280, 1024, {4, 5}}, {1920, 1080, {4, 5}}, {3840, 2160, {8, 10}},
        {640, 480, {2, 2}},   {320, 240, {1, 1}},   {100, 100, {1, 1}},  // never below 1x1
        {400, 1200, {1, 1}},  // narrow: the vertical factor comes down until it fits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integer_factors(c.width, c.height), c.factors) << c.width << "x" << c.height;
    }
    EXPECT_EQ(integer_picture(1000, 700), (PictureRect{20, 50, 960, 600}));
}

TEST(SharpBilinear, EachScreenPixelCoversWholeWindowPixelsAndEdgesBlendOnce) {
    // A whole factor: no blends at all.
    for (const SharpTap& tap : sharp_taps(320, 960)) EXPECT_EQ(tap.next_weight, 0);
    EXPECT_EQ(sharp_taps(320, 960)[4], (SharpTap{1, 0}));
    // 200 rows in 720: 3.6 window rows each; window row 3 is 0.4 of row 1.
    const std::vector<SharpTap> rows = sharp_taps(200, 720);
    EXPECT_EQ(rows[0], (SharpTap{0, 0}));
    EXPECT_EQ(rows[2], (SharpTap{0, 0}));
    EXPECT_EQ(rows[3], (SharpTap{0, 102}));  // 0.4 x 256, rounded
    EXPECT_EQ(rows[4], (SharpTap{1, 0}));
    EXPECT_EQ(rows.back(), (SharpTap{199, 0}));

    struct Case {
        int source, output;
    };
    for (const Case c : {Case{200, 720}, Case{320, 961}, Case{200, 241}, Case{320, 2879}, Case{200, 1081}}) {
        SCOPED_TRACE(std::to_string(c.source) + " in " + std::to_string(c.output));
        const std::vector<SharpTap> taps = sharp_taps(c.source, c.output);
        ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.output));
        // Every Screen pixel is shown whole, in order, in at least one window pixel
        // less than the whole factor below the scale (the rest of its share is in the
        // blends at its edges), and between two Screen pixels at most one window
        // pixel blends.
        std::vector<int> whole(static_cast<std::size_t>(c.source), 0);
        for (std::size_t i = 0; i < taps.size(); ++i) {
            if (taps[i].next_weight == 0) ++whole[taps[i].source];
            if (i > 0) {
                EXPECT_GE(taps[i].source, taps[i - 1].source);
                EXPECT_LE(taps[i].source, taps[i - 1].source + 1);
                // Two blends in a row are of two different edges.
                EXPECT_FALSE(taps[i].next_weight != 0 && taps[i - 1].next_weight != 0 &&
                             taps[i].source == taps[i - 1].source)
                    << i;
            }
            EXPECT_LT(taps[i].next_weight, 256);
        }
        for (int count : whole) EXPECT_GE(count, c.output / c.source - 1);
    }
}

TEST(SharpBilinear, BlendMixesEachChannel) {
    EXPECT_EQ(blend(0xFF000000u, 0xFFFFFFFFu, 0), 0xFF000000u);
    EXPECT_EQ(blend(0xFF000000u, 0xFFFFFFFFu, 128), 0xFF7F7F7Fu);
    EXPECT_EQ(blend(0x00FF0000u, 0x000000FFu, 64), 0x00BF003Fu);
    EXPECT_EQ(blend(0x12345678u, 0x12345678u, 200), 0x12345678u);
}

TEST(SharpBilinear, FastRowBlendEqualsThePlainOne) {
    std::mt19937 random(2024);
    for (const std::size_t count : {0u, 1u, 3u, 4u, 5u, 17u, 960u}) {
        std::vector<std::uint32_t> a(count);
        std::vector<std::uint32_t> b(count);
        for (std::size_t i = 0; i < count; ++i) {
            a[i] = static_cast<std::uint32_t>(random());
            b[i] = static_cast<std::uint32_t>(random());
        }
        // Extreme channels too: all ones against all zeros.
        if (count > 2) {
            a[0] = 0xFFFFFFFFu;
            b[0] = 0;
            a[1] = 0;
            b[1] = 0xFFFFFFFFu;
        }
        for (const std::uint32_t weight : {0u, 1u, 77u, 128u, 255u, 256u}) {
            std::vector<std::uint32_t> plain(count + 1, 0xDEADBEEFu);
            std::vector<std::uint32_t> fast(count + 1, 0xDEADBEEFu);
            blend_row_plain(a.data(), b.data(), plain.data(), count, weight);
            blend_row(a.data(), b.data(), fast.data(), count, weight);
            ASSERT_EQ(fast, plain) << count << " pixels, weight " << weight;
            EXPECT_EQ(fast[count], 0xDEADBEEFu);  // nothing past the row
        }
    }
}

// A window-sized buffer the scaler draws into, with a pitch wider than the window.
struct Canvas {
    int width, height, pitch_pixels;
    std::vector<std::uint32_t> pixels;
    Canvas(int w, int h)
        : width(w), height(h), pitch_pixels(w + 7), pixels(static_cast<std::size_t>(h) * (w + 7), 0xDEADBEEF) {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * pitch_pixels + x]; }
    int pitch_bytes() const { return pitch_pixels * 4; }
};

// A scaler drawn as the window host and the window draw it: each refresh with what
// differs from the one drawn before (everything for the first).
class Drawing {
public:
    Drawing(int width, int height, bool integer) { scaler.configure(width, height, integer); }

    std::span<const PictureRect> draw(const std::vector<std::uint8_t>& screen, const machine::DacColours& colours,
                                      Canvas& canvas, bool everything) {
        const machine::Refresh now{machine::ScreenView(screen.data(), machine::ScreenBytes), levels_, colours};
        if (drawn_any_) {
            changes_.find(now, before_.view());
        } else {
            changes_.all();
        }
        const auto drawn =
            scaler.draw(now.screen, colours, changes_, canvas.pixels.data(), canvas.pitch_bytes(), everything);
        before_.keep(now);
        drawn_any_ = true;
        return drawn;
    }

    PictureScaler scaler;

private:
    std::array<std::uint8_t, machine::DacBytes> levels_{};  // the scaler draws from colours alone
    RefreshChanges changes_;
    machine::KeptRefresh before_;
    bool drawn_any_ = false;
};

TEST(PictureScaler, DrawsThePictureAndBarsInColourZero) {
    std::vector<std::uint8_t> screen(320 * 200);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) screen[static_cast<std::size_t>(y * 320 + x)] = x < 160 ? 1 : 2;
    }
    machine::DacColours colours{};
    colours[0] = 0x000000AA;
    colours[1] = 0x00FF0000;
    colours[2] = 0x0000FF00;
    for (const bool integer : {false, true}) {
        SCOPED_TRACE(integer ? "integer" : "sharp");
        Canvas canvas(1000, 720);
        Drawing drawing(canvas.width, canvas.height, integer);
        const PictureRect p = drawing.scaler.picture();
        EXPECT_EQ(p, integer ? (PictureRect{20, 60, 960, 600}) : (PictureRect{20, 0, 960, 720}));
        const auto drawn = drawing.draw(screen, colours, canvas, true);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0], (PictureRect{0, 0, 1000, 720}));
        EXPECT_EQ(canvas.at(0, 0), 0x000000AAu);
        EXPECT_EQ(canvas.at(p.x - 1, 360), 0x000000AAu);
        EXPECT_EQ(canvas.at(p.x + p.width, 360), 0x000000AAu);
        EXPECT_EQ(canvas.at(999, 719), 0x000000AAu);
        EXPECT_EQ(canvas.at(p.x, p.y), 0x00FF0000u);
        EXPECT_EQ(canvas.at(p.x + 479, p.y + p.height - 1), 0x00FF0000u);
        EXPECT_EQ(canvas.at(p.x + 480, p.y), 0x0000FF00u);
        EXPECT_EQ(canvas.at(p.x + p.width - 1, p.y + p.height - 1), 0x0000FF00u);
        EXPECT_EQ(canvas.at(1000, 0), 0xDEADBEEFu);  // nothing beyond the row's width
        // Nothing changed: nothing drawn.
        EXPECT_TRUE(drawing.draw(screen, colours, canvas, false).empty());
    }
}

TEST(PictureScaler, DrawingWhatChangedEqualsDrawingEverything) {
    std::mt19937 random(12345);  // 32-bit results: colours as they come
    std::vector<std::uint8_t> screen(320 * 200);
    machine::DacColours colours{};
    for (auto& c : colours) c = static_cast<std::uint32_t>(random());
    for (auto& b : screen) b = static_cast<std::uint8_t>(random());
    struct Case {
        int width, height;
        bool integer;
    };
    for (const Case c :
         {Case{960, 720, false}, Case{1003, 722, false}, Case{641, 700, false}, Case{1280, 1024, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Canvas running(c.width, c.height);
        Drawing incremental(c.width, c.height, c.integer);
        incremental.draw(screen, colours, running, true);
        for (int step = 0; step < 30; ++step) {
            // A few rectangles of new bytes, now and then a changed colour.
            for (int r = 0; r < 3; ++r) {
                const int x0 = static_cast<int>(random() % 320);
                const int y0 = static_cast<int>(random() % 200);
                const int x1 = std::min(320, x0 + static_cast<int>(random() % 40));
                const int y1 = std::min(200, y0 + static_cast<int>(random() % 40));
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x)
                        screen[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(random());
                }
            }
            if (step % 7 == 3) colours[1 + random() % 255] = static_cast<std::uint32_t>(random());
            if (step == 20) colours[0] = static_cast<std::uint32_t>(random());
            incremental.draw(screen, colours, running, false);

            Canvas whole(c.width, c.height);
            Drawing fresh(c.width, c.height, c.integer);
            fresh.draw(screen, colours, whole, true);
            ASSERT_EQ(running.pixels, whole.pixels) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace echocube::picture
