// The window plugin's events: SDL's, as the host's (window.hpp: WindowEvent): every
// key as the key table names it (scan_codes.hpp), the mouse's clicks, double-clicks
// and wheel notches as keys of that table too, the window closed, the display lost. A
// window resized or uncovered, or whose overlay changed, is drawn again while the host
// looks for events.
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
            // Every key goes to the host as the key table names it; the host decides
            // whether it is the player's or the show's.
            const SDL_KeyboardEvent& key = event.key;
            const std::uint16_t mod = key.keysym.mod;
            out.type = WindowEvent::Type::key;
            out.key = {key_place(key.keysym.scancode), key_symbol(key.keysym.sym, (mod & KMOD_SHIFT) != 0),
                       (mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0};
            out.down = key.type == SDL_KEYDOWN;
            out.repeat = key.repeat != 0;
            out.scan_code = set1_scan_code(key.keysym.scancode);
            return true;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT) return false;
            out = mouse_event("Click");
            // A double-click's second click is a click, then the double-click.
            pending_double_click_ = event.button.clicks >= 2 && event.button.clicks % 2 == 0;
            return true;
        case SDL_MOUSEWHEEL: {
            const int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
            if (notches == 0) return false;
            // A notch at a time, each a key of its own.
            out = mouse_event(notches > 0 ? "WheelUp" : "WheelDown");
            pending_wheel_ = notches > 0 ? notches - 1 : notches + 1;
            return true;
        }
        default: return false;
    }
}

WindowEvent SdlWindow::mouse_event(std::string_view place) {
    WindowEvent event;
    event.type = WindowEvent::Type::key;
    event.key.place = place;
    const SDL_Keymod mod = SDL_GetModState();
    event.key.shift = (mod & KMOD_SHIFT) != 0;
    event.key.ctrl = (mod & KMOD_CTRL) != 0;
    event.key.alt = (mod & KMOD_ALT) != 0;
    return event;
}

bool SdlWindow::poll(WindowEvent& event) {
    if (lost_) {
        event.type = WindowEvent::Type::lost;
        return true;
    }
    // What one event of SDL's made into more than one.
    if (pending_double_click_) {
        pending_double_click_ = false;
        event = mouse_event("DoubleClick");
        return true;
    }
    if (pending_wheel_ != 0) {
        event = mouse_event(pending_wheel_ > 0 ? "WheelUp" : "WheelDown");
        pending_wheel_ += pending_wheel_ > 0 ? -1 : 1;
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
    }
    if (lost_by_x_error()) {
        event.type = WindowEvent::Type::lost;
        return true;
    }
    return false;
}

}  // namespace echocube::host
