// The window phases run on a started machine under the headless host: the pose,
// the slot and the palette of every presented frame, seen refresh by refresh, the
// frame counts of both stages, and the Esc key.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "history/frame_ring.hpp"
#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"
#include "started_show.hpp"

namespace echocube {
namespace {

constexpr std::uint32_t BackdropFrames = 1408;
constexpr std::uint32_t LitFrames = 1920;
constexpr std::uint32_t Phase8Start = 1152;  // lit frames before phase 8

// What one refresh saw of the frame being presented.
struct FrameRecord {
    std::uint32_t refresh;
    render::CubePose pose;
    history::FrameCursor frames;
    std::array<std::uint8_t, 30> backdrop_colours;  // working TitlePalette entries 1 to 10
    std::array<std::uint8_t, 3> dac_entry_0;
    std::uint64_t screen_digest;

    bool operator==(const FrameRecord& other) const {
        return refresh == other.refresh && pose.angle_x == other.pose.angle_x && pose.angle_y == other.pose.angle_y &&
               pose.angle_z == other.pose.angle_z && pose.camera_distance == other.pose.camera_distance &&
               frames.frame_index == other.frames.frame_index && frames.frame_offset == other.frames.frame_offset &&
               backdrop_colours == other.backdrop_colours && dac_entry_0 == other.dac_entry_0 &&
               screen_digest == other.screen_digest;
    }
};

std::uint64_t digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

// A started machine with the shading tables built and the display in mode 13h,
// recording every refresh.
struct WindowRun : echocube::testing::StartedShow {
    std::vector<FrameRecord> records;
    std::vector<std::uint8_t> first_lit_screen;

    explicit WindowRun(player::KeyScript keys = {}) : StartedShow(keys) {
        host.set_refresh_observer([this](std::uint32_t refresh, machine::Pc& machine) {
            FrameRecord record{
                refresh, state->pose, state->frames, {}, machine.dac().entry(0), digest(machine.screen())};
            std::copy_n(state->palette.title.begin() + 3, 30, record.backdrop_colours.begin());
            records.push_back(record);
            if (refresh == BackdropFrames) first_lit_screen.assign(machine.screen().begin(), machine.screen().end());
        });
    }

