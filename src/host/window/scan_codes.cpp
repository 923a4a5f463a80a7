/*
 * Turns SDL's key reports into the three forms the host uses: a one-byte set-1 code for the
 * simulated keyboard, a place name and a typed symbol. The three lookups are independent of each
 * other and hold no changing state. The code and the name depend only on the scancode, the
 * position of the key, while the symbol starts from the keycode, which follows the layout. Each
 * has its own value for a key it does not cover, 0 or an empty view, so a key may have one form
 * and lack another: the arrows have a name but no code, the semicolon key a code but no name.
 */
#include "host/window/scan_codes.hpp"

#include <SDL.h>

#include <array>

namespace echocube::host {

namespace {

// Scan code set 1, indexed by SDL scancode (USB HID usage): the keys of the PC/XT
// and AT keyboards whose make code is one byte. Releases add 80h.
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_set1_table() {
    // Value-initialised, so each entry not set below stays 0, which set1_scan_code() hands out as
    // "no code".
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    // In alphabetical order, because SDL numbers A to Z in a row; the codes themselves run along
    // the keyboard's rows. Q is entry 16 and gives 10h, its neighbour W is entry 22 and gives 11h.
    const std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = letters[i];
    // 1 to 9, then 0: 02h to 0Bh.
    for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_1 + i] = static_cast<std::uint8_t>(0x02 + i);
    t[SDL_SCANCODE_ESCAPE] = 0x01;
    t[SDL_SCANCODE_MINUS] = 0x0C;
    t[SDL_SCANCODE_EQUALS] = 0x0D;
    t[SDL_SCANCODE_BACKSPACE] = 0x0E;
    t[SDL_SCANCODE_TAB] = 0x0F;
    t[SDL_SCANCODE_LEFTBRACKET] = 0x1A;
    t[SDL_SCANCODE_RIGHTBRACKET] = 0x1B;
    t[SDL_SCANCODE_RETURN] = 0x1C;
    t[SDL_SCANCODE_LCTRL] = 0x1D;
    t[SDL_SCANCODE_SEMICOLON] = 0x27;
    t[SDL_SCANCODE_APOSTROPHE] = 0x28;
    t[SDL_SCANCODE_GRAVE] = 0x29;
    t[SDL_SCANCODE_LSHIFT] = 0x2A;
    t[SDL_SCANCODE_BACKSLASH] = 0x2B;
    t[SDL_SCANCODE_COMMA] = 0x33;
    t[SDL_SCANCODE_PERIOD] = 0x34;
    t[SDL_SCANCODE_SLASH] = 0x35;
    t[SDL_SCANCODE_RSHIFT] = 0x36;
    t[SDL_SCANCODE_KP_MULTIPLY] = 0x37;
    t[SDL_SCANCODE_LALT] = 0x38;
    t[SDL_SCANCODE_SPACE] = 0x39;
    t[SDL_SCANCODE_CAPSLOCK] = 0x3A;
    // F1 to F10: 3Bh to 44h.
    for (int i = 0; i < 10; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<std::uint8_t>(0x3B + i);
    t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x45;
    t[SDL_SCANCODE_SCROLLLOCK] = 0x46;
    // The keypad runs on from 47h to 53h row by row, with minus and plus at the ends of the upper
    // two rows. The separate arrow and editing keys share these numbers behind a prefix byte, so
    // they are left at 0 here.
    t[SDL_SCANCODE_KP_7] = 0x47;
    t[SDL_SCANCODE_KP_8] = 0x48;
    t[SDL_SCANCODE_KP_9] = 0x49;
    t[SDL_SCANCODE_KP_MINUS] = 0x4A;
    t[SDL_SCANCODE_KP_4] = 0x4B;
    t[SDL_SCANCODE_KP_5] = 0x4C;
    t[SDL_SCANCODE_KP_6] = 0x4D;
    t[SDL_SCANCODE_KP_PLUS] = 0x4E;
    t[SDL_SCANCODE_KP_1] = 0x4F;
    t[SDL_SCANCODE_KP_2] = 0x50;
    t[SDL_SCANCODE_KP_3] = 0x51;
    t[SDL_SCANCODE_KP_0] = 0x52;
    t[SDL_SCANCODE_KP_PERIOD] = 0x53;
    t[SDL_SCANCODE_NONUSBACKSLASH] = 0x56;
    // F11 and F12 cannot follow F10 in the loop above: 45h and 46h, the next codes after 44h,
    // belong to Num Lock and Scroll Lock.
    t[SDL_SCANCODE_F11] = 0x57;
    t[SDL_SCANCODE_F12] = 0x58;
    return t;
}

// Built at compile time, so an index outside the array in make_set1_table() stops the build
// instead of corrupting memory.
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> Set1Table = make_set1_table();

}  // namespace

std::uint8_t set1_scan_code(int sdl_scancode) {
    // Checked while the value is still signed: after the cast below, a negative scancode would be
    // a huge index.
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
    return Set1Table[static_cast<std::size_t>(sdl_scancode)];
}

// Three runs of consecutive scancodes are looked up by their offset, and the switch takes the
// rest. Each view points at a string literal, so a caller may keep it.
std::string_view key_place(int sdl_scancode) {
    // Letters and digits by their place.
    static constexpr std::string_view Letters[26] = {
        "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
        "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
    // SDL's order, in which 0 comes after 9: the offset of the 0 key is 9, hence "Digit0" at the
    // end.
    static constexpr std::string_view Digits[10] = {"Digit1", "Digit2", "Digit3", "Digit4", "Digit5",
                                                    "Digit6", "Digit7", "Digit8", "Digit9", "Digit0"};
    static constexpr std::string_view Functions[12] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                       "F7", "F8", "F9", "F10", "F11", "F12"};
    if (sdl_scancode >= SDL_SCANCODE_A && sdl_scancode <= SDL_SCANCODE_Z) return Letters[sdl_scancode - SDL_SCANCODE_A];
    if (sdl_scancode >= SDL_SCANCODE_1 && sdl_scancode <= SDL_SCANCODE_0) return Digits[sdl_scancode - SDL_SCANCODE_1];
    if (sdl_scancode >= SDL_SCANCODE_F1 && sdl_scancode <= SDL_SCANCODE_F12) {
        return Functions[sdl_scancode - SDL_SCANCODE_F1];
    }
    switch (sdl_scancode) {
        case SDL_SCANCODE_ESCAPE: return "Escape";
        case SDL_SCANCODE_RETURN: return "Enter";
        case SDL_SCANCODE_SPACE: return "Space";
        case SDL_SCANCODE_TAB: return "Tab";
        case SDL_SCANCODE_BACKSPACE: return "Backspace";
        case SDL_SCANCODE_MINUS: return "Minus";
        case SDL_SCANCODE_EQUALS: return "Equal";
        case SDL_SCANCODE_COMMA: return "Comma";
        case SDL_SCANCODE_PERIOD: return "Period";
        case SDL_SCANCODE_SLASH: return "Slash";
        case SDL_SCANCODE_LEFT: return "ArrowLeft";
        case SDL_SCANCODE_RIGHT: return "ArrowRight";
        case SDL_SCANCODE_UP: return "ArrowUp";
        case SDL_SCANCODE_DOWN: return "ArrowDown";
        case SDL_SCANCODE_HOME: return "Home";
        case SDL_SCANCODE_END: return "End";
        case SDL_SCANCODE_PAGEUP: return "PageUp";
        case SDL_SCANCODE_PAGEDOWN: return "PageDown";
        case SDL_SCANCODE_INSERT: return "Insert";
        case SDL_SCANCODE_DELETE: return "Delete";
        case SDL_SCANCODE_PAUSE: return "Pause";
        case SDL_SCANCODE_KP_PLUS: return "NumpadAdd";
        case SDL_SCANCODE_KP_MINUS: return "NumpadSubtract";
        case SDL_SCANCODE_KP_MULTIPLY: return "NumpadMultiply";
        case SDL_SCANCODE_KP_DIVIDE: return "NumpadDivide";
        case SDL_SCANCODE_KP_ENTER: return "NumpadEnter";
        case SDL_SCANCODE_LSHIFT: return "ShiftLeft";
        case SDL_SCANCODE_RSHIFT: return "ShiftRight";
        case SDL_SCANCODE_LCTRL: return "ControlLeft";
        case SDL_SCANCODE_RCTRL: return "ControlRight";
        case SDL_SCANCODE_LALT: return "AltLeft";
        case SDL_SCANCODE_RALT: return "AltRight";
        case SDL_SCANCODE_LGUI: return "MetaLeft";
        case SDL_SCANCODE_RGUI: return "MetaRight";
        case SDL_SCANCODE_CAPSLOCK: return "CapsLock";
        default: return "";
    }
}

std::string_view key_symbol(int sdl_keycode, bool shift) {
    // Every printable ASCII character, as a string of its own.
    static constexpr auto Characters = [] {
        // Two bytes a character, the character and then the zero left by the initialisation, so
        // that each one is also a terminated string.
        std::array<char, 2 * 128> text{};
        for (int c = 0; c < 128; ++c) text[static_cast<std::size_t>(2 * c)] = static_cast<char>(c);
        return text;
    }();
    // Drops control characters such as Enter and Escape, and SDL's keycodes for keys without a
    // character, which lie far above 7Eh. It also keeps the index into Characters within bounds.
    if (sdl_keycode < 0x20 || sdl_keycode > 0x7E) return "";
    char c = static_cast<char>(sdl_keycode);
    if (shift) {
        // What Shift makes of a US layout's unshifted symbols (SDL's keycodes).
        constexpr std::string_view Plain = "`1234567890-=[]\\;',./";
        // Must match Plain position by position: slash is at 20 there, and "?" is at 20 here.
        // Letters and the space are not in Plain, so Shift leaves them as they are.
        constexpr std::string_view Shifted = "~!@#$%^&*()_+{}|:\"<>?";
        if (const std::size_t at = Plain.find(c); at != std::string_view::npos) c = Shifted[at];
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A view into the static table, never into the local c: "?" is 3Fh, 63, so its view starts at
    // byte 126.
    return std::string_view(&Characters[static_cast<std::size_t>(2 * c)], 1);
}

}  // namespace echocube::host
