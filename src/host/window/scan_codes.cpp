#include "host/window/scan_codes.hpp"

#include <SDL.h>

#include <array>

namespace echocube::host {

namespace {

// Scan code set 1, indexed by SDL scancode (USB HID usage): the keys of the PC/XT
// and AT keyboards whose make code is one byte. Releases add 80h.
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_set1_table() {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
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
    t[SDL_SCANCODE_F11] = 0x57;
    t[SDL_SCANCODE_F12] = 0x58;
    return t;
}

constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> Set1Table = make_set1_table();

}  // namespace

std::uint8_t set1_scan_code(int sdl_scancode) {
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
    return Set1Table[static_cast<std::size_t>(sdl_scancode)];
}

std::optional<player::Control> player_control(int sdl_scancode, int sdl_keycode, bool shift) {
    switch (sdl_scancode) {
        case SDL_SCANCODE_LEFT: return shift ? player::Control::back_1s : player::Control::back_5s;
        case SDL_SCANCODE_RIGHT: return shift ? player::Control::forward_1s : player::Control::forward_5s;
        case SDL_SCANCODE_HOME: return player::Control::start;
        case SDL_SCANCODE_END: return player::Control::last_stage;
        case SDL_SCANCODE_PAGEUP: return player::Control::previous_chapter;
        case SDL_SCANCODE_PAGEDOWN: return player::Control::next_chapter;
        case SDL_SCANCODE_SPACE:
        case SDL_SCANCODE_PAUSE: return player::Control::pause;
        case SDL_SCANCODE_KP_MINUS: return player::Control::slower;
        case SDL_SCANCODE_KP_PLUS: return player::Control::faster;
        default: break;
    }
    switch (sdl_keycode) {
        case SDLK_j: return player::Control::back_10s;
        case SDLK_l: return player::Control::forward_10s;
        case SDLK_p: return player::Control::pause;
        case SDLK_COMMA: return player::Control::step_back;
        case SDLK_PERIOD: return player::Control::step_forward;
        case SDLK_MINUS: return player::Control::slower;
        case SDLK_PLUS:
        case SDLK_EQUALS: return player::Control::faster;  // plus is Shift and equals on many layouts
        default: return std::nullopt;
    }
}

}  // namespace echocube::host
