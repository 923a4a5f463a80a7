/*
 * Builds the arena and display on one machine and ends the program through it.
 */
#include "platform/platform.hpp"

#include "platform/end_program.hpp"

namespace echocube::platform {

Platform::Platform(machine::Bus& machine) : bus(machine), arena(machine), display(machine) {}

// Unqualified, the name would find this member instead of the free function.
void Platform::end_program(machine::ExitCode exit_code) { platform::end_program(bus, exit_code); }

}  // namespace echocube::platform
