// Ending the program: DOS terminate through the machine seam. A machine's
// end_program does not return, but a call through the seam cannot promise that to
// the compiler; should a machine return anyway, the program stops at a trap here
// instead of running on past its own end.
#pragma once

#include <cstdint>

#include "machine/bus.hpp"

namespace echocube::platform {

[[noreturn]] inline void end_program(machine::Bus& bus, machine::ExitCode exit_code) {
    bus.end_program(static_cast<std::uint8_t>(exit_code));
    __builtin_trap();
}

}  // namespace echocube::platform
