// The web build's entry points, called by index.html. Each takes the native
// program's arguments (the page makes them from its address), each ended by a NUL, and
// returns the program's exit code: 0 at the end (or Esc), 1 a failed start-up check
// (its message went to the page through the console), 2 arguments the command line
// refuses, 3 the program stopped on a processor fault.
//
//   echocube_play   [machine options]: the show in real time (PageHost).
//   echocube_hash   record - --format hash [--from N] [--to M] [--esc-down N
//                   [--esc-up M]] [machine options]: the show on the virtual clock as
//                   fast as it goes, reaching --from through the player's seek as the
//                   native recorder does, and the line that `echocube record - --format
//                   hash` prints.
//   echocube_check play|hash ARGUMENTS: whether echocube_play or echocube_hash
//                   would take ARGUMENTS (0, or 2 and the message), without running.
//   echocube_refresh_at TIME: the refresh on show at TIME as the command line takes
//                   it (a refresh number, 35.5s, 0:35.5: player/controls.hpp), or -1 if
//                   TIME is none of those.
//   While the show plays, the page may ask for a clip (its "save this chapter as
//   GIF"): the GIF `echocube record x.gif --from A --to B` writes, made here on the
//   virtual clock as that recording is, its progress and its bytes handed to the page
//   (page.hpp: clip_progress, clip_done, clip_failed) while the show waits.
//   echocube_picture: hands the refresh on show of the show playing to the page
//                   (page.hpp: picture), which saves it as the native program's
//                   picture of it; 0, or 1 if no show is on the page yet.
//   echocube_version, echocube_show_refreshes: the build's version, and how many
//                   refreshes the whole show has (without Esc).
//   echocube_player_facts: what the page's player shows, as JSON: the chapters
//                   (player/chapters.hpp), the show's length, the refresh's length in
//                   seconds as a fraction, the controls' names by number, the
//                   speeds' names (1x among them), slowest first, the key table's
//                   rows for the page (player/controls.hpp) and the help's lines.
#include <emscripten.h>

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "host/headless_host.hpp"
#include "host/web/page.hpp"
#include "host/web/page_host.hpp"
#include "machine/faults.hpp"
#include "os/error.hpp"
#include "player/chapters.hpp"
#include "player/controls.hpp"
#include "player/player.hpp"
#include "record/gif_writer.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"
#include "show/schedule.hpp"

namespace echocube::host {

namespace {

std::optional<app::Invocation> parse(const char* arguments, int length, app::Command expected) {
    std::vector<std::string_view> args;
    const std::string_view all(arguments, static_cast<std::size_t>(length));
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    try {
        app::Invocation invocation = app::parse_command_line(args);
        if (invocation.command != expected) throw os::usage_error("these are not the page's options");
        return invocation;
    } catch (const os::Failure& failure) {
        page::failure(failure.what());
        return std::nullopt;
    }
}

// The deterministic mode's arguments: record - --format hash and its options.
std::optional<app::Invocation> parse_hash(const char* arguments, int length) {
    auto invocation = parse(arguments, length, app::Command::record);
    if (invocation && (invocation->out != "-" || invocation->format != record::RecordFormat::hash)) {
        page::failure("the page records only the hash, to the page (record - --format hash)");
        return std::nullopt;
    }
    return invocation;
}

template <typename Run>
int run_on_page(const Run& run) {
    try {
        return run();
    } catch (const machine::ProcessorFault& fault) {
        page::failure(std::string("the program stopped: ") + fault.what());
        return machine::exit_status(machine::ExitCode::host_failed);
    }
}

// The page's host of the show playing, while one plays.
PageHost* playing = nullptr;

// A GIF recorded into memory, as the gif format writes it into its file.
class GifBytesRecorder final : public record::Recorder {
public:
    void refresh(const machine::Refresh& refresh) override { writer_.refresh(refresh); }
    void finish() override { writer_.finish(); }
    void abort() override {}

