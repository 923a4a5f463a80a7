// Runs the whole show on a simulated PC of the given profile, driven by `host`, and
// returns the program's exit code: 0 at the end (or Esc, or the window closed), 1
// from a failed start-up check, 128 + N after the stop signal N. The show's normal
// shutdown (arena released, text mode) runs on every path that started it.
// Throws os::Failure when the host fails, and
// machine::ProcessorFault if the program faults.
#pragma once

#include "machine/host.hpp"
#include "machine/profile.hpp"

namespace echocube::app {

int run_show(const machine::Profile& profile, machine::Host& host);

}  // namespace echocube::app
