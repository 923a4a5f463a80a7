// The player: every seek lands on the very refresh that a recording of the show
// with the same Esc script shows at that number (the Screen and the DAC, byte for
// byte), whichever way it goes and whatever keys were logged before it.
#include "player/player.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "machine/refresh.hpp"
#include "os/stop.hpp"
#include "player/chapters.hpp"
#include "player/controls.hpp"
#include "player/fiber.hpp"
#include "player/run_show.hpp"
#include "record/recorder.hpp"
#include "show/schedule.hpp"

namespace echocube {
namespace {

using player::KeyLog;
using player::KeyScript;
using show::Stage;
using show::stage_span;

constexpr std::uint32_t LogoWaveStart = stage_span(Stage::logo_wave).first_refresh;
constexpr std::uint32_t LitStart = stage_span(Stage::lit).first_refresh;
constexpr std::uint32_t Phase8Start = stage_span(Stage::swinging).first_refresh;
constexpr std::uint32_t LastRefresh = show::ShowRefreshes - 1;

// Keeps the refreshes it is asked for.
class KeepingRecorder final : public record::Recorder {
public:
    explicit KeepingRecorder(std::vector<std::uint32_t> wanted) : wanted_(std::move(wanted)) {}
    void refresh(const machine::Refresh& refresh) override {
        for (const std::uint32_t n : wanted_) {
            if (n == count_) kept[n].keep(refresh);
        }
        ++count_;
    }
    void finish() override {}
    void abort() override {}

    std::map<std::uint32_t, machine::KeptRefresh> kept;

private:
    std::vector<std::uint32_t> wanted_;
    std::uint32_t count_ = 0;
};

// What `echocube record --refresh N` with this Esc script writes, for each N: the
// show run by itself on the headless host, no player involved. Also its length.
struct Recording {
    std::map<std::uint32_t, machine::KeptRefresh> refreshes;
    std::uint32_t length = 0;
};
Recording record_refreshes(const KeyScript& script, std::vector<std::uint32_t> wanted) {
    KeepingRecorder recorder(std::move(wanted));
    host::HeadlessHost headless(&recorder, script);
    EXPECT_EQ(player::run_show(machine::Profile{}, headless), 0);
    return {std::move(recorder.kept), headless.refresh_count()};
}

bool same_refresh(const machine::Refresh& a, const machine::Refresh& b) {
    return std::memcmp(a.screen.data(), b.screen.data(), a.screen.size()) == 0 &&
           std::memcmp(a.levels.data(), b.levels.data(), a.levels.size()) == 0;
}

// One step of a case: when the refresh on show is `at`, seek to a refresh, press or
// release a key (set-1 byte), keep the refresh on show, count the player's
// snapshots, or end the run.
struct Step {
    enum Kind { seek, key, keep, count, stop } kind;
    std::uint32_t at;
    std::uint32_t value = 0;
};

// A presenter on the virtual clock that plays a case's steps in order: each waits
// for its refresh on the timeline as it now is (after the seeks before it).
class ScriptedPresenter final : public player::Presenter {
public:
    explicit ScriptedPresenter(std::vector<Step> steps) : steps_(std::move(steps)) {}

    void video_mode_changed(machine::Pc&, std::uint8_t) override {}
    bool retrace_began(machine::Pc&) override { return false; }
    void await_retrace(machine::Pc& pc) override {
        if (playback()->seek_requested()) return;
        const std::uint32_t refresh = next_++;
        on_refresh(pc, refresh);
        taken(pc, false);
    }
    void landed(machine::Pc& pc, std::uint32_t refresh) override {
        landings.push_back(refresh);
        next_ = refresh + 1;
        on_refresh(pc, refresh);
    }
    void console_write(std::string_view) override {}

    std::vector<std::uint32_t> landings;
    std::vector<std::pair<std::uint32_t, machine::KeptRefresh>> kept;
    std::vector<std::size_t> snapshot_counts;
    // The player the count steps ask.
    const player::Player* player = nullptr;

private:
    void on_refresh(machine::Pc& pc, std::uint32_t refresh) {
        while (step_ < steps_.size() && steps_[step_].at == refresh) {
            const Step& step = steps_[step_++];
            switch (step.kind) {
                case Step::seek: playback()->request_seek(step.value); return;  // later steps are on the new timeline
                case Step::key: queue_key(static_cast<std::uint8_t>(step.value)); break;
                case Step::keep: kept.emplace_back(refresh, machine::KeptRefresh(pc.refresh())); break;
                case Step::count: snapshot_counts.push_back(player->snapshot_count()); break;
                case Step::stop: throw os::ShowStopped(0);
            }
        }
    }