    std::vector<std::uint8_t> bytes;

private:
    record::GifWriter writer_{record::NativeScale, [this](std::span<const std::uint8_t> piece) {
                                  bytes.insert(bytes.end(), piece.begin(), piece.end());
                              }};
};

// How long a clip is made before the page may draw its progress, on the page's clock.
constexpr double ClipYieldMs = 50;

// The clip of refreshes [first, last]: the GIF that `echocube record x.gif --from
// first --to last` writes, on the virtual clock, the player reaching `first` as the
// native recorder does.
void make_clip(const machine::Profile& profile, std::uint32_t first, std::uint32_t last) {
    try {
        GifBytesRecorder recorder;
        HeadlessHost headless(&recorder, {}, {first, last});
        player::Player player(profile, headless, {}, first, {.land_past_end = false, .snapshot_every = 0});
        const std::uint32_t total = last - first + 1;
        double last_yield_ms = emscripten_get_now();
        headless.set_refresh_observer([&](std::uint32_t refresh, machine::Pc&) {
            if (emscripten_get_now() - last_yield_ms < ClipYieldMs) return;
            page::clip_progress(refresh < first ? 0 : std::min(refresh - first + 1, total), total);
            page::yield();
            last_yield_ms = emscripten_get_now();
        });
        const int exit_code = run_on_page([&player] { return player.run(); });
        if (exit_code != machine::exit_status(machine::ExitCode::done) || headless.refresh_count() <= last) {
            page::clip_failed("the show did not reach the clip's end");
            return;
        }
        recorder.finish();
        page::clip_progress(total, total);
        page::clip_done(recorder.bytes);
    } catch (const os::Failure& failure) {
        page::clip_failed(failure.what());
    } catch (const std::bad_alloc&) {
        page::clip_failed("out of memory");
    }
}

// The hash recorder's digest of the raw stream, kept in memory.
class DigestRecorder final : public record::Recorder {
public:
    void refresh(const machine::Refresh& refresh) override { digest.update_refresh(refresh); }
    void finish() override {}
    void abort() override {}

    record::StreamDigest digest;
};

// How long the deterministic run computes before it lets the page draw its progress,
// on the page's clock; and how many refreshes at most, for a clock that stands still
// while the page computes (a virtual time budget lets it move only between tasks).
constexpr double YieldIntervalMs = 50;
constexpr std::uint32_t YieldIntervalRefreshes = 256;

}  // namespace

}  // namespace echocube::host

