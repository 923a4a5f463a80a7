// The keyboard of the simulated PC speaks scan code set 1, the PC/XT code that the
// keyboard controller hands the program through port 60h: one byte a key press,
// the same plus 80h at its release.
#pragma once

#include <cstdint>

namespace echocube::host {

// The set-1 make code of a key given by its SDL scancode, or 0 for keys that have
// no one-byte code (the extended keys: arrows, the right-hand Ctrl and Alt, ...).
std::uint8_t set1_scan_code(int sdl_scancode);

}  // namespace echocube::host
