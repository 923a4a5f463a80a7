// The page's clock (host/web/page_pacing.hpp over the presenter's retrace clock):
// which refreshes each animation frame of displays at common rates shows, over the
// whole show.
#include "host/web/page_pacing.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "player/controls.hpp"
#include "player/retrace_clock.hpp"
#include "show/schedule.hpp"

namespace echocube::host {
namespace {

using player::RefreshDenominator;
using player::RefreshNumeratorNs;
using player::retrace_deadline_ns;
using player::RetracePacing;
using player::Speed;
using player::Speeds;

// The page's turns as its host runs them: the clock restarted as the live presenter
// restarts it (at the last frame, then at the next one by PagePacing), each retrace
// due by a frame taken at its own deadline.
class Turns {
public:
    explicit Turns(std::int64_t now_ns) : frame_ns_(now_ns) { clock_.start(now_ns); }

    void begin() {
        clock_.start(frame_ns_, speed_.num, speed_.den);
        pacing_.begin();
    }
    void set_speed(Speed speed) {
        speed_ = speed;
        begin();
    }
    void frame(std::int64_t frame_ns, bool held) {
        frame_ns_ = frame_ns;
        pacing_.frame(clock_, speed_, frame_ns, held);
    }
    bool due() const { return clock_.schedule().due(frame_ns_); }
    void take() { clock_.take_on_time(); }

private:
    RetracePacing clock_;
    PagePacing pacing_;
    Speed speed_{1, 1};
    std::int64_t frame_ns_;
};

// One refresh of the VGA, in ns (rounded down).
constexpr double RefreshNs = static_cast<double>(RefreshNumeratorNs) / static_cast<double>(RefreshDenominator);
constexpr std::int64_t ShowNs = retrace_deadline_ns(show::ShowRefreshes);

struct Shown {
    std::int64_t frames = 0;
    std::int64_t taken = 0;  // refreshes the show went through
    std::int64_t shown = 0;  // of them, the last of a frame: those drawn
    std::int64_t most_in_a_frame = 0;
    std::int64_t frames_without_one = 0;
};

// Animation frames of a display of `period_ns` for the length of the show, each
// late by up to `jitter_ns` (a fixed pseudo-random sequence).
Shown play(double period_ns, std::int64_t jitter_ns) {
    Turns pacing(0);
    pacing.begin();
    Shown shown;
    std::uint32_t random = 12345;
    for (std::int64_t frame = 1; static_cast<double>(frame) * period_ns < static_cast<double>(ShowNs); ++frame) {
        random = random * 1103515245u + 12345u;
        const auto late_ns = jitter_ns == 0 ? 0 : static_cast<std::int64_t>(random >> 8) % jitter_ns;
        pacing.frame(static_cast<std::int64_t>(static_cast<double>(frame) * period_ns) + late_ns, false);
        std::int64_t taken = 0;
        for (; pacing.due(); pacing.take()) ++taken;
        // The frame that starts the clock shows the first refresh; count from the next.
        if (frame == 1) continue;
        ++shown.frames;
        shown.taken += taken;
        shown.shown += taken > 0 ? 1 : 0;
        shown.frames_without_one += taken == 0 ? 1 : 0;
        shown.most_in_a_frame = std::max(shown.most_in_a_frame, taken);
    }
    return shown;
}

TEST(PagePacing, WhatDisplaysOfCommonRatesShow) {
    const struct {
        const char* display;
        double period_ns;
        std::int64_t jitter_ns;
        std::int64_t most_in_a_frame;    // refreshes on from the last shown, at most
        std::int64_t not_shown_at_most;  // over the whole show
        std::int64_t not_shown_at_least;
    } cases[] = {
        // At the VGA's own rate every frame shows the next refresh, however late by
        // up to a third of a refresh each frame is.
        {"70.086 Hz", RefreshNs, 4'000'000, 1, 0, 0},
        {"140.17 Hz", RefreshNs / 2, 2'000'000, 1, 0, 0},
        // A display at 70.000 Hz falls one refresh behind every 11.6 s.
        {"70 Hz", 1e9 / 70, 0, 2, 5, 4},
        // At 60 Hz a frame shows one or two refreshes on: 14% are never drawn.
        {"60 Hz", 1e9 / 60, 0, 2, 590, 570},
        // Faster displays draw every refresh, for one to three frames each.
        {"120 Hz", 1e9 / 120, 0, 1, 0, 0},
        {"144 Hz", 1e9 / 144, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        const Shown shown = play(c.period_ns, c.jitter_ns);
        // The show keeps the VGA's clock: its refreshes over its length.
        EXPECT_NEAR(static_cast<double>(shown.taken), static_cast<double>(show::ShowRefreshes), 2.0);
        EXPECT_EQ(shown.most_in_a_frame, c.most_in_a_frame);
        EXPECT_LE(shown.taken - shown.shown, c.not_shown_at_most);
        EXPECT_GE(shown.taken - shown.shown, c.not_shown_at_least);
        if (c.period_ns >= RefreshNs) {
            EXPECT_EQ(shown.frames_without_one, 0);
        }
    }
}

TEST(PagePacing, StartsAgainAfterAHoldOrAStallInsteadOfCatchingUp) {
    const auto period_ns = static_cast<std::int64_t>(1e9 / 60);
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held back (paused, hidden)" : "stalled");
        Turns pacing(0);
        pacing.begin();
        std::int64_t t = 0;
        for (int frame = 0; frame < 60; ++frame) {
            pacing.frame(t += period_ns, false);
            while (pacing.due()) pacing.take();
        }
        // Half a second without frames, then frames again: one refresh goes on at
        // once, then the show keeps its pace.
        pacing.frame(t += 500'000'000, held);
        int taken = 0;
        for (; pacing.due(); pacing.take()) ++taken;
        EXPECT_EQ(taken, 1);
        for (int frame = 0; frame < 60; ++frame) {
            pacing.frame(t += period_ns, false);
            for (; pacing.due(); pacing.take()) ++taken;
        }
        EXPECT_NEAR(taken, 71, 1);
    }
}

TEST(PagePacing, RunsAtTheSpeedItIsGiven) {
    const auto period_ns = static_cast<std::int64_t>(1e9 / 60);
    // Ten seconds of a 60 Hz display at each speed: the show's refreshes of the time
    // from the frame that starts the clock to the last, at that speed.
    for (const Speed speed : Speeds) {
        SCOPED_TRACE(std::to_string(speed.num) + "/" + std::to_string(speed.den));
        Turns pacing(0);
        pacing.set_speed(speed);
        std::int64_t t = 0;
        std::int64_t taken = 0;
        for (int frame = 0; frame < 600; ++frame) {
            pacing.frame(t += period_ns, false);
            for (; pacing.due(); pacing.take()) ++taken;
        }
        const double seconds = 599 * static_cast<double>(period_ns) / 1e9;
        EXPECT_NEAR(static_cast<double>(taken), seconds * 1e9 / RefreshNs * speed.num / speed.den, 2.0);
    }
}

TEST(PagePacing, NothingIsDueBeforeTheFrameThatStartsTheClock) {
    Turns pacing(1'000'000'000);
    pacing.begin();
    EXPECT_FALSE(pacing.due());
    pacing.frame(1'016'000'000, false);
    EXPECT_TRUE(pacing.due());
    pacing.take();
    EXPECT_FALSE(pacing.due());
}

}  // namespace
}  // namespace echocube::host
