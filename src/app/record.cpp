#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.hpp"
#include "host/headless_host.hpp"
#include "os/clock.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "player/player.hpp"
#include "player/run_show.hpp"
#include "record/progress.hpp"
#include "record/recorder.hpp"
#include "show/schedule.hpp"

namespace echocube::app {

namespace {

// The range's end, and a range that ends past the show (under its key script) is a
// wrong command line, found before anything is opened or written: the show, run
// headless without a recorder (at most the whole show, about 35 ms), says where it
// ends. The result's exit status is not 0 when that run failed (a failed start-up
// check has then said so, and the recording would fail the same way; a stop signal),
// for the command to end with; else `last` is the last refresh to record, for the
// progress to count to.
struct RangeEnd {
    int exit_status = 0;
    std::uint32_t last = 0;
};

RangeEnd check_range(const Invocation& invocation) {
    const host::RefreshRange& range = invocation.range;
    // Without Esc, from the start to the end: the show's own length.
    if (range.first == 0 && !range.last && !invocation.keys.esc_down) return {0, show::ShowRefreshes - 1};
    host::HeadlessHost trial(nullptr, invocation.keys, {0, range.last});
    const int exit_status = player::run_show(invocation.profile, trial);
    if (exit_status != machine::exit_status(machine::ExitCode::done)) return {exit_status, 0};
    const std::uint32_t shown = trial.refresh_count();
    const std::uint32_t wanted = range.last.value_or(range.first);
    if (shown > wanted) return {0, range.last.value_or(shown - 1)};
    const bool single = invocation.record_options.single_picture;
    const char* option = single ? "--refresh" : range.last ? "--to" : "--from";
    const char* under = invocation.keys.esc_down ? " with this Esc" : "";
    throw os::usage_error("the show ends after " + std::to_string(shown) + " refreshes" + under + " (0 to " +
                          std::to_string(shown == 0 ? 0 : shown - 1) + "): " + option + " " + std::to_string(wanted) +
                          " is past its end");
}

}  // namespace

int run_record(const Invocation& invocation) {
    const RangeEnd end = check_range(invocation);
    if (end.exit_status != 0) return end.exit_status;
    // A recorder that is not finished removes what it wrote when it goes, so every
    // way out but the last leaves no recording. It knows the last refresh it will
    // get, to look at its names before the first.
    record::RecordOptions options = invocation.record_options;
    options.last_refresh = end.last;
    const std::unique_ptr<record::Recorder> recorder =
        record::make_recorder(invocation.format, invocation.out, options);
    // The player reaches the range's first refresh on the virtual clock, as a seek
    // does, and the headless host records from there. A recording never goes back:
    // no snapshots.
    host::HeadlessHost host(recorder.get(), {}, invocation.range);
    player::Player player(invocation.profile, host, player::KeyLog(invocation.keys), invocation.range.first,
                          {.land_past_end = false, .snapshot_every = 0});
    // One picture needs no progress.
    const record::Progress::Style style = invocation.record_options.single_picture
                                              ? record::Progress::Style::none
                                              : record::Progress::style_for_stderr(invocation.quiet);
    record::Progress progress(stderr, style, invocation.range.first, end.last, os::monotonic_now_ns());
    host.set_refresh_observer(
        [&progress](std::uint32_t refresh, machine::Pc&) { progress.update(refresh, os::monotonic_now_ns()); });
    const int exit_status = player.run();
    // Only a show that ran to its end (or was ended by Esc) leaves a recording.
    if (exit_status != machine::exit_status(machine::ExitCode::done)) return exit_status;
    recorder->finish();
    progress.finish(os::monotonic_now_ns());
    return exit_status;
}

}  // namespace echocube::app
