// The whole show, headless: how many refreshes each stage takes, what Esc does at
// each point of the show, and a digest of the complete raw refresh stream held to a
// recorded value. One run without Esc is shared by the stream tests; each Esc case
// is a run of its own, compared refresh for refresh with that shared run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/artwork.hpp"
#include "host/headless_host.hpp"
#include "machine/bus.hpp"
#include "machine/pc.hpp"
#include "player/run_show.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"
#include "render/types.hpp"
#include "show/golden_stream.hpp"
#include "show/schedule.hpp"

namespace {

using namespace echocube;

// Receives every refresh: a quick running checksum of the stream after each one, so
// that two runs can be compared over any number of leading refreshes; the stream's
// SHA-256 digest (as `record --format hash` prints it) when asked for; and a few
// facts about what the refresh showed.
class StreamProbe final : public record::Recorder {
public:
    struct Facts {
        std::array<std::uint8_t, machine::DacBytes> dac{};
        bool outside_window_black = false;     // every pixel around the CubeWindow is 0
        bool outside_window_backdrop = false;  // every pixel around it is the tiled backdrop
        bool all_black = false;
    };

    void refresh(const machine::Refresh& refresh) override {
        const machine::ScreenView screen = refresh.screen;
        Facts facts;
        for (std::size_t e = 0; e < 256; ++e) {
            for (std::size_t k = 0; k < 3; ++k) facts.dac[e * 3 + k] = refresh.entry(e)[k];
        }
        if (sha256_) sha256_->update_refresh(refresh);
        // FNV-1a over 8-byte words: cheap enough for every refresh of every run.
        auto mix = [this](std::span<const std::uint8_t> bytes) {
            for (std::size_t i = 0; i < bytes.size(); i += 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes.data() + i, 8);
                checksum_ = (checksum_ ^ word) * 0x100000001B3ull;
            }
        };
        mix(screen);
        mix(facts.dac);
        checksums.push_back(checksum_);

        facts.all_black = std::all_of(screen.begin(), screen.end(), [](std::uint8_t v) { return v == 0; });
        facts.outside_window_black = true;
        facts.outside_window_backdrop = true;
        using render::WindowX, render::WindowY;
        for (int y = 0; y < machine::ScreenHeight; ++y) {
            for (int x = 0; x < machine::ScreenWidth; ++x) {
                const bool in_window = y >= WindowY && y < WindowY + render::WindowShownRows && x >= WindowX &&
                                       x < WindowX + render::WindowFrameWidth;
                if (in_window) continue;
                const std::uint8_t v = screen[static_cast<std::size_t>(y * machine::ScreenWidth + x)];
                facts.outside_window_black &= v == 0;
                facts.outside_window_backdrop &=
                    v ==
                    assets::BackdropTile[static_cast<std::size_t>(
                        (y % assets::BackdropTileHeight) * assets::BackdropTileWidth + x % assets::BackdropTileWidth)];
            }
        }
        seen.push_back(facts);
    }
    void finish() override {}
    void abort() override {}

    explicit StreamProbe(bool sha256) {
        if (sha256) sha256_.emplace();
    }
    std::string sha256_hex() const { return sha256_ ? sha256_->hex() : std::string(); }

    std::vector<std::uint64_t> checksums;  // after refresh 0, 1, ...
    std::vector<Facts> seen;

private:
    std::uint64_t checksum_ = 0xCBF29CE484222325ull;
    std::optional<record::StreamDigest> sha256_;
};

struct ShowRun {
    explicit ShowRun(player::KeyScript keys = {}, bool sha256 = false) : probe(sha256), host(&probe, keys) {
        exit_code = player::run_show(machine::Profile{}, host);
    }
    StreamProbe probe;
    host::HeadlessHost host;
    int exit_code = -1;
};

class WholeShow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { plain = new ShowRun({}, true); }
    static void TearDownTestSuite() {
        delete plain;
        plain = nullptr;
    }
    static ShowRun* plain;  // without Esc
};
ShowRun* WholeShow::plain = nullptr;

// Refreshes numbered from 0: the title scene (326 still and fade waits, then 364
// frames), the backdrop phases (1,408 frames), the lit phases (1,920 frames).
using show::ShowRefreshes;
using show::Stage;
constexpr std::uint32_t LogoWaveStart = show::stage_span(Stage::logo_wave).first_refresh;
constexpr std::uint32_t BackdropStart = show::stage_span(Stage::approach).first_refresh;
constexpr std::uint32_t FadeStart = show::stage_span(Stage::retreat).first_refresh;
constexpr std::uint32_t LitStart = show::stage_span(Stage::lit).first_refresh;
constexpr std::uint32_t Phase8Start = show::stage_span(Stage::swinging).first_refresh;
constexpr std::uint32_t TitleRefreshes = BackdropStart;
static_assert(BackdropStart == 326 + 364 && LitStart == BackdropStart + 1408 && ShowRefreshes == LitStart + 1920);

