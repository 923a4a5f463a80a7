// The keyboard of the simulated PC speaks scan code set 1, the PC/XT code that the
// keyboard controller hands the program through port 60h: one byte a key press,
// the same plus 80h at its release.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "player/controls.hpp"

namespace echocube::host {

// The set-1 make code of a key given by its SDL scancode, or 0 for keys that have
// no one-byte code (the extended keys: arrows, the right-hand Ctrl and Alt, ...).
std::uint8_t set1_scan_code(int sdl_scancode);

// The name of a key's place, as player/controls.hpp's table of keys names places
// ("ArrowLeft", "PageUp", "Space", "NumpadAdd", "F1"), by its SDL scancode; "" for the
// keys that type a character, which go by that character.
std::string_view key_place(int sdl_scancode);

// The player's control that a key gives, if any (player::KeyBindings, the one table
// of the window's and the page's keys), by its SDL scancode and keycode and whether
// Shift is held. Letters and punctuation go by the symbol the keyboard's layout gives
// them, as players take them; the other keys by their place. Such a key never
// reaches the simulated keyboard.
std::optional<player::Control> player_control(int sdl_scancode, int sdl_keycode, bool shift);

}  // namespace echocube::host
