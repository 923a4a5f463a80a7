// The show run on a simulated PC: the one place that builds the machine, the platform
// layer on it and the show's state, and runs the show to its end. The player runs
// every replay and every landing through it; a run without a player (a range's trial,
// the tests, the benchmarks) calls it with its host directly.
#pragma once

#include <functional>
#include <memory>

#include "machine/host.hpp"
#include "machine/pc.hpp"
#include "machine/profile.hpp"
#include "platform/platform.hpp"
#include "show/show_state.hpp"

namespace echocube::player {

// The show's machine for one run: the PC, the platform layer on it and the show's
// state, made whole before the show starts (nothing is allocated after that).
struct ShowMachine {
    ShowMachine(const machine::Profile& profile, machine::Host& host);

    machine::Pc pc;
    platform::Platform platform;
    std::unique_ptr<show::ShowState> state;
};

// Runs the show on `machine` to its end and returns the program's exit code: 0 at the
// end (or Esc, or the window closed), 1 from a failed start-up check, 128 + N after the
// stop signal N. The show's normal shutdown (arena released, text mode) runs on every
// path that started it; when the show is stopped from outside (os::ShowStopped),
// `stopping` is called first. Throws os::Failure when the host fails,
// machine::ProcessorFault if the program faults, and whatever else the host throws
// (the player's seeks).
int run_show(ShowMachine& machine, const std::function<void()>& stopping = {});

// The same on a machine of `profile` made for `host`.
int run_show(const machine::Profile& profile, machine::Host& host);

}  // namespace echocube::player
