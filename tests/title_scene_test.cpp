// The title scene: its wave tables, the picture's wobble, the logo's wave, the
// transparent copies, and the scene as a whole on the headless PC: its refreshes,
// its colours, the clip's entry and Esc in the logo wave.
#include "show/title_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/platform.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"
#include "started_show.hpp"

namespace {

using namespace echocube;

using Buffer = std::array<std::uint8_t, machine::ScreenBytes>;

TEST(WaveTables, WaveTableIsOnePeriodAround64) {
    show::WaveTable wave{};
    show::build_wave_table(wave);
    struct Case {
        int first, last, value;
    };
    const Case cases[] = {{0, 1, 64},   {2, 2, 65},    {25, 39, 79},  {63, 64, 64},
                          {66, 66, 63}, {89, 103, 49}, {127, 127, 64}};
    for (const Case& c : cases) {
        for (int k = c.first; k <= c.last; ++k) EXPECT_EQ(wave[k], c.value) << "entry " << k;
    }
    EXPECT_EQ(*std::min_element(wave.begin(), wave.end()), 49);
    EXPECT_EQ(*std::max_element(wave.begin(), wave.end()), 79);
    for (int j = 0; j < 64; ++j) EXPECT_EQ(wave[j] - 64, 64 - wave[64 + j]) << "entry " << j;

    show::LogoWaveTable logo_wave{};
    show::build_logo_wave_table(wave, logo_wave);
    EXPECT_EQ(logo_wave[0], 14 * 240);
    EXPECT_EQ(logo_wave[32], 29 * 240);
    EXPECT_EQ(logo_wave[96], -240);
    for (int k = 0; k < 128; ++k) EXPECT_EQ(logo_wave[k], (wave[k] - 50) * 240) << "entry " << k;
}

// A picture whose every byte tells where it was read from (i mod 251), with the real
// picture's tail: 64 bytes of 0, then 16 of 255.
std::vector<std::uint8_t> numbered_picture() {
    std::vector<std::uint8_t> picture(64080);
    for (std::size_t i = 0; i < assets::TitlePicturePixels; ++i) picture[i] = static_cast<std::uint8_t>(i % 251);
    std::fill(picture.begin() + assets::TitlePicturePixels, picture.begin() + assets::TitlePicturePixels + 64,
              std::uint8_t{0});
    std::fill(picture.begin() + 64064, picture.end(), std::uint8_t{255});
    return picture;
}

class WobbleTest : public ::testing::Test {
protected:
    WobbleTest() : picture(numbered_picture()) { show::build_wave_table(wave); }

    // BackBuffer row r was read from the picture starting at r * 320 + shift.
    void expect_row_moved(int r, int shift) {
        for (int x = 0; x < 320; ++x) {
            ASSERT_EQ(back_buffer[static_cast<std::size_t>(r * 320 + x)],
                      picture[static_cast<std::size_t>(r * 320 + shift + x)])
                << "row " << r << " column " << x;
        }
    }
    show::PictureImage image() const { return show::PictureImage{picture.data(), 64080}; }

