// How closely this machine can keep the window's refresh clock, with nothing else
// to do: the floor under the pacing figures of --stats.
//
//   echocube_pacing_bench [REFRESHES]      (default 4018, the whole show)
//
// Sleeps to each retrace deadline exactly as the window host does (the same
// schedule and count, the same absolute sleep) and takes the time at each wake-up, drawing
// and presenting nothing. Prints what --stats prints of the pacing (late, lost, the
// mean, p99 and max interval), how late the wake-ups were, and the CPU it used. A
// timed command, not a test: run it on an otherwise idle machine. Where the window's
// p99 is no better than this, what limits it is how soon the machine wakes a
// sleeping thread, not the window.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "os/clock.hpp"
#include "os/stop.hpp"
#include "player/retrace_clock.hpp"
#include "show/schedule.hpp"

namespace {

using namespace echocube::player;
namespace os = echocube::os;

double milliseconds(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    std::int64_t refreshes = echocube::show::ShowRefreshes;
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
        std::fputs("usage: echocube_pacing_bench [REFRESHES]\n", argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    if (argc == 2) {
        const std::string_view text = argv[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), refreshes);
        if (error != std::errc{} || end != text.data() + text.size() || refreshes < 2 || refreshes > 1'000'000) {
            std::fprintf(stderr, "echocube_pacing_bench: REFRESHES must be a whole number from 2 to 1000000\n");
            return 2;
        }
    }

    RetracePacing pacing;
    std::vector<std::int64_t> wake_late_ns;
    pacing.reserve(static_cast<std::size_t>(refreshes));
    wake_late_ns.reserve(static_cast<std::size_t>(refreshes));
    const std::int64_t cpu_before = os::process_cpu_ns();
    const std::int64_t start_ns = os::monotonic_now_ns();
    pacing.start(start_ns);
    for (std::int64_t taken = 0; taken < refreshes;) {
        const std::int64_t now_ns = os::monotonic_now_ns();
        if (!pacing.schedule().due(now_ns)) {
            os::sleep_until(pacing.schedule().next_deadline_ns());
            continue;
        }
        wake_late_ns.push_back(pacing.take(now_ns));
        ++taken;
    }
    const std::int64_t wall_ns = os::monotonic_now_ns() - start_ns;
    const std::int64_t cpu_ns = os::process_cpu_ns() - cpu_before;

    const IntervalSummary interval = summarise_intervals(pacing.intervals_ns());
    std::sort(wake_late_ns.begin(), wake_late_ns.end());
    const auto at = [&](std::size_t percent) { return wake_late_ns[(wake_late_ns.size() - 1) * percent / 100]; };
    std::printf("pacing: %lld refreshes taken, %llu late (over %.3f ms), %llu lost\n",
                static_cast<long long>(refreshes), static_cast<unsigned long long>(pacing.late()),
                milliseconds(RetracePacing::LateNs), static_cast<unsigned long long>(pacing.lost()));
    std::printf("pacing: interval mean %.3f ms, p99 %.3f ms, max %.3f ms\n", milliseconds(interval.mean_ns),
                milliseconds(interval.p99_ns), milliseconds(interval.max_ns));
    std::printf("pacing: wake-up after the deadline median %.3f ms, p99 %.3f ms, max %.3f ms\n", milliseconds(at(50)),
                milliseconds(at(99)), milliseconds(wake_late_ns.back()));
    std::printf("pacing: CPU %.2f s (%.2f%% of a core) over %.3f s\n", static_cast<double>(cpu_ns) / 1e9,
                100.0 * static_cast<double>(cpu_ns) / static_cast<double>(wall_ns), static_cast<double>(wall_ns) / 1e9);
    return 0;
}
