// The platform layer as one object: the machine it runs on, the flat arena and the
// display. The show reaches the PC only through these, and they reach it only
// through the machine seam.
#pragma once

#include <cstdint>

#include "machine/bus.hpp"
#include "platform/arena.hpp"
#include "platform/display.hpp"

namespace echocube::platform {

struct Platform {
    explicit Platform(machine::Bus& machine);

    // DOS terminate: ends the program with `exit_code`; does not return.
    [[noreturn]] void end_program(machine::ExitCode exit_code);

    machine::Bus& bus;
    FlatArena arena;
    Display display;
};

}  // namespace echocube::platform