bool entries_white(const std::array<std::uint8_t, machine::DacBytes>& dac, int first, int last) {
    return std::all_of(dac.begin() + first * 3, dac.begin() + (last + 1) * 3, [](std::uint8_t v) { return v == 63; });
}

TEST_F(WholeShow, RunsEveryStageToItsEnd) {
    EXPECT_EQ(plain->exit_code, machine::exit_status(machine::ExitCode::done));
    EXPECT_EQ(plain->host.refresh_count(), ShowRefreshes);
    EXPECT_EQ(plain->host.video_mode(), machine::TextMode);
    const auto& seen = plain->probe.seen;
    ASSERT_EQ(seen.size(), ShowRefreshes);

    // The first refresh comes after the pre-render, with the title palette loaded on
    // a still black Screen.
    EXPECT_TRUE(seen[0].all_black);
    EXPECT_TRUE(std::equal(seen[0].dac.begin(), seen[0].dac.end(), assets::TitlePalette.begin()));
    EXPECT_FALSE(seen[1].all_black);

    // The title scene's last refresh shows its colours white; the backdrop phases
    // start by painting the backdrop and reloading colours 0 to 10.
    EXPECT_TRUE(entries_white(seen[TitleRefreshes - 1].dac, 1, 10));
    EXPECT_TRUE(entries_white(seen[TitleRefreshes - 1].dac, 224, 255));
    EXPECT_FALSE(seen[TitleRefreshes - 1].outside_window_backdrop);
    for (std::uint32_t t = BackdropStart; t < LitStart; ++t) {
        ASSERT_TRUE(seen[t].outside_window_backdrop) << "refresh " << t;
    }
    EXPECT_TRUE(std::equal(seen[BackdropStart].dac.begin(), seen[BackdropStart].dac.begin() + 33,
                           assets::TitlePalette.begin()));

    // Phase 5's first fade step (after its frame 4) shows from its fifth refresh.
    const std::uint32_t first_fade = FadeStart + 4;
    for (std::uint32_t t = BackdropStart + 1; t < first_fade; ++t) {
        ASSERT_TRUE(std::equal(seen[t].dac.begin(), seen[t].dac.begin() + 33, seen[BackdropStart].dac.begin()))
            << "refresh " << t;
    }
    EXPECT_FALSE(
        std::equal(seen[first_fade].dac.begin(), seen[first_fade].dac.begin() + 33, seen[BackdropStart].dac.begin()));

    // The lit phases clear the Screen and make colour 0 the faded background colour.
    for (std::uint32_t t = LitStart; t < ShowRefreshes; ++t) {
        ASSERT_TRUE(seen[t].outside_window_black) << "refresh " << t;
        ASSERT_EQ(seen[t].dac[0], 8);
        ASSERT_EQ(seen[t].dac[1], 15);
        ASSERT_EQ(seen[t].dac[2], 13);
    }
    EXPECT_TRUE(entries_white(seen[LitStart].dac, 224, 255));
}

struct EscCase {
    std::optional<std::uint32_t> down, up;
    std::uint32_t refreshes;
    // The run matches the run without Esc over this many leading refreshes.
    std::uint32_t same_as_plain;
};

TEST_F(WholeShow, EscCutsOnlyTheLogoWaveAndPhase8) {
    const EscCase cases[] = {
        // Pressed and released elsewhere, or seen by a stage's last poll: no change.
        {0, LogoWaveStart - 1, ShowRefreshes, ShowRefreshes},
        {LogoWaveStart + 127, Phase8Start - 1, ShowRefreshes, ShowRefreshes},
        {ShowRefreshes - 1, std::nullopt, ShowRefreshes, ShowRefreshes},
        // The logo wave (frames at refreshes 426 to 553) ends after the frame that sees it.
        {LogoWaveStart - 1, LogoWaveStart + 1, ShowRefreshes - 127, LogoWaveStart + 2},
        {500, 505, ShowRefreshes - 53, 502},
        // Still held when phase 8 begins: the show ends after phase 8's first frame.
        {LitStart, std::nullopt, Phase8Start + 1, Phase8Start + 1},
        // Seen inside phase 8: the show ends after that frame.
        {3600, 3601, 3601, 3601},
    };
    for (const EscCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "Esc down at " << *c.down << ", up at " << (c.up ? std::to_string(*c.up) : "never"));
        ShowRun run(player::KeyScript{c.down, c.up});
        EXPECT_EQ(run.exit_code, machine::exit_status(machine::ExitCode::done));
        EXPECT_EQ(run.host.video_mode(), machine::TextMode);
        ASSERT_EQ(run.host.refresh_count(), c.refreshes);
        EXPECT_EQ(run.probe.checksums[c.same_as_plain - 1], plain->probe.checksums[c.same_as_plain - 1]);
    }
}

// The complete raw stream of the show without Esc, against its golden digest.
TEST_F(WholeShow, RawStreamDigest) {
    ASSERT_EQ(plain->probe.checksums.size(), ShowRefreshes);
    EXPECT_EQ(plain->probe.sha256_hex(), show::GoldenStreamDigest);
}

}  // namespace
