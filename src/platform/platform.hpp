// The platform layer as one object: the machine it runs on, the flat arena and the
// display. The show reaches the PC only through these.
#pragma once

#include <cstdint>

#include "platform/arena.hpp"
#include "platform/display.hpp"

namespace echocube::machine {
class Pc;
}

namespace echocube::platform {

struct Platform {
    explicit Platform(machine::Pc& machine);

    // DOS terminate: ends the program with `exit_code`; does not return.
    [[noreturn]] void end_program(std::uint8_t exit_code);

    machine::Pc& pc;
    FlatArena arena;
    Display display;
};

}  // namespace echocube::platform
