#include "platform/platform.hpp"

#include <cstdlib>

#include "machine/pc.hpp"

namespace echocube::platform {

Platform::Platform(machine::Pc& machine) : pc(machine), arena(machine), display(machine) {}

void Platform::end_program(std::uint8_t exit_code) {
    machine::Registers regs;
    regs.ax = static_cast<std::uint16_t>(0x4C00 | exit_code);
    pc.int21(regs);
    std::abort();  // DOS does not return from terminate
}

}  // namespace echocube::platform