    std::vector<Step> steps_;
    std::size_t step_ = 0;
    std::uint32_t next_ = 0;
};

struct SeekCase {
    const char* name;
    std::vector<Step> steps;
    // The same run as a recording: its Esc script, and the refreshes kept, in order.
    KeyScript script;
    std::vector<std::uint32_t> kept;
    std::uint32_t start = 0;
};

Step seek(std::uint32_t at, std::uint32_t to) { return {Step::seek, at, to}; }
Step key(std::uint32_t at, std::uint8_t code) { return {Step::key, at, code}; }
Step keep(std::uint32_t at) { return {Step::keep, at}; }
Step count(std::uint32_t at) { return {Step::count, at}; }
Step stop(std::uint32_t at) { return {Step::stop, at}; }

constexpr std::uint8_t EscDown = machine::ScanEscPressed;
constexpr std::uint8_t EscUp = machine::ScanEscReleased;

// A step back from refresh 0, as the window and the page compute it.
const std::uint32_t StepBackFrom0 = *player::seek_target(player::Control::step_back, 0);

const SeekCase SeekCases[] = {
    {"forward within a stage", {seek(10, 200), keep(200), keep(201), stop(201)}, {}, {200, 201}},
    {"back within a stage", {seek(300, 150), keep(150), keep(160), stop(160)}, {}, {150, 160}},
    {"forward across stages", {seek(50, 2000), keep(2000), stop(2000)}, {}, {2000}},
    {"back across stages", {seek(3000, 700), keep(700), keep(705), stop(705)}, {}, {700, 705}},
    {"back to 0", {seek(500, 0), keep(0), keep(1), stop(1)}, {}, {0, 1}},
    {"back then forward again", {seek(900, 100), seek(100, 1200), keep(1200), stop(1200)}, {}, {1200}},
    {"past the end", {seek(10, 99999), keep(LastRefresh)}, {}, {LastRefresh}},
    // The show ends after its last refresh; a seek asked for there still goes back.
    {"back from the last refresh", {seek(10, 99999), seek(LastRefresh, 3000), keep(3000), stop(3000)}, {}, {3000}},
    // Already there: the show plays on from refresh 0.
    {"a step back at refresh 0", {seek(0, StepBackFrom0), keep(1), keep(3), stop(3)}, {}, {1, 3}},
    {"a step forward", {seek(1234, 1235), keep(1235), stop(1235)}, {}, {1235}},
    // Esc ends the logo wave at once; a seek back before the press discards it.
    {"back across an Esc press",
     {key(LogoWaveStart + 20, EscDown), key(LogoWaveStart + 30, EscUp), seek(900, LogoWaveStart + 10),
      keep(LogoWaveStart + 10), keep(900), stop(900)},
     {},
     {LogoWaveStart + 10, 900}},
    // The press before the seek's target stays; its release, after it, goes, and since
    // Esc is no longer held the keyboard sends the release at the landing.
    {"back into an Esc tap",
     {key(LogoWaveStart + 20, EscDown), key(LogoWaveStart + 30, EscUp), seek(900, LogoWaveStart + 25),
      keep(LogoWaveStart + 25), keep(Phase8Start + 100), stop(Phase8Start + 100)},
     {LogoWaveStart + 20, LogoWaveStart + 25},
     {LogoWaveStart + 25, Phase8Start + 100}},
    // Esc held from before the logo wave: a seek forward follows the show as it
    // runs, the wave ending at once.
    {"forward while Esc is held",
     {key(200, EscDown), seek(300, 1000), keep(1000), stop(1000)},
     {200, std::nullopt},
     {1000}},
    // ... and across phase 8, which it ends: the seek lands on the last refresh.
    {"forward across phase 8 while Esc is held",
     {key(200, EscDown), seek(300, 3600), keep(0xFFFFFFFF)},
     {200, std::nullopt},
     {0xFFFFFFFF}},
    // Starting anywhere (--from N, --chapter NAME).
    {"the start at a chapter",
     {keep(LitStart), keep(LitStart + 9), stop(LitStart + 9)},
     {},
     {LitStart, LitStart + 9},
     LitStart},
    {"the start past the end", {keep(LastRefresh)}, {}, {LastRefresh}, 50000},
};

// Each case with snapshots (a replay from the nearest one) and without (from the
// show's start): the same bytes either way.
class PlayerSeeks : public ::testing::TestWithParam<std::tuple<SeekCase, bool>> {};

TEST_P(PlayerSeeks, LandOnTheRecordedRefresh) {
    const SeekCase& c = std::get<0>(GetParam());
    const bool snapshots = std::get<1>(GetParam());
    // The recording, with its last refresh for the cases that keep the end.
    Recording recording = record_refreshes(c.script, {});
    const std::uint32_t last = recording.length - 1;
    std::vector<std::uint32_t> wanted = c.kept;
    for (std::uint32_t& n : wanted) n = n == 0xFFFFFFFF ? last : n;
    recording = record_refreshes(c.script, wanted);

    std::vector<Step> steps = c.steps;
    for (Step& step : steps) step.at = step.at == 0xFFFFFFFF ? last : step.at;
    ScriptedPresenter presenter(steps);
    player::PlayerOptions options;
    options.snapshot_every = snapshots ? 128 : 0;
    player::Player player(machine::Profile{}, presenter, KeyLog{}, c.start, options);
    EXPECT_EQ(player.run(), 0);

    ASSERT_EQ(presenter.kept.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE("refresh " + std::to_string(wanted[i]));
        EXPECT_EQ(presenter.kept[i].first, wanted[i]);
        ASSERT_TRUE(recording.refreshes.count(wanted[i]));
        EXPECT_TRUE(same_refresh(presenter.kept[i].second.view(), recording.refreshes[wanted[i]].view()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerSeeks, ::testing::Combine(::testing::ValuesIn(SeekCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SeekCase, bool>>& param) {
                             std::string name = std::string(std::get<0>(param.param).name) +
                                                (std::get<1>(param.param) ? " from snapshots" : "");
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(Player, AKeyScriptIsTheLogAndARecordingFromNStartsThere) {
    // record --from N --esc-down D: refreshes N to the end, Esc at D.
    const KeyScript script{LogoWaveStart + 5, LogoWaveStart + 6};
    const Recording whole = record_refreshes(script, {LogoWaveStart + 100});
    KeepingRecorder recorder({100});
    host::HeadlessHost headless(&recorder, {}, {LogoWaveStart, std::nullopt});
    player::Player player(machine::Profile{}, headless, KeyLog(script), LogoWaveStart, {.land_past_end = false});
    EXPECT_EQ(player.run(), 0);
    EXPECT_EQ(player.refresh_count(), whole.length);
    ASSERT_TRUE(recorder.kept.count(100));
    EXPECT_TRUE(same_refresh(recorder.kept[100].view(), whole.refreshes.at(LogoWaveStart + 100).view()));
    // Nothing of the replay before N reached the recorder.
    EXPECT_EQ(player.replayed_refreshes(), LogoWaveStart);
}

TEST(Player, ARunThatMayNotLandPastTheEndEndsWithTheShow) {
    host::HeadlessHost headless(nullptr, {}, {5000, std::nullopt});
    player::Player player(machine::Profile{}, headless, KeyLog{}, 5000, {.land_past_end = false});
    EXPECT_EQ(player.run(), 0);
    EXPECT_EQ(player.refresh_count(), show::ShowRefreshes);
    EXPECT_EQ(headless.refresh_count(), 0u);
}

TEST(Player, ASeekBackDiscardsTheKeysFromItsTargetOn) {
    ScriptedPresenter presenter({key(100, EscDown), key(150, EscUp), key(200, 0x39), seek(250, 150), stop(160)});
    player::Player player(machine::Profile{}, presenter);
    EXPECT_EQ(player.run(), 0);
    // The press at 100 stays. Esc is no longer held (it was released at 150, in the
    // discarded future), so the keyboard sends its release at the landing again;
    // Space is still held down, and stays so.
    const std::vector<player::KeyEvent> expected{{100, EscDown}, {150, EscUp}};
    EXPECT_EQ(std::vector<player::KeyEvent>(player.keys().events().begin(), player.keys().events().end()), expected);
    EXPECT_EQ(player.seeks(), 1u);
    EXPECT_EQ(presenter.landings, (std::vector<std::uint32_t>{150}));
}

TEST(Player, ASeekBackReplaysFromTheNearestSnapshotAndKeysAfterOneDropIt) {
    player::PlayerOptions options;
    options.snapshot_every = 128;
    // Played to 3000, back to 2900: from the snapshot at 2816. Forward again to 2990:
    // from the one at 2944, kept before the seek back, since no key came between.
    ScriptedPresenter presenter(
        {seek(3000, 2900), seek(2900, 2990), key(2990, 0x1E), key(2991, 0x9E), seek(2995, 2000), stop(2000)});
    player::Player player(machine::Profile{}, presenter, KeyLog{}, 0, options);
    if (!player::Fiber::can_keep()) GTEST_SKIP() << "this build keeps no snapshots";
    ASSERT_EQ(player.run(), 0);
    EXPECT_EQ(player.replayed_refreshes(), (2900 - 2816) + (2990 - 2944) + (2000 - 1920));
    EXPECT_EQ(presenter.landings, (std::vector<std::uint32_t>{2900, 2990, 2000}));
}

TEST(Player, SnapshotsAreKeptAlongTheShowAndDropWithTheKeysTheyHold) {
    if (!player::Fiber::can_keep()) GTEST_SKIP() << "this build keeps no snapshots";
    player::PlayerOptions options;
    options.snapshot_every = 500;
    ScriptedPresenter presenter({// 0 while playing; 500 to 2500 on the way to 2600.
                                 count(5), seek(10, 2600), count(2600), key(2600, 0x1E),
                                 // Back before the key: those after 1200 held it.
                                 seek(2700, 1200), count(1200),
                                 // Playing on keeps the next one.
                                 count(1501), stop(1501)});
    player::Player player(machine::Profile{}, presenter, KeyLog{}, 0, options);
    presenter.player = &player;
    ASSERT_EQ(player.run(), 0);
    EXPECT_EQ(presenter.snapshot_counts, (std::vector<std::size_t>{1, 6, 3, 4}));
    // None is left once the show has ended.
    EXPECT_EQ(player.snapshot_count(), 0u);
}

TEST(KeyLog, EventsStayInOrderAndDiscardFromARefresh) {
    KeyLog log(KeyScript{10, 20});
    log.add(20, 0x39);
    log.add(30, 0xB9);
    ASSERT_EQ(log.events().size(), 4u);
    EXPECT_EQ(log.events()[1], (player::KeyEvent{20, EscUp}));
    EXPECT_EQ(log.events()[2], (player::KeyEvent{20, 0x39}));
    EXPECT_EQ(log.count_before(20), 1u);
    EXPECT_EQ(log.count_before(21), 3u);
    EXPECT_TRUE(log.discard_from(20));
    EXPECT_FALSE(log.discard_from(20));
    EXPECT_EQ(log.events().size(), 1u);
}

TEST(Chapters, NamesForTheCommandLineComeFromTheSchedule) {
    EXPECT_EQ(player::chapter_option_name(stage_span(Stage::title_picture)), "title-picture");
    EXPECT_EQ(player::chapter_option_name(stage_span(Stage::retreat)), "retreat-and-fade");
    for (const show::StageSpan& chapter : player::chapters()) {
        const std::string name = player::chapter_option_name(chapter);
        EXPECT_EQ(player::chapter_named(name), &chapter) << name;
        EXPECT_EQ(name.find_first_of(" ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    }
    EXPECT_EQ(player::chapter_named("Logo wave"), nullptr);
    EXPECT_EQ(&player::chapter_at(LogoWaveStart - 1), &stage_span(Stage::wobble));
    EXPECT_EQ(&player::chapter_at(LogoWaveStart), &stage_span(Stage::logo_wave));
    EXPECT_EQ(&player::chapter_at(99999), &stage_span(Stage::swinging));
}

TEST(Controls, SeekTargetsInRefreshes) {
    using player::Control;
    struct Case {
        Control control;
        std::uint32_t on_show;
        std::uint32_t target;
    };
    const std::uint32_t wobble = stage_span(Stage::wobble).first_refresh;
    const Case cases[] = {
        {Control::forward_5s, 100, 450},
        {Control::back_5s, 100, 0},
        {Control::back_5s, 1000, 650},
        {Control::forward_10s, 0, 701},
        {Control::back_1s, 71, 1},
        {Control::start, 2000, 0},
        {Control::last_stage, 10, Phase8Start},
        {Control::next_chapter, 0, wobble},
        {Control::next_chapter, wobble, LogoWaveStart},
        {Control::next_chapter, Phase8Start, show::ShowRefreshes},
        // Within a second of a chapter's start PageUp goes to the one before.
        {Control::previous_chapter, LogoWaveStart + 70, wobble},
        {Control::previous_chapter, LogoWaveStart + 71, LogoWaveStart},
        {Control::previous_chapter, 5, 0},
        {Control::step_back, 0, 0},
        {Control::step_back, 7, 6},
        {Control::step_forward, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.control)) + " from " + std::to_string(c.on_show));
        EXPECT_EQ(player::seek_target(c.control, c.on_show), c.target);
    }
    EXPECT_EQ(player::seek_target(Control::pause, 7), std::nullopt);
    EXPECT_EQ(player::milliseconds_at(701), 10001u);
}

// The key table: the page leaves the browser's own keys alone, the window takes
// them; every control given by a key is in the help, which fits the picture.
TEST(Controls, TheKeyTableGivesEachHostItsKeys) {
    using player::Control;
    using player::KeyHost;
    using player::KeyPress;
    struct Case {
        KeyPress key;
        std::optional<Control> window;
        std::optional<Control> page;
    };
    const Case cases[] = {
        {{"KeyQ", "q"}, Control::quit, Control::quit},
        {{"KeyQ", "q", false, true}, Control::quit, std::nullopt},  // Ctrl+Q
        {{"KeyW", "w", false, true}, Control::quit, std::nullopt},  // Ctrl+W stays the browser's
        {{"Slash", "?", true}, Control::help, Control::help},
        {{"F1", ""}, Control::help, Control::help},
        {{"KeyO", "o"}, Control::display, Control::display},
        {{"KeyF", "f", true}, Control::fullscreen, Control::fullscreen},
        {{"F11", ""}, Control::fullscreen, std::nullopt},
        {{"Enter", "", false, false, true}, Control::fullscreen, Control::fullscreen},
        {{"F12", ""}, Control::screenshot, std::nullopt},
        {{"KeyS", "s"}, Control::screenshot, Control::screenshot},
        {{"Click", ""}, Control::pause, Control::pause},
        {{"DoubleClick", ""}, Control::fullscreen, Control::fullscreen},
        {{"WheelUp", ""}, Control::forward_1s, Control::forward_1s},
        {{"WheelDown", ""}, Control::back_1s, Control::back_1s},
        {{"ArrowLeft", "", true}, Control::back_1s, Control::back_1s},
        {{"ArrowLeft", "", false, true}, std::nullopt, std::nullopt},  // Ctrl+Left: not the player's
        {{"Escape", ""}, std::nullopt, std::nullopt},
        {{"Enter", ""}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key.place) + " " + std::string(c.key.symbol));
        EXPECT_EQ(player::control_for_key(c.key, KeyHost::window), c.window);
        EXPECT_EQ(player::control_for_key(c.key, KeyHost::page), c.page);
    }

    // Each control a key gives is named in the help (a pair's first stands for both).
    const auto named = [](Control control) {
        for (const player::ControlKeys& keys : player::control_keys()) {
            const auto first = static_cast<int>(keys.control);
            const auto wanted = static_cast<int>(control);
            const bool pair = keys.control <= Control::forward_1s || keys.control == Control::previous_chapter ||
                              keys.control == Control::step_back || keys.control == Control::slower;
            if (first == wanted || (pair && first + 1 == wanted)) return true;
        }
        return false;
    };
    for (const player::KeyBinding& binding : player::key_bindings()) {
        EXPECT_TRUE(named(binding.control)) << player::ControlNames[static_cast<std::size_t>(binding.control)];
    }
    for (const KeyHost host : {KeyHost::window, KeyHost::page}) {
        for (const std::string& line : player::help_lines(host)) EXPECT_LE(line.size(), 78u) << line;
    }
}

// A moment of the show lands on the refresh on show then: the one whose retrace began
// last at or before it, on the VGA's exact rate (70.0862... a second).
TEST(Controls, TimesLandOnTheRefreshOnShowThen) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> refresh;
    };
    const Case cases[] = {
        {"2488", 2488},
        {"0", 0},
        {"4294967295", UINT32_MAX},
        {"35.5s", 2488},  // 2488.06
        {"0:35.5", 2488},
        {"0:00:35.5", 2488},
        {"0s", 0},
        {"1s", 70},  // 70.09
        {"10s", 700},
        // 1007 refreshes are exactly 14.368 s: the boundary itself, and a hair before.
        {"0:14.368", 1007},
        {"14.367999999s", 1006},
        {"1:00", 4205},  // 4205.17
        {"1:02:03.5", 260'966},
        {"1:5", 4555},  // 65 s: the seconds need not have two digits
        // Neither a refresh nor a time, or past every refresh a 32-bit number holds.
        {"35.5", std::nullopt},  // a fraction needs its "s" (or a colon)
        {"0:60", std::nullopt},
        {"1:60:00", std::nullopt},
        {"1:30s", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"35.s", std::nullopt},
        {".5s", std::nullopt},
        {"0.1234567891s", std::nullopt},  // ten decimals
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"", std::nullopt},
        {"s", std::nullopt},
        {":5", std::nullopt},
        {"1e3", std::nullopt},
        {"4294967296", std::nullopt},
        {"61282376s", std::nullopt},  // refresh 4,295,055,166
        {"99999999999s", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(player::refresh_at_time(c.text), c.refresh) << c.text;
}

}  // namespace
}  // namespace echocube
