// The whole show's speed against the memory floor of its refresh stream.
//
//   echocube_show_bench [--runs N] [--no-floor] [--no-check]
//
// First one untimed run checks that the show still makes its golden stream (the
// digest of all 4,018 refreshes; --no-check leaves it out, for a profiler), then N
// timed runs of each figure. Output, one line
// per figure, the milliseconds of every run, in processor time of the thread:
//   show   the whole show headless (machine, platform, every stage and the shutdown),
//          each refresh handed to a recorder that discards it
//   floor  one memcpy of the stream's 4,018 x 64,768 = 260,237,824 bytes into memory
//          that is already touched, so that no page fault is counted
// The twin echocube_show_bench_plain_filler is the same program linked with the plain
// reference span filler in place of the fast one; bench/show-speed runs both and
// prints the figures side by side.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "host/headless_host.hpp"
#include "machine/profile.hpp"
#include "os/clock.hpp"
#include "player/retrace_clock.hpp"
#include "player/run_show.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"
#include "show/golden_stream.hpp"
#include "show/schedule.hpp"

namespace {

using namespace echocube;

using show::ShowRefreshes;
constexpr std::size_t StreamBytes = ShowRefreshes * record::RefreshBytes;  // 260,237,824

// Takes each refresh and discards it: the show's own cost, without any output's.
class NullSink final : public record::Recorder {
public:
    void refresh(const machine::Refresh&) override {}
    void finish() override {}
    void abort() override {}
};

class DigestSink final : public record::Recorder {
public:
    void refresh(const machine::Refresh& refresh) override { digest.update_refresh(refresh); }
    void finish() override {}
    void abort() override {}
    record::StreamDigest digest;
};

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "echocube_show_bench: %s\n", message);
    std::exit(1);
}

void check_stream() {
    DigestSink sink;
    host::HeadlessHost host(&sink);
    if (player::run_show(machine::Profile{}, host) != 0) fail("the show did not end with exit code 0");
    if (host.refresh_count() != ShowRefreshes) fail("the show did not make 4,018 refreshes");
    if (sink.digest.hex() != show::GoldenStreamDigest) fail("the show's stream digest is not the golden one");
}

// The processor time of this thread (user and system, page faults included): on a
// machine that other programs keep busy, their turns are not counted.
double thread_milliseconds() { return static_cast<double>(os::thread_cpu_ns()) / 1e6; }

double milliseconds_since(double start) { return thread_milliseconds() - start; }

double time_show() {
    NullSink sink;
    host::HeadlessHost host(&sink);
    const double start = thread_milliseconds();
    const int code = player::run_show(machine::Profile{}, host);
    const double ms = milliseconds_since(start);
    if (code != 0 || host.refresh_count() != ShowRefreshes) fail("a timed run of the show went wrong");
    return ms;
}

// Both buffers are written once before any timing, so every page is in place.
struct FloorBuffers {
    std::unique_ptr<std::uint8_t[]> from{new std::uint8_t[StreamBytes]};
    std::unique_ptr<std::uint8_t[]> to{new std::uint8_t[StreamBytes]};
    FloorBuffers() {
        for (std::size_t i = 0; i < StreamBytes; ++i) from[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
        std::memset(to.get(), 0, StreamBytes);
    }
};

double time_floor(FloorBuffers& buffers) {
    const double start = thread_milliseconds();
    std::memcpy(buffers.to.get(), buffers.from.get(), StreamBytes);
    const double ms = milliseconds_since(start);
    // Reading one copied byte keeps the copy from being dropped.
    if (buffers.to[StreamBytes / 3] != buffers.from[StreamBytes / 3]) fail("the floor's copy went wrong");
    return ms;
}

void print_line(const char* name, const std::vector<double>& ms) {
    std::printf("%s", name);
    for (const double m : ms) std::printf(" %.2f", m);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool floor = true;
    bool check = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1 || runs > 1000) fail("--runs takes a count from 1 to 1000");
        } else if (arg == "--no-floor") {
            floor = false;
        } else if (arg == "--no-check") {
            check = false;
        } else if (arg == "--help") {
            std::printf("usage: echocube_show_bench [--runs N] [--no-floor] [--no-check]\n");
            return 0;
        } else {
            std::fprintf(stderr, "usage: echocube_show_bench [--runs N] [--no-floor] [--no-check]\n");
            return 2;
        }
    }

    if (check) check_stream();
    std::unique_ptr<FloorBuffers> buffers;
    if (floor) buffers = std::make_unique<FloorBuffers>();
    std::vector<double> show_ms, floor_ms;
    // The two figures alternate, so that a busy moment of the machine falls on both.
    for (int i = 0; i < runs; ++i) {
        show_ms.push_back(time_show());
        if (floor) floor_ms.push_back(time_floor(*buffers));
    }
    print_line("show", show_ms);
    if (floor) print_line("floor", floor_ms);
    return 0;
}
