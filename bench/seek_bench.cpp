// What a seek of the player costs: from the moment it is asked for to the moment it
// lands, with snapshots (every 256 refreshes, as the window keeps them, or every 512)
// and without (a replay from the show's start every time), on the virtual clock.
//
//   Seek/4017to4016        one refresh back from the last: the worst seek back
//   Seek/0to4017           the whole show forward; with snapshots, those kept on the
//                          iterations before lie ahead and it starts from the last
//   Start/4017             a player started at the last refresh (--from 4017): the
//                          whole show replayed, keeping the snapshots on the way
//
// Each figure is wall time per seek (manual time); `replayed` is the refreshes that
// one seek replays, `snapshot_MB` what the snapshots held at most.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "machine/pc.hpp"
#include "os/stop.hpp"
#include "player/player.hpp"
#include "show/schedule.hpp"

namespace {

using namespace echocube;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t Last = show::ShowRefreshes - 1;

player::PlayerOptions with_snapshots(std::int64_t every) {
    player::PlayerOptions options;
    options.snapshot_every = static_cast<std::uint32_t>(every);
    return options;
}

// Goes back and forth between two refreshes on the virtual clock, timing the seeks
// from `from` to `to` (the seeks back to `from` are not timed).
class SeekTimer final : public player::Presenter {
public:
    SeekTimer(benchmark::State& state, std::uint32_t from, std::uint32_t to) : state_(state), from_(from), to_(to) {}

    void video_mode_changed(machine::Pc&, std::uint8_t) override {}
    bool retrace_began(machine::Pc&) override { return false; }
    void await_retrace(machine::Pc& pc) override {
        if (seek_asked()) return;
        taken(pc, false);
        arrived(*playback()->refresh_on_show());
    }
    void landed(machine::Pc&, std::uint32_t refresh) override { arrived(refresh); }
    void console_write(std::string_view) override {}

    std::uint64_t seeks = 0;
    std::uint64_t replayed = 0;
    std::size_t snapshot_bytes = 0;
    // The player, for its counts.
    const player::Player* player = nullptr;

private:
    void arrived(std::uint32_t refresh) {
        if (timing_ && refresh == to_) {
            state_.SetIterationTime(std::chrono::duration<double>(Clock::now() - started_).count());
            replayed += player->replayed_refreshes() - replayed_before_;
            ++seeks;
            snapshot_bytes = std::max(snapshot_bytes, player->snapshot_bytes());
            timing_ = false;
            playback()->request_seek(from_);
        } else if (!timing_ && refresh == from_) {
            if (!state_.KeepRunning()) throw os::ShowStopped(0);
            timing_ = true;
            replayed_before_ = player->replayed_refreshes();
            started_ = Clock::now();
            playback()->request_seek(to_);
        }
    }

    benchmark::State& state_;
    std::uint32_t from_;
    std::uint32_t to_;
    bool timing_ = false;
    Clock::time_point started_;
    std::uint64_t replayed_before_ = 0;
};

void seek(benchmark::State& state, std::uint32_t from, std::uint32_t to) {
    SeekTimer timer(state, from, to);
    player::Player player(machine::Profile{}, timer, {}, from, with_snapshots(state.range(0)));
    timer.player = &player;
    player.run();
    state.counters["replayed"] = timer.seeks > 0 ? static_cast<double>(timer.replayed / timer.seeks) : 0;
    state.counters["snapshot_MB"] = static_cast<double>(timer.snapshot_bytes) / 1e6;
}

void Seek_4017to4016(benchmark::State& state) { seek(state, Last, Last - 1); }
void Seek_0to4017(benchmark::State& state) { seek(state, 0, Last); }

// Lands at its start and ends the run there.
class Landing final : public player::Presenter {
public:
    void video_mode_changed(machine::Pc&, std::uint8_t) override {}
    bool retrace_began(machine::Pc&) override { return false; }
    void await_retrace(machine::Pc&) override {}
    void landed(machine::Pc&, std::uint32_t) override { throw os::ShowStopped(0); }
    void console_write(std::string_view) override {}
};

void Start_4017(benchmark::State& state) {
    for (auto _ : state) {
        const auto started = Clock::now();
        Landing landing;
        player::Player player(machine::Profile{}, landing, {}, Last, with_snapshots(state.range(0)));
        player.run();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
}

}  // namespace

// snapshot_every: 0 (none), 256 (the player's), 512.
BENCHMARK(Seek_4017to4016)
    ->ArgName("snapshot_every")
    ->Arg(0)
    ->Arg(256)
    ->Arg(512)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Seek_0to4017)
    ->ArgName("snapshot_every")
    ->Arg(0)
    ->Arg(256)
    ->Arg(512)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Start_4017)
    ->ArgName("snapshot_every")
    ->Arg(0)
    ->Arg(256)
    ->Arg(512)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