    std::vector<std::uint8_t> picture;
    show::WaveTable wave{};
    Buffer back_buffer{};
};

TEST_F(WobbleTest, FirstCallMovesRowsByTheFirstEntriesAndReadsTheTailOnTheLastRow) {
    std::uint8_t phase = 0;
    show::wobble_picture(back_buffer, image(), wave, phase);
    EXPECT_EQ(phase, 8);
    expect_row_moved(0, 64);
    expect_row_moved(2, 65);
    expect_row_moved(32, 79);
    expect_row_moved(150, wave[22]);
    EXPECT_EQ(wave[71], 59);
    expect_row_moved(199, 59);
    EXPECT_TRUE(std::all_of(back_buffer.end() - 59, back_buffer.end(), [](std::uint8_t v) { return v == 0; }));

    // The real picture carries the same tail behind its last row.
    show::wobble_picture(back_buffer, assets::TitlePicture, wave, phase = 0);
    EXPECT_TRUE(std::all_of(back_buffer.end() - 59, back_buffer.end(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(std::equal(back_buffer.begin(), back_buffer.begin() + 320, assets::TitlePicture.begin() + 64));
}

TEST_F(WobbleTest, EntryIndexWrapsAt128AndThePhaseAt256) {
    std::uint8_t phase = 248;
    show::wobble_picture(back_buffer, image(), wave, phase);
    EXPECT_EQ(phase, 0);
    expect_row_moved(0, wave[124]);
    expect_row_moved(3, wave[127]);
    expect_row_moved(4, wave[0]);
    expect_row_moved(199, wave[(124 + 199) % 128]);
    // The wave moves up four rows a call: phase 8 starts where phase 0's row 4 was.
    phase = 8;
    show::wobble_picture(back_buffer, image(), wave, phase);
    expect_row_moved(0, wave[4]);
}

// A logo without a transparent byte, each byte its own row number.
std::vector<std::uint8_t> numbered_logo() {
    std::vector<std::uint8_t> logo(21600);
    for (std::size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<std::uint8_t>(i / 240);
    return logo;
}

class LogoWaveTest : public ::testing::Test {
protected:
    LogoWaveTest() {
        show::build_wave_table(wave);
        show::build_logo_wave_table(wave, logo_wave);
        image.fill(255);
    }
    std::uint8_t at(int row, int column) const { return image[static_cast<std::size_t>(row * 240 + column)]; }
    // Column c holds the numbered logo from row `shift` on and 255 everywhere else.
    void expect_numbered_column(int c, int shift) {
        for (int row = 0; row < 120; ++row) {
            const int logo_row = row - shift;
            const int expected = logo_row >= 0 && logo_row < 90 ? logo_row : 255;
            ASSERT_EQ(at(row, c), expected) << "column " << c << " row " << row;
        }
    }

    show::WaveTable wave{};
    show::LogoWaveTable logo_wave{};
    std::array<std::uint8_t, show::LogoWaveImageBytes> image{};
};

TEST_F(LogoWaveTest, FirstCallShiftsEachColumnByItsEntry) {
    const std::vector<std::uint8_t> logo = numbered_logo();
    std::uint8_t phase = 0;
    show::wave_logo(image, show::LogoImage{logo.data(), 21600}, logo_wave, phase);
    EXPECT_EQ(phase, 8);
    expect_numbered_column(0, 14);
    expect_numbered_column(32, 29);
    expect_numbered_column(96, -1);  // the logo's top row is lost above the image
    expect_numbered_column(239, (wave[239 % 128] - 50));
}

TEST_F(LogoWaveTest, LastRowIsNeverWritten) {
    const std::vector<std::uint8_t> logo = numbered_logo();
    std::uint8_t phase = 0;
    for (int call = 0; call < 64; ++call) {
        show::wave_logo(image, show::LogoImage{logo.data(), 21600}, logo_wave, phase);
        for (int c = 0; c < 240; ++c) ASSERT_EQ(at(119, c), 255) << "call " << call << " column " << c;
    }
    EXPECT_EQ(phase, 0);
}

// The real logo's empty top and bottom rows wipe what a column leaves behind: after
// every call the image holds exactly the shifted logo on 255.
TEST_F(LogoWaveTest, RealLogoLeavesNoTrail) {
    std::uint8_t phase = 0;
    for (int call = 0; call < 40; ++call) {
        const unsigned first_entry = phase / 2u;
        show::wave_logo(image, assets::Logo, logo_wave, phase);
        int wrong = 0;
        for (int c = 0; c < 240; ++c) {
            const int shift = logo_wave[(first_entry + c) % 128] / 240;
            for (int row = 0; row < 120; ++row) {
                const int logo_row = row - shift;
                const std::uint8_t expected =
                    logo_row >= 0 && logo_row < 90 ? assets::Logo[static_cast<std::size_t>(logo_row * 240 + c)] : 255;
                if (at(row, c) != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "call " << call;
    }
}

TEST(LogoDrawing, TransparentBytesNeverReachTheTarget) {
    ASSERT_TRUE(std::count(assets::Logo.begin(), assets::Logo.end(), 255) > 0);
    Buffer target;
    target.fill(0xEE);
    show::draw_logo(target, assets::Logo);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t v = target[static_cast<std::size_t>(y * 320 + x)];
            const bool inside = x >= 40 && x < 280 && y >= 55 && y < 145;
            const std::uint8_t logo = inside ? assets::Logo[static_cast<std::size_t>((y - 55) * 240 + x - 40)] : 255;
            ASSERT_EQ(v, logo == 255 ? 0xEE : logo) << x << ", " << y;
        }
    }

    // The waving logo covers 120 rows, to row 174.
    std::array<std::uint8_t, show::LogoWaveImageBytes> waving{};
    for (std::size_t i = 0; i < waving.size(); ++i)
        waving[i] = i % 3 == 0 ? 255 : static_cast<std::uint8_t>(1 + i % 10);
    target.fill(0xEE);
    show::draw_logo_wave(waving, target);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t v = target[static_cast<std::size_t>(y * 320 + x)];
            const bool inside = x >= 40 && x < 280 && y >= 55 && y < 175;
            const std::uint8_t logo = inside ? waving[static_cast<std::size_t>((y - 55) * 240 + x - 40)] : 255;
            ASSERT_EQ(v, logo == 255 ? 0xEE : logo) << x << ", " << y;
        }
    }
}

// An image of 240-wide rows in which transparent (255) and opaque bytes come in runs
// of 1 to 12, so that every mix of the bytes in a word occurs.
std::vector<std::uint8_t> runs_of_transparency(std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> image(bytes);
    std::size_t at = 0;
    bool transparent = false;
    while (at < bytes) {
        const std::size_t run = 1 + random() % 12;
        for (std::size_t k = 0; k < run && at < bytes; ++k, ++at)
            image[at] = transparent ? 255 : static_cast<std::uint8_t>(random() % 255);
        transparent = !transparent;
    }
    return image;
}

// The word form of the transparent copy against the plain one: the real logo, the
// waving logo as the scene makes it, and images with every mix of runs.
TEST(LogoDrawing, WordFormDrawsWhatThePlainFormDraws) {
    std::vector<std::vector<std::uint8_t>> sources;
    sources.emplace_back(assets::Logo.begin(), assets::Logo.end());
    std::array<std::uint8_t, show::LogoWaveImageBytes> waving;
    waving.fill(255);
    show::WaveTable wave{};
    show::LogoWaveTable logo_wave{};
    show::build_wave_table(wave);
    show::build_logo_wave_table(wave, logo_wave);
    std::uint8_t phase = 40;
    show::wave_logo(waving, assets::Logo, logo_wave, phase);
    sources.emplace_back(waving.begin(), waving.end());
    for (unsigned seed = 1; seed <= 8; ++seed) sources.push_back(runs_of_transparency(show::LogoWaveImageBytes, seed));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const int rows = static_cast<int>(sources[i].size() / 240);
        Buffer plain, words;
        for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = words[k] = static_cast<std::uint8_t>(k * 7);
        show::detail::draw_transparent_plain(sources[i].data(), rows, plain);
        show::detail::draw_transparent_words(sources[i].data(), rows, words);
        EXPECT_TRUE(plain == words) << "source " << i;
    }
}

// The column-by-column wave against the row-by-row one, call after call (the image
// carries over), from a filled image and with a logo of every mix of runs.
TEST_F(LogoWaveTest, ColumnFormWritesWhatTheRowFormWrites) {
    const std::vector<std::uint8_t> runs = runs_of_transparency(21600, 99);
    for (const show::LogoImage logo : {show::LogoImage{assets::Logo}, show::LogoImage{runs.data(), 21600}}) {
        std::array<std::uint8_t, show::LogoWaveImageBytes> by_rows, by_columns;
        for (std::size_t k = 0; k < by_rows.size(); ++k) by_rows[k] = by_columns[k] = static_cast<std::uint8_t>(k);
        std::uint8_t rows_phase = 0, columns_phase = 0;
        for (int call = 0; call < 40; ++call) {
            show::detail::wave_logo_rows(by_rows, logo, logo_wave, rows_phase);
            show::detail::wave_logo_columns(by_columns, logo, logo_wave, columns_phase);
            ASSERT_EQ(rows_phase, columns_phase);
            ASSERT_TRUE(by_rows == by_columns) << "call " << call;
        }
    }
}

// The logo drawn by its column runs against the transparent copies: the still logo,
// and the waving logo over every call of the title scene's wave (the LogoWaveImage
// carrying over from call to call, as in the scene), each onto a picture.
TEST_F(LogoWaveTest, RunsDrawWhatTheImageDraws) {
    show::LogoRuns runs;
    show::build_logo_runs(runs, assets::Logo);
    ASSERT_TRUE(runs.complete);
    show::set_logo_wave_shifts(runs, logo_wave);
    ASSERT_TRUE(runs.waves_exactly);

    Buffer by_image, by_runs;
    for (std::size_t k = 0; k < by_image.size(); ++k)
        by_image[k] = by_runs[k] = static_cast<std::uint8_t>(224 + k % 31);
    show::draw_logo(by_image, assets::Logo);
    show::draw_logo_runs(by_runs, assets::Logo, runs, false, 0);
    ASSERT_TRUE(by_image == by_runs);

    std::uint8_t phase = 0;
    for (int call = 0; call < 264; ++call) {
        for (std::size_t k = 0; k < by_image.size(); ++k) by_image[k] = by_runs[k] = static_cast<std::uint8_t>(k * 3);
        const unsigned first_entry = phase / 2u;
        show::wave_logo(image, assets::Logo, logo_wave, phase);
        show::draw_logo_wave(image, by_image);
        show::draw_logo_runs(by_runs, assets::Logo, runs, true, first_entry);
        ASSERT_TRUE(by_image == by_runs) << "call " << call;
    }
}

// Where the runs cannot stand in for the image, the scene is told so: a logo with an
// opaque top row (the wave would leave it behind in the image), and one with more
// runs than there is room for.
TEST_F(LogoWaveTest, RunsRefuseWhatTheyCannotDraw) {
    std::vector<std::uint8_t> top_row(assets::Logo.begin(), assets::Logo.end());
    top_row[100] = 5;
    show::LogoRuns runs;
    show::build_logo_runs(runs, show::LogoImage{top_row.data(), 21600});
    EXPECT_TRUE(runs.complete);
    show::set_logo_wave_shifts(runs, logo_wave);
    EXPECT_FALSE(runs.waves_exactly);

    std::vector<std::uint8_t> stripes(21600);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 240) % 2 == 0 ? 255 : 3;
    show::build_logo_runs(runs, show::LogoImage{stripes.data(), 21600});
    EXPECT_FALSE(runs.complete);
    show::set_logo_wave_shifts(runs, logo_wave);
    EXPECT_FALSE(runs.waves_exactly);
}

// What one refresh of the scene showed, in the terms the tests look at.
struct Seen {
    std::vector<std::uint8_t> screen;  // kept for the refreshes asked for
    std::array<std::uint8_t, machine::DacBytes> dac{};
    int clip_pixels = 0;  // BigTexture colours 11-222 appear only in the clip
    int clip_left = 320, clip_right = -1, clip_top = 200, clip_bottom = -1;
};

// The title scene on its own, after the clip's pre-render and wipe, on a headless PC.
struct SceneRun : echocube::testing::StartedShow {
    explicit SceneRun(player::KeyScript keys, std::vector<std::uint32_t> keep_screens = {}) : StartedShow(keys) {
        host.set_refresh_observer([this, keep_screens](std::uint32_t refresh, machine::Pc& p) {
            EXPECT_EQ(refresh, seen.size());
            Seen s;
            const auto screen = p.screen();
            if (std::find(keep_screens.begin(), keep_screens.end(), refresh) != keep_screens.end()) {
                s.screen.assign(screen.begin(), screen.end());
            }
            for (int e = 0; e < 256; ++e) {
                for (int k = 0; k < 3; ++k) s.dac[static_cast<std::size_t>(e * 3 + k)] = p.dac().entry(e)[k];
            }
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x) {
                    const std::uint8_t v = screen[static_cast<std::size_t>(y * 320 + x)];
                    if (v < 11 || v > 222) continue;
                    ++s.clip_pixels;
                    s.clip_left = std::min(s.clip_left, x);
                    s.clip_right = std::max(s.clip_right, x);
                    s.clip_top = std::min(s.clip_top, y);
                    s.clip_bottom = std::max(s.clip_bottom, y);
                }
            }
            seen.push_back(std::move(s));
        });
        show::render_intro_clip(platform, *state);
        show::wipe_clip(platform, *state);
        show::title_scene(platform, *state);
    }

