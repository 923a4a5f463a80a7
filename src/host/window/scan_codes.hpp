// The keyboard of the simulated PC speaks scan code set 1, the PC/XT code that the
// keyboard controller hands the program through port 60h: one byte a key press,
// the same plus 80h at its release.
#pragma once

#include <cstdint>
#include <string_view>

namespace echocube::host {

// The set-1 make code of a key given by its SDL scancode, or 0 for keys that have
// no one-byte code (the extended keys: arrows, the right-hand Ctrl and Alt, ...).
std::uint8_t set1_scan_code(int sdl_scancode);

// A key as the key table (player/controls.hpp) takes it, from SDL's report of it: its
// place by the name the web's KeyboardEvent.code gives it ("KeyQ", "ArrowLeft",
// "F12"; "" for a key not named here), and what it types on the layout, a letter in
// lower case: SDL's keycode, with Shift the symbol that Shift gives on a US layout
// ("?" for Shift and slash, "+" for Shift and equals); "" for a key that types
// nothing. The strings live as long as the program.
std::string_view key_place(int sdl_scancode);
std::string_view key_symbol(int sdl_keycode, bool shift);

}  // namespace echocube::host
