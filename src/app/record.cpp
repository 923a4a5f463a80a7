#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.hpp"
#include "host/headless_host.hpp"
#include "host/player.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "record/progress.hpp"
#include "record/recorder.hpp"

namespace echocube::app {

int run_record(const Invocation& invocation) {
    // Before the recorder opens OUT: opening a FIFO waits for its reader, and a
    // signal must end that wait too.
    os::install_stop_signals();
    // A recorder that is not finished removes what it wrote when it goes, so every
    // way out but the last leaves no recording.
    const std::unique_ptr<record::Recorder> recorder =
        record::make_recorder(invocation.format, invocation.out, invocation.record_options);
    // The player reaches the range's first refresh on the virtual clock, as a seek
    // does, and the headless host records from there.
    host::HeadlessHost host(recorder.get(), {}, invocation.range);
    host::Player player(invocation.profile, host, host::KeyLog(invocation.keys), invocation.range.first,
                        {.land_past_end = false});
    record::Progress progress;
    host.set_refresh_observer([&progress](std::uint32_t refresh, machine::Pc&) { progress.update(refresh + 1); });
    const int exit_status = player.run();
    progress.finish();
    // Only a show that ran to its end (or was ended by Esc) leaves a recording.
    if (exit_status != machine::exit_status(machine::ExitCode::done)) return exit_status;
    // A range the show did not reach is a wrong command line, found only now.
    const host::RefreshRange& range = invocation.range;
    const std::uint32_t shown = player.refresh_count();
    const std::uint32_t wanted = range.last.value_or(range.first);
    if (shown <= wanted) {
        const bool single = invocation.record_options.single_picture;
        const char* option = single ? "--refresh" : range.last ? "--to" : "--from";
        throw os::usage_error("the show ended after " + std::to_string(shown) + " refreshes (0 to " +
                              std::to_string(shown == 0 ? 0 : shown - 1) + "): " + option + " " +
                              std::to_string(wanted) + " is past its end");
    }
    recorder->finish();
    return exit_status;
}

}  // namespace echocube::app