    std::optional<std::uint32_t> first_clip_refresh() const {
        for (std::uint32_t i = 0; i < seen.size(); ++i) {
            if (seen[i].clip_pixels > 0) return i;
        }
        return std::nullopt;
    }

    std::vector<Seen> seen;
};

// The still picture with the logo on it, composed here pixel by pixel.
Buffer still_picture() {
    Buffer b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = assets::TitlePicture[i];
    for (int r = 0; r < 90; ++r) {
        for (int c = 0; c < 240; ++c) {
            const std::uint8_t v = assets::Logo[static_cast<std::size_t>(r * 240 + c)];
            if (v != 255) b[static_cast<std::size_t>((55 + r) * 320 + 40 + c)] = v;
        }
    }
    return b;
}

// The first clip frame that keeps any cube pixel after the wipe.
std::uint32_t first_visible_clip_frame(SceneRun& run) {
    for (std::uint32_t n = 0; n < 128; ++n) {
        const auto frame = run.platform.arena.bytes(n * 11520u, 11520);
        if (std::any_of(frame.begin(), frame.end(), [](std::uint8_t v) { return v != 0; })) return n;
    }
    return 128;
}

class TitleSceneWithoutEsc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::uint32_t> keep{0, 1, 326, 327};
        for (std::uint32_t t = 555; t < 683; ++t) keep.push_back(t);
        run = new SceneRun({}, keep);
    }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    static SceneRun* run;
};
SceneRun* TitleSceneWithoutEsc::run = nullptr;

