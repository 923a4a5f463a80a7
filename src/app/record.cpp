#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.hpp"
#include "app/run_show.hpp"
#include "host/headless_host.hpp"
#include "host/player.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "record/progress.hpp"
#include "record/recorder.hpp"
#include "show/schedule.hpp"

namespace echocube::app {

namespace {

// A range that ends past the show (under its key script) is a wrong command line,
// found before anything is opened or written: the show, run headless without a
// recorder up to the last refresh wanted (at most the whole show, about 35 ms),
// says whether it gets there. Returns the run's exit status when it is not 0 (a
// failed start-up check has then said so, and the recording would fail the same way;
// a stop signal), for the command to end with; else 0.
int check_range(const Invocation& invocation) {
    const host::RefreshRange& range = invocation.range;
    if (range.first == 0 && !range.last) return 0;
    const std::uint32_t wanted = range.last.value_or(range.first);
    host::HeadlessHost trial(nullptr, invocation.keys, {0, wanted});
    const int exit_status = run_show(invocation.profile, trial);
    if (exit_status != machine::exit_status(machine::ExitCode::done)) return exit_status;
    const std::uint32_t shown = trial.refresh_count();
    if (shown > wanted) return 0;
    const bool single = invocation.record_options.single_picture;
    const char* option = single ? "--refresh" : range.last ? "--to" : "--from";
    const char* under = invocation.keys.esc_down ? " with this Esc" : "";
    throw os::usage_error("the show ends after " + std::to_string(shown) + " refreshes" + under + " (0 to " +
                          std::to_string(shown == 0 ? 0 : shown - 1) + "): " + option + " " + std::to_string(wanted) +
                          " is past its end");
}

}  // namespace

int run_record(const Invocation& invocation) {
    if (const int exit_status = check_range(invocation)) return exit_status;
    // A recorder that is not finished removes what it wrote when it goes, so every
    // way out but the last leaves no recording.
    // The last refresh recorded, where it is known now: --to's, or the show's last
    // without Esc (with Esc, where the show ends is known only at its end).
    record::RecordOptions options = invocation.record_options;
    options.last_refresh = invocation.range.last;
    if (!options.last_refresh && !invocation.keys.esc_down) options.last_refresh = show::ShowRefreshes - 1;
    const std::unique_ptr<record::Recorder> recorder =
        record::make_recorder(invocation.format, invocation.out, options);
    // The player reaches the range's first refresh on the virtual clock, as a seek
    // does, and the headless host records from there. A recording never goes back:
    // no snapshots.
    host::HeadlessHost host(recorder.get(), {}, invocation.range);
    host::Player player(invocation.profile, host, host::KeyLog(invocation.keys), invocation.range.first,
                        {.land_past_end = false, .snapshot_every = 0});
    record::Progress progress;
    host.set_refresh_observer([&progress](std::uint32_t refresh, machine::Pc&) { progress.update(refresh + 1); });
    const int exit_status = player.run();
    progress.finish();
    // Only a show that ran to its end (or was ended by Esc) leaves a recording.
    if (exit_status != machine::exit_status(machine::ExitCode::done)) return exit_status;
    recorder->finish();
    return exit_status;
}

}  // namespace echocube::app