    void run_backdrop() {
        ASSERT_EQ(host.refresh_count(), 0u);
        show::backdrop_phases(platform, *state);
    }
    void run_lit() {
        ASSERT_EQ(host.refresh_count(), BackdropFrames);
        show::lit_phases(platform, *state);
    }
};

struct Turn {
    int x, y, z;
    bool operator==(const Turn&) const = default;
};

// How far the pose turned since the previous frame (angles are stored reduced).
Turn turn_between(const render::CubePose& before, const render::CubePose& after) {
    auto delta = [](std::uint16_t from, std::uint16_t to) { return static_cast<int>((to - (from & 1023u)) & 1023u); };
    return {delta(before.angle_x, after.angle_x), delta(before.angle_y, after.angle_y),
            delta(before.angle_z, after.angle_z)};
}

// The frames of phases 3 and 4 after which the speed increments change.
constexpr std::array<int, 12> SpeedChangeFrames{22, 43, 64, 86, 107, 128, 150, 171, 192, 214, 235, 256};

int changes_before(int frame) {
    return static_cast<int>(
        std::count_if(SpeedChangeFrames.begin(), SpeedChangeFrames.end(), [frame](int f) { return f < frame; }));
}

struct Expected {
    Turn turn;
    int distance;
};

// Backdrop frame n (from 0): its phase's turn and distance.
Expected backdrop_frame(int n) {
    if (n < 320) return {{4, 3, 2}, 27900 - 29 * n};
    if (n < 768) return {{2, 3, 4}, 18620};
    if (n < 1024) {
        const int c = changes_before(n - 768 + 1);
        return {{3 + c, 4 + c, 2 + c}, 18620};
    }
    if (n < 1280) {
        const int c = changes_before(n - 1024 + 1);
        return {{15 - c, 16 - c, 14 - c}, 18620};
    }
    return {{4, 3, 2}, 18620 + 28 * (n - 1280)};
}

TEST(BackdropPhases, EveryFrameTurnsMovesAndFadesOnSchedule) {
    WindowRun run;
    run.run_backdrop();
    auto& records = run.records;
    ASSERT_EQ(records.size(), BackdropFrames);
    ASSERT_EQ(run.host.refresh_count(), BackdropFrames);

    render::CubePose previous;  // the fresh pose: 0, 512, 0
    for (std::uint32_t n = 0; n < BackdropFrames; ++n) {
        SCOPED_TRACE(::testing::Message() << "backdrop frame " << n);
        const FrameRecord& record = records[n];
        const Expected expected = backdrop_frame(static_cast<int>(n));
        ASSERT_EQ(record.refresh, n);
        ASSERT_EQ(turn_between(previous, record.pose), expected.turn);
        ASSERT_EQ(record.pose.camera_distance, expected.distance);
        ASSERT_EQ(record.frames.frame_index, n % 64);
        ASSERT_EQ(record.frames.frame_offset, (n % 64) * history::SlotBytes);
        previous = record.pose;
    }
    // The boundaries named by the schedule.
    EXPECT_EQ(records[319].pose.camera_distance, 18649);
    EXPECT_EQ(turn_between(records[768 + 20].pose, records[768 + 21].pose), (Turn{3, 4, 2}));  // phase 3 frame 22
    EXPECT_EQ(turn_between(records[768 + 21].pose, records[768 + 22].pose), (Turn{4, 5, 3}));  // frame 23
    EXPECT_EQ(turn_between(records[1023].pose, records[1024].pose), (Turn{15, 16, 14}));       // phase 4 frame 1
    EXPECT_EQ(turn_between(records[1278].pose, records[1279].pose), (Turn{4, 5, 3}));          // phase 4 frame 256
    EXPECT_EQ(records[1407].pose.camera_distance, 22176);
    EXPECT_EQ(run.state->pose.camera_distance, 22204);
    EXPECT_EQ(run.state->frames.frame_index, 0);

    // The fades: one after every fourth frame of phase 5, each seen from the next
    // frame on; the one after frame 128 is seen in the working palette afterwards.
    std::vector<std::uint32_t> fades_seen;
    for (std::uint32_t n = 1; n < BackdropFrames; ++n) {
        if (records[n].backdrop_colours != records[n - 1].backdrop_colours) fades_seen.push_back(n - 1280 + 1);
    }
    std::vector<std::uint32_t> expected_fades;
    for (std::uint32_t frame = 5; frame <= 125; frame += 4) expected_fades.push_back(frame);
    EXPECT_EQ(fades_seen, expected_fades);
    std::array<std::uint8_t, 30> final_colours{};
    std::copy_n(run.state->palette.title.begin() + 3, 30, final_colours.begin());
    EXPECT_NE(final_colours, records.back().backdrop_colours);
    // 32 steps toward (8, 15, 13) from the TitlePalette.
    constexpr std::array<int, 3> target{8, 15, 13};
    for (std::size_t i = 0; i < 30; ++i) {
        const int from = assets::TitlePalette[3 + i];
        const int to = target[i % 3];
        const int expected = from > to ? std::max(to, from - 32) : std::min(to, from + 32);
        EXPECT_EQ(final_colours[i], expected) << "entry " << 1 + i / 3;
    }
    // The DAC got them: entries 1 to 10 as stored.
    for (std::size_t entry = 1; entry <= 10; ++entry) {
        const auto& dac = run.pc.dac().entry(entry);
        EXPECT_TRUE(std::equal(dac.begin(), dac.end(), final_colours.begin() + 3 * (entry - 1)));
    }
}

TEST(LitPhases, EveryFrameTurnsAndSwingsOnSchedule) {
    WindowRun run;
    run.run_backdrop();
    run.run_lit();
    ASSERT_EQ(run.records.size(), BackdropFrames + LitFrames);
    EXPECT_EQ(run.state->frames.frame_index, 0);

    std::uint16_t distance_phase = 0;
    for (std::uint32_t n = 0; n < LitFrames; ++n) {
        SCOPED_TRACE(::testing::Message() << "lit frame " << n);
        const FrameRecord& record = run.records[BackdropFrames + n];
        ASSERT_EQ(turn_between(run.records[BackdropFrames + n - 1].pose, record.pose), (Turn{4, 3, 2}));
        ASSERT_EQ(record.frames.frame_offset, (n % 64) * history::SlotBytes);
        ASSERT_EQ(record.dac_entry_0, (std::array<std::uint8_t, 3>{8, 15, 13}));
        int expected_distance = 22204;
        if (n >= Phase8Start) {
            distance_phase = static_cast<std::uint16_t>(distance_phase + 12);
            expected_distance = 22200 + 16 * assets::SineTable[(distance_phase + 512) % 1024];
            ASSERT_GE(record.pose.camera_distance, 18120);
            ASSERT_LE(record.pose.camera_distance, 26280);
        }
        ASSERT_EQ(record.pose.camera_distance, expected_distance);
    }
    EXPECT_EQ(run.records[BackdropFrames + Phase8Start].pose.camera_distance, 21896);
    EXPECT_EQ(run.records.back().pose.camera_distance, 22200);
    // The swing reaches both ends.
    const auto [nearest, farthest] = std::minmax_element(
        run.records.begin() + BackdropFrames + Phase8Start, run.records.end(),
        [](const FrameRecord& a, const FrameRecord& b) { return a.pose.camera_distance < b.pose.camera_distance; });
    EXPECT_EQ(nearest->pose.camera_distance, 18120);
    EXPECT_EQ(farthest->pose.camera_distance, 26280);

    // The narrow texture coordinates; the whole Screen cleared before the first frame.
    EXPECT_EQ(run.state->quad.tex_u, (std::array<std::uint8_t, 4>{1, 64, 64, 1}));
    EXPECT_EQ(run.state->quad.tex_v, (std::array<std::uint8_t, 4>{1, 1, 64, 64}));
    ASSERT_EQ(run.first_lit_screen.size(), 64000u);
    EXPECT_TRUE(
        std::all_of(run.first_lit_screen.begin(), run.first_lit_screen.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(WindowPhasesEsc, EscHeldFromTheStartChangesNothingBeforePhaseEight) {
    WindowRun plain;
    plain.run_backdrop();
    plain.run_lit();

    WindowRun held(player::KeyScript{0, std::nullopt});
    held.run_backdrop();
    held.run_lit();

    // Phases 1 to 7 run exactly as without Esc; phase 8 ends after its first frame.
    ASSERT_EQ(held.records.size(), BackdropFrames + Phase8Start + 1);
    EXPECT_TRUE(std::equal(held.records.begin(), held.records.end(), plain.records.begin()));
}

TEST(WindowPhasesEsc, EscEndsPhaseEightAfterTheFrameItIsSeenIn) {
    struct Case {
        player::KeyScript keys;
        std::uint32_t lit_refreshes;
    };
    const std::uint32_t phase8 = BackdropFrames + Phase8Start;
    const std::vector<Case> cases{
        {{phase8 + 99, std::nullopt}, Phase8Start + 100},  // down during frame 100's retrace
        {{phase8 + 99, phase8 + 100}, Phase8Start + 100},  // released a frame later: already seen
        {{phase8 + 767, std::nullopt}, LitFrames},         // at the last frame: ends there anyway
        {{phase8 - 20, phase8 - 10}, LitFrames},           // pressed and released in phase 7
        {{phase8 + 99, phase8 + 99}, LitFrames},           // released before the poll
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "esc down " << *c.keys.esc_down);
        WindowRun run(c.keys);
        run.run_backdrop();
        run.run_lit();
        EXPECT_EQ(run.host.refresh_count(), BackdropFrames + c.lit_refreshes);
    }
}

}  // namespace
}  // namespace echocube