TEST_F(TitleSceneWithoutEsc, ShowsTheStillPictureFor326RetracesThen364Frames) {
    EXPECT_EQ(run->host.refresh_count(), 326u + 364u);
    ASSERT_EQ(run->seen.size(), 690u);
    const auto& black = run->seen[0].screen;
    EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](std::uint8_t v) { return v == 0; }));
    const Buffer still = still_picture();
    EXPECT_TRUE(std::equal(still.begin(), still.end(), run->seen[1].screen.begin()));
    // The first wait_retrace (refresh 326) still shows it; the first wobble follows.
    EXPECT_TRUE(std::equal(still.begin(), still.end(), run->seen[326].screen.begin()));

    Buffer first_wobble;
    show::WaveTable wave{};
    show::build_wave_table(wave);
    std::uint8_t phase = 0;
    show::wobble_picture(first_wobble, assets::TitlePicture, wave, phase);
    show::draw_logo(first_wobble, assets::Logo);
    EXPECT_TRUE(std::equal(first_wobble.begin(), first_wobble.end(), run->seen[327].screen.begin()));
}

TEST_F(TitleSceneWithoutEsc, PictureColoursStepEveryFiveRetraces) {
    for (std::uint32_t t = 0; t < 327; ++t) {
        const auto& dac = run->seen[t].dac;
        // Entries 0 to 223 as loaded; 224 to 255 after `steps` steps toward the targets.
        ASSERT_TRUE(std::equal(dac.begin(), dac.begin() + 672, assets::TitlePalette.begin())) << t;
        const int steps = t < 6 ? 0 : static_cast<int>(t - 6) / 5;
        for (int i = 0; i < 96; ++i) {
            const int from = assets::TitlePalette[static_cast<std::size_t>(672 + i)];
            const int to = assets::PictureTargetColours[static_cast<std::size_t>(i)];
            const int expected = from + std::clamp(to - from, -steps, steps);
            ASSERT_EQ(dac[static_cast<std::size_t>(672 + i)], expected) << "refresh " << t << " byte " << i;
        }
    }
}

