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
#include <emscripten.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/run_show.hpp"
#include "host/headless_host.hpp"
#include "host/player.hpp"
#include "host/web/page.hpp"
#include "host/web/page_host.hpp"
#include "machine/faults.hpp"
#include "os/error.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"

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

template <typename Run>
int run_on_page(const Run& run) {
    try {
        return run();
    } catch (const machine::ProcessorFault& fault) {
        page::failure(std::string("the program stopped: ") + fault.what());
        return machine::exit_status(machine::ExitCode::host_failed);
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

// How long the deterministic run computes before it lets the page draw its progress.
constexpr double YieldIntervalMs = 50;

}  // namespace

}  // namespace echocube::host

extern "C" {

EMSCRIPTEN_KEEPALIVE int echocube_play(const char* arguments, int length) {
    using namespace echocube;
    const auto invocation = host::parse(arguments, length, app::Command::play);
    if (!invocation) return machine::exit_status(machine::ExitCode::usage);
    host::PageHost page_host;
    return host::run_on_page([&] { return app::run_show(invocation->profile, page_host); });
}

EMSCRIPTEN_KEEPALIVE int echocube_hash(const char* arguments, int length) {
    using namespace echocube;
    const auto invocation = host::parse(arguments, length, app::Command::record);
    if (!invocation) return machine::exit_status(machine::ExitCode::usage);
    if (invocation->out != "-" || invocation->format != record::RecordFormat::hash) {
        host::page::failure("the page records only the hash, to the page (record - --format hash)");
        return machine::exit_status(machine::ExitCode::usage);
    }
    host::DigestRecorder recorder;
    host::HeadlessHost headless(&recorder, {}, invocation->range);
    host::Player player(invocation->profile, headless, host::KeyLog(invocation->keys), invocation->range.first,
                        {.land_past_end = false, .snapshot_every = 0});
    double last_yield_ms = emscripten_get_now();
    headless.set_refresh_observer([&last_yield_ms](std::uint32_t refresh, machine::Pc&) {
        if (emscripten_get_now() - last_yield_ms < host::YieldIntervalMs) return;
        host::page::progress(refresh + 1);
        host::page::yield();
        last_yield_ms = emscripten_get_now();
    });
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

}  // extern "C"