namespace {

// A JSON string of printable ASCII text (the key table's and the help's).
std::string json_string(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') json += '\\';
        json += c;
    }
    return json + "\"";
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int echocube_play(const char* arguments, int length) {
    using namespace echocube;
    const auto invocation = host::parse(arguments, length, app::Command::play);
    if (!invocation) return machine::exit_status(machine::ExitCode::usage);
    // The page's player: it starts at --from (the address's #refresh=N or #t=S), and
    // replays from the show's start for every seek back (no snapshots here).
    host::PageHost page_host;
    player::Player player(invocation->profile, page_host, {}, invocation->start_refresh);
    page_host.set_clip_maker([&profile = invocation->profile](std::uint32_t first, std::uint32_t last) {
        host::make_clip(profile, first, last);
    });
    host::playing = &page_host;
    struct Ended {
        ~Ended() { echocube::host::playing = nullptr; }
    } ended;
    return host::run_on_page([&player] { return player.run(); });
}

// Called by the page while the show is held in a turn: the refresh on show is the
// one the page shows.
EMSCRIPTEN_KEEPALIVE int echocube_picture() {
    using namespace echocube;
    const machine::KeptRefresh* kept = host::playing ? host::playing->picture_on_show() : nullptr;
    if (!kept) return 1;
    const machine::Refresh refresh = kept->view();
    host::page::picture(*host::playing->refresh_on_show(), refresh.screen, refresh.levels);
    return 0;
}

EMSCRIPTEN_KEEPALIVE int echocube_hash(const char* arguments, int length) {
    using namespace echocube;
    const auto invocation = host::parse_hash(arguments, length);
    if (!invocation) return machine::exit_status(machine::ExitCode::usage);
    host::DigestRecorder recorder;
    host::HeadlessHost headless(&recorder, {}, invocation->range);
    player::Player player(invocation->profile, headless, player::KeyLog(invocation->keys), invocation->range.first,
                          {.land_past_end = false, .snapshot_every = 0});
    double last_yield_ms = emscripten_get_now();
    std::uint32_t since_yield = 0;
    bool clock_stood_still = false;
    headless.set_refresh_observer([&](std::uint32_t refresh, machine::Pc&) {
        ++since_yield;
        const double now_ms = emscripten_get_now();
        if (now_ms - last_yield_ms < host::YieldIntervalMs && since_yield < host::YieldIntervalRefreshes) return;
        // A real clock moves while hundreds of refreshes are computed in one go.
        clock_stood_still = clock_stood_still || now_ms == last_yield_ms;
        host::page::progress(refresh + 1, clock_stood_still);
        host::page::yield();
        last_yield_ms = emscripten_get_now();
        since_yield = 0;
    });
    // A start-up check's banner and message reach the page in the deterministic mode
    // as in real time.
    headless.set_console_writer(host::page::console_write);
    const int exit_code = host::run_on_page([&player] { return player.run(); });
    if (exit_code != machine::exit_status(machine::ExitCode::done)) return exit_code;
    // A range the show does not reach, as the native recorder says it.
    const host::RefreshRange& range = invocation->range;
    if (player.refresh_count() <= range.last.value_or(range.first)) {
        host::page::failure("the show ended after " + std::to_string(player.refresh_count()) +
                            " refreshes: the range is past its end");
        return machine::exit_status(machine::ExitCode::usage);
    }
    // The line `echocube record - --format hash` prints, without its newline: the
    // host hands every refresh of the range to the recorder, so its count is the
    // recorder's.
    host::page::digest(record::digest_line(recorder.digest, headless.refresh_count() - range.first));
    return exit_code;
}

EMSCRIPTEN_KEEPALIVE int echocube_check(const char* arguments, int length) {
    using namespace echocube;
    const std::string_view all(arguments, static_cast<std::size_t>(length));
    const std::size_t mode_end = std::min(all.find('\0'), all.size());
    const std::string_view mode = all.substr(0, mode_end);
    const char* rest = arguments + std::min(mode_end + 1, all.size());
    const int rest_length = static_cast<int>(all.size() - std::min(mode_end + 1, all.size()));
    const bool taken = mode == "hash" ? host::parse_hash(rest, rest_length).has_value()
                                      : host::parse(rest, rest_length, app::Command::play).has_value();
    return machine::exit_status(taken ? machine::ExitCode::done : machine::ExitCode::usage);
}

// A double: a refresh number may be past what an int holds.
EMSCRIPTEN_KEEPALIVE double echocube_refresh_at(const char* time) {
    const std::optional<std::uint32_t> refresh = echocube::player::refresh_at_time(time);
    return refresh ? static_cast<double>(*refresh) : -1.0;
}

EMSCRIPTEN_KEEPALIVE const char* echocube_version() { return ECHOCUBE_VERSION; }

EMSCRIPTEN_KEEPALIVE int echocube_show_refreshes() { return static_cast<int>(echocube::show::ShowRefreshes); }

EMSCRIPTEN_KEEPALIVE const char* echocube_player_facts() {
    using namespace echocube;
    static const std::string facts = [] {
        // The names are the schedule's and the controls': plain words, nothing to escape.
        std::string json = "{\"refreshes\":" + std::to_string(show::ShowRefreshes) + ",\"period\":[" +
                           std::to_string(machine::RefreshPeriod::num) + "," +
                           std::to_string(machine::RefreshPeriod::den) + "],\"chapters\":[";
        for (const show::StageSpan& chapter : player::chapters()) {
            if (json.back() != '[') json += ",";
            // One name for a chapter everywhere: the command line's.
            json += "{\"name\":\"" + player::chapter_option_name(chapter) +
                    "\",\"first\":" + std::to_string(chapter.first_refresh) + "}";
        }
        json += "],\"controls\":[";
        for (const std::string_view name : player::ControlNames) {
            if (json.back() != '[') json += ",";
            json += "\"" + std::string(name) + "\"";
        }
        json += "],\"speeds\":[";
        for (std::size_t speed = 0; speed < player::Speeds.size(); ++speed) {
            if (json.back() != '[') json += ",";
            json += "\"" + std::string(player::speed_name(speed)) + "\"";
        }
        // The key table's rows for the page, each with the modifiers it needs.
        const auto held = [](player::Held held) {
            return held == player::Held::yes ? "yes" : held == player::Held::no ? "no" : "either";
        };
        json += "],\"keys\":[";
        for (const player::KeyBinding& key : player::key_bindings()) {
            if ((static_cast<unsigned>(key.hosts) & static_cast<unsigned>(player::KeyHost::page)) == 0) continue;
            if (json.back() != '[') json += ",";
            json += "{\"place\":" + json_string(key.place) + ",\"symbol\":" + json_string(key.symbol) +
                    ",\"shift\":\"" + held(key.shift) + "\",\"ctrl\":\"" + held(key.ctrl) + "\",\"alt\":\"" +
                    held(key.alt) + "\",\"control\":\"" +
                    std::string(player::ControlNames[static_cast<std::size_t>(key.control)]) + "\"}";
        }
        json += "],\"help\":[";
        for (const std::string& line : player::help_lines(player::KeyHost::page)) {
            if (json.back() != '[') json += ",";
            json += json_string(line);
        }
        return json + "]}";
    }();
    return facts.c_str();
}

}  // extern "C"
