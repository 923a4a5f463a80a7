#include <cstdio>
#include <memory>

#include "app/command_line.hpp"
#include "app/run_show.hpp"
#include "host/headless_host.hpp"
#include "host/progress.hpp"
#include "host/recorder.hpp"
#include "host/stop.hpp"
#include "machine/faults.hpp"

namespace echocube::app {

int record(const Invocation& invocation) {
    std::unique_ptr<host::Recorder> recorder;
    try {
        recorder = host::make_recorder(invocation.format, invocation.out, invocation.record_options);
    } catch (const host::RecorderError& failure) {
        std::fprintf(stderr, "echocube: %s\n", failure.message.c_str());
        return 3;
    }
    host::install_stop_signals();
    host::HeadlessHost host(recorder.get(), invocation.keys, invocation.range);
    host::Progress progress;
    host.set_refresh_observer([&progress](std::uint32_t refresh, machine::Pc&) { progress.update(refresh + 1); });
    int exit_code = 0;
    try {
        exit_code = run_show(invocation.profile, host);
        progress.finish();
    } catch (const host::RecorderError& failure) {
        progress.finish();
        recorder->abort();
        std::fprintf(stderr, "echocube: %s\n", failure.message.c_str());
        return 3;
    } catch (const machine::ProcessorFault& fault) {
        progress.finish();
        recorder->abort();
        std::fprintf(stderr, "echocube: the program stopped: %s\n", fault.what());
        return 3;
    }
    // Only a show that ran to its end (or was ended by Esc) leaves a recording.
    if (exit_code != 0) {
        recorder->abort();
        return exit_code;
    }
    // A range the show did not reach is a wrong command line, found only now.
    const host::RefreshRange& range = invocation.range;
    const std::uint32_t shown = host.refresh_count();
    const std::uint32_t wanted = range.last.value_or(range.first);
    if (shown <= wanted) {
        recorder->abort();
        const bool single = invocation.record_options.single_picture;
        const char* option = single ? "--refresh" : range.last ? "--to" : "--from";
        std::fprintf(stderr, "echocube: the show ended after %u refreshes (0 to %u): %s %u is past its end\n",
                     shown, shown == 0 ? 0 : shown - 1, option, wanted);
        return 2;
    }
    try {
        recorder->finish();
    } catch (const host::RecorderError& failure) {
        std::fprintf(stderr, "echocube: %s\n", failure.message.c_str());
        return 3;
    }
    return 0;
}

}  // namespace echocube::app
