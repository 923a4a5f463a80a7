#include <cstdio>
#include <memory>

#include "app/command_line.hpp"
#include "app/run_show.hpp"
#include "host/headless_host.hpp"
#include "machine/faults.hpp"
#include "os/stop.hpp"
#include "record/progress.hpp"
#include "record/recorder.hpp"

namespace echocube::app {

namespace {

int host_failed(const std::string& message) {
    std::fprintf(stderr, "echocube: %s\n", message.c_str());
    return 3;
}

}  // namespace

int run_record(const Invocation& invocation) {
    // Before the recorder opens OUT: opening a FIFO waits for its reader, and a
    // signal must end that wait too.
    os::install_stop_signals();
    std::unique_ptr<record::Recorder> recorder;
    try {
        recorder = record::make_recorder(invocation.format, invocation.out, invocation.record_options);
    } catch (const record::RecorderError& failure) {
        return host_failed(failure.message);
    } catch (const os::ShowStopped& stop) {
        return stop.exit_code;
    }
    host::HeadlessHost host(recorder.get(), invocation.keys, invocation.range);
    record::Progress progress;
    host.set_refresh_observer([&progress](std::uint32_t refresh, machine::Pc&) { progress.update(refresh + 1); });
    int exit_code = 0;
    try {
        exit_code = run_show(invocation.profile, host);
        progress.finish();
    } catch (const record::RecorderError& failure) {
        progress.finish();
        recorder->abort();
        return host_failed(failure.message);
    } catch (const machine::ProcessorFault& fault) {
        progress.finish();
        recorder->abort();
        return host_failed(std::string("the program stopped: ") + fault.what());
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
        std::fprintf(stderr, "echocube: the show ended after %u refreshes (0 to %u): %s %u is past its end\n", shown,
                     shown == 0 ? 0 : shown - 1, option, wanted);
        return 2;
    }
    try {
        recorder->finish();
    } catch (const record::RecorderError& failure) {
        recorder->abort();
        return host_failed(failure.message);
    } catch (const os::ShowStopped& stop) {
        // Interrupted while the output is completed (waiting for ffmpeg).
        recorder->abort();
        return stop.exit_code;
    }
    return 0;
}

}  // namespace echocube::app
