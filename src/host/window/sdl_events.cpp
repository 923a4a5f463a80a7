// The window plugin's events: SDL's, as the host's (window.hpp: WindowEvent). The
// player's keys (player/controls.hpp, through scan_codes.hpp) become controls; F11 and
// Alt+Enter toggle fullscreen here; F12 asks the host for a screenshot; every other key
// reaches the simulated keyboard as its set-1 byte. A window resized or uncovered, or
// whose overlay changed, is drawn again while the host looks for events.
#include "host/window/scan_codes.hpp"
#include "host/window/sdl_window.hpp"

namespace echocube::host {

bool SdlWindow::translate(const SDL_Event& event, WindowEvent& out) {
    switch (event.type) {
        case SDL_QUIT: out.type = WindowEvent::Type::close; return true;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE: out.type = WindowEvent::Type::close; return true;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_EXPOSED: redraw_ = true; return false;
                default: return false;
            }
        case SDL_RENDER_DEVICE_RESET:
            // The renderer lost its textures: make them again and draw.
            if (renderer_ != nullptr) {
                destroy_textures();
                create_screen_texture();
                redraw_ = true;
            }
            return false;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const SDL_KeyboardEvent& key = event.key;
            const bool down = key.type == SDL_KEYDOWN;
            // The player's keys: their presses (and, for the seeks and steps, the
            // keyboard's repeat while held) are controls; their releases go nowhere.
            if (const std::optional<player::Control> control =
                    player_control(key.keysym.scancode, key.keysym.sym, (key.keysym.mod & KMOD_SHIFT) != 0)) {
                out.type = WindowEvent::Type::control;
                out.control = *control;
                return down && (key.repeat == 0 || player::repeats_when_held(*control));
            }
            // The keyboard's typematic repeat is not a press of its own here.
            if (key.repeat != 0) return false;
            switch (key.keysym.scancode) {
                case SDL_SCANCODE_F11:
                    if (down) toggle_fullscreen();
                    return false;
                case SDL_SCANCODE_F12: out.type = WindowEvent::Type::screenshot; return down;
                case SDL_SCANCODE_RETURN:
                    if (down && (key.keysym.mod & KMOD_ALT) != 0) {
                        toggle_fullscreen();
                        swallow_enter_release_ = true;
                        return false;
                    }
                    if (!down && swallow_enter_release_) {
                        swallow_enter_release_ = false;
                        return false;
                    }
                    break;
                default: break;
            }
            const std::uint8_t make = set1_scan_code(key.keysym.scancode);
            if (make == 0) return false;
            out.type = WindowEvent::Type::key;
            out.scan_code = down ? make : static_cast<std::uint8_t>(make | 0x80);
            return true;
        }
        default: return false;
    }
}

bool SdlWindow::poll(WindowEvent& event) {
    if (lost_) {
        event.type = WindowEvent::Type::lost;
        return true;
    }
    try {
        SDL_Event sdl_event;
        while (SDL_PollEvent(&sdl_event) != 0) {
            if (translate(sdl_event, event)) return true;
        }
        // Resized or uncovered: draw the last refresh again, even while paused; a
        // new overlay over it as it stands.
        if (redraw_ && refresh_) {
            draw(nullptr);
        } else if (overlay_changed_ && refresh_) {
            static const picture::RefreshChanges unchanged = [] {
                picture::RefreshChanges changes;
                changes.nothing();
                return changes;
            }();
            draw(&unchanged);
        }
    } catch (const DisplayLost&) {
        lost_ = true;
        event.type = WindowEvent::Type::lost;
        return true;
    }
    return false;
}

}  // namespace echocube::host