TEST_F(TitleSceneWithoutEsc, ClipSlidesInFromTheRightAlongItsPath) {
    // Refresh 555 + k shows clip frame k (as wiped) at ClipPath entry k; clip colours
    // appear nowhere else.
    for (int k = 0; k < 128; ++k) {
        const std::size_t t = static_cast<std::size_t>(555 + k);
        const Seen& s = run->seen[t];
        const auto frame = run->platform.arena.bytes(static_cast<std::uint32_t>(k) * 11520u, 11520);
        const int x0 = assets::ClipPath[static_cast<std::size_t>(k)] % 320;
        const int y0 = assets::ClipPath[static_cast<std::size_t>(k)] / 320;
        int wrong = 0, opaque = 0;
        for (int r = 0; r < 90; ++r) {
            for (int c = 0; c < 128; ++c) {
                const std::uint8_t v = frame[static_cast<std::size_t>(r * 128 + c)];
                if (v == 0) continue;
                ++opaque;
                if (x0 + c > 319 || s.screen[static_cast<std::size_t>((y0 + r) * 320 + x0 + c)] != v) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "clip frame " << k;
        EXPECT_EQ(s.clip_pixels, opaque) << "clip frame " << k;
    }
    EXPECT_EQ(run->first_clip_refresh(), 555u + first_visible_clip_frame(*run));
    EXPECT_GT(run->seen[555 + 63].clip_pixels, 2000);
    for (std::uint32_t t = 683; t < 690; ++t) EXPECT_EQ(run->seen[t].clip_pixels, 0) << t;
}

TEST_F(TitleSceneWithoutEsc, EndsInWhiteWithTheLastWavedLogoOverTheWobble) {
    const machine::Dac& dac = run->pc.dac();
    for (int e = 1; e < 256; ++e) {
        if (e > 10 && e < 224) continue;
        EXPECT_EQ(dac.entry(static_cast<std::size_t>(e)), (std::array<std::uint8_t, 3>{63, 63, 63})) << e;
    }
    EXPECT_EQ(run->state->wobble_phase, (364 * 8) % 256);
    EXPECT_EQ(run->state->logo_wave_phase, (264 * 8) % 256);
    EXPECT_EQ(run->state->clip.clip_path_index, 128);

    // The last frame: the wobble before its phase moved on, then the waving logo.
    Buffer last;
    std::uint8_t phase = static_cast<std::uint8_t>(run->state->wobble_phase - 8);
    show::wobble_picture(last, assets::TitlePicture, run->state->wave_table, phase);
    show::draw_logo_wave(show::logo_wave_image(*run->state), last);
    const auto screen = run->pc.screen();
    EXPECT_TRUE(std::equal(last.begin(), last.end(), screen.begin()));
    const auto storage = show::logo_wave_image(*run->state);
    EXPECT_TRUE(std::all_of(storage.end() - 240, storage.end(), [](std::uint8_t v) { return v == 255; }));
}

TEST(TitleSceneEsc, OnlyTheLogoWavePollsEsc) {
    struct Case {
        std::optional<std::uint32_t> down, up;
        std::uint32_t logo_wave_frames;
    };
    // Logo wave frames wait for refreshes 426 to 553; each polls after its refresh.
    const Case cases[] = {
        {0, std::nullopt, 1},      // held from the start: one frame, then the clip
        {425, 427, 1},             // down just before the first poll
        {500, 501, 75},            // seen by the frame of refresh 500
        {0, 425, 128},             // pressed and released before the logo wave
        {424, 426, 128},           // released before the first poll
        {553, std::nullopt, 128},  // seen by the last frame: nothing left to cut
        {554, std::nullopt, 128},  // during the clip and the brightening
    };
    for (const Case& c : cases) {
        SceneRun run(player::KeyScript{c.down, c.up});
        const std::uint32_t clip_start = 326 + 100 + c.logo_wave_frames + 1;
        EXPECT_EQ(run.host.refresh_count(), clip_start + 136 - 1) << "Esc down " << *c.down;
        EXPECT_EQ(run.first_clip_refresh(), clip_start + first_visible_clip_frame(run)) << "Esc down " << *c.down;
        EXPECT_EQ(run.state->clip.clip_path_index, 128);
    }
}

}  // namespace
