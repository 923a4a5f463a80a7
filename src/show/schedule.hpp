// The show's schedule: how many refreshes each stage lasts when Esc is not pressed,
// the refresh each begins at, and the show's length. Refreshes are numbered from 0,
// one for each retrace wait of the show, and a stage begins at the refresh of its
// first wait. The stages count their loops with these numbers; the hosts and the
// tests find the stages by them.
#pragma once

#include <array>
#include <cstdint>

namespace echocube::show {

// The title scene (title_scene.cpp): one wait with the title palette loaded, five
// with the still picture and logo, then 64 fade steps of five waits each; then one
// refresh for each composed frame.
inline constexpr int StillWaits = 5;
inline constexpr std::uint8_t FadeSteps = 64;
inline constexpr int WaitsPerFadeStep = 5;
inline constexpr int StillLogoFrames = 100;
inline constexpr std::uint8_t LogoWaveFrames = 128;  // at most: Esc ends the wave early
inline constexpr std::uint8_t ClipFrames = 128;
inline constexpr std::uint8_t BrighteningFrames = 8;

// The backdrop phases 1 to 5 (backdrop_phases.cpp).
inline constexpr std::uint16_t ApproachFrames = 320;
inline constexpr std::uint16_t TurnFrames = 448;
inline constexpr std::uint16_t SpeedFrames = 256;  // the speed-up's, and the slow-down's
inline constexpr std::uint16_t RetreatFrames = 128;

// The lit phases 6 to 8 (lit_phases.cpp).
inline constexpr std::uint16_t LitFrames = 576;
inline constexpr std::uint16_t MosaicFrames = 576;
inline constexpr std::uint16_t SwingFrames = 768;  // at most: Esc ends the show early

// The stages in the order the timeline runs them.
enum class Stage : std::uint8_t {
    title_picture,  // the still picture and logo, and the picture's fade
    wobble,         // the picture wobbles under the still logo
    logo_wave,      // the logo waves too
    clip,           // the pre-rendered cube slides in
    brightening,    // picture and logo brighten to white
    approach,       // phase 1: the cube in its window over the backdrop comes near
    turn,           // phase 2
    speed_up,       // phase 3
    slow_down,      // phase 4
    retreat,        // phase 5: the cube retreats and the backdrop fades
    lit,            // phase 6: the lit cube
    mosaic,         // phase 7: the time-delay mosaic
    swinging,       // phase 8: the swinging mosaic, which Esc ends
};

struct StageSpan {
    Stage stage;
    const char* name;             // in the show's own words
    std::uint32_t first_refresh;  // without Esc
    std::uint32_t refreshes;      // without Esc
};

namespace detail {

// Each stage's length; its first refresh is the sum of the lengths before it.
constexpr std::array<StageSpan, 13> make_schedule() {
    std::array<StageSpan, 13> schedule{{
        {Stage::title_picture, "title picture", 0, 1 + StillWaits + FadeSteps * WaitsPerFadeStep},
        {Stage::wobble, "wobble", 0, StillLogoFrames},
        {Stage::logo_wave, "logo wave", 0, LogoWaveFrames},
        {Stage::clip, "clip", 0, ClipFrames},
        {Stage::brightening, "brightening", 0, BrighteningFrames},
        {Stage::approach, "approach", 0, ApproachFrames},
        {Stage::turn, "turn", 0, TurnFrames},
        {Stage::speed_up, "speed-up", 0, SpeedFrames},
        {Stage::slow_down, "slow-down", 0, SpeedFrames},
        {Stage::retreat, "retreat and fade", 0, RetreatFrames},
        {Stage::lit, "lit cube", 0, LitFrames},
        {Stage::mosaic, "mosaic", 0, MosaicFrames},
        {Stage::swinging, "swinging mosaic", 0, SwingFrames},
    }};
    std::uint32_t first = 0;
    for (StageSpan& span : schedule) {
        span.first_refresh = first;
        first += span.refreshes;
    }
    return schedule;
}

}  // namespace detail

inline constexpr std::array<StageSpan, 13> Schedule = detail::make_schedule();

static_assert([] {
    for (std::size_t i = 0; i < Schedule.size(); ++i) {
        if (Schedule[i].stage != static_cast<Stage>(i)) return false;
    }
    return true;
}());

// The stage's place in the schedule.
constexpr const StageSpan& stage_span(Stage stage) { return Schedule[static_cast<std::size_t>(stage)]; }

// The number of refreshes of the whole show without Esc.
inline constexpr std::uint32_t ShowRefreshes = Schedule.back().first_refresh + Schedule.back().refreshes;

}  // namespace echocube::show
