// The window plugin's window, drawn with SDL2: loaded by the program only when it
// plays the show in a window. Its three parts: sdl_window.cpp opens and closes it and
// takes what the host hands it (a refresh, the overlay, the title, fullscreen);
// sdl_drawing.cpp draws the picture and the overlay; sdl_events.cpp turns SDL's events
// into the host's (window.hpp: WindowEvent).
// A lost connection to the X server (the server gone, the window killed) is caught
// in Xlib's I/O error handler, which otherwise ends the process, and thrown as
// DisplayLost to the call that met it; a request the server refused (the window
// destroyed by another program) is kept by Xlib's error handler and taken after each
// call (x_errors.hpp). Either way the window is lost, and the plugin touches the
// display no more.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/window/gpu_probe.hpp"
#include "host/window/overlay.hpp"
#include "host/window/window.hpp"
#include "host/window/x_errors.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "os/error.hpp"
#include "picture/picture.hpp"
#include "picture/refresh_changes.hpp"

namespace echocube::host {

// The failure to do `what` with the window, saying on which display, why (SDL's
// words) and what to do: where the display could not be reached (`reaching`), how to
// reach one; where memory ran out, what to free.
os::Failure window_failure(std::string_view what, bool reaching = false);

class SdlWindow final : public Window {
public:
    explicit SdlWindow(const WindowOptions& options);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    void show(const machine::Refresh& refresh, const picture::RefreshChanges& changes) override;
    void set_overlay(const Overlay& overlay) override;
    void set_title(std::string_view title) override;
    void toggle_fullscreen() override;
    bool fullscreen() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }
    bool poll(WindowEvent& event) override;
    std::string_view renderer_name() const override { return renderer_name_; }
    Capture capture() override;
    std::string_view lost_message() const override { return lost_message_; }

private:
    // Starts SDL's video, opens the window and sets up its drawing.
    void open();
    void create_renderer(GlKind gl);
    void create_screen_texture();
    void destroy_textures();
    // Draws the refresh on show: what `changes` says differs, or everything when it
    // is null or the window must be drawn whole again.
    void draw(const picture::RefreshChanges* changes);
    void draw_with_renderer();
    // False if the surface could not be drawn (none, or it could not be locked).
    bool draw_into_surface(const picture::RefreshChanges* changes);
    void draw_overlay_with_renderer(const picture::PictureRect& picture);
    // What the window shows, read back from it.
    Capture read_back();
    // Whether the window is lost: it was, or the X server has refused a request since
    // the last look (its words are then the lost message).
    bool lost_by_x_error();
    // An SDL event as the host's, if it is one (sdl_events.cpp).
    bool translate(const SDL_Event& event, WindowEvent& out);
    // A mouse action as a key of the key table, with the modifiers held now.
    static WindowEvent mouse_event(std::string_view place);

    WindowOptions options_;
    SDL_Window* window_ = nullptr;
    // SDL's renderer, or null when the program draws into the window surface.
    SDL_Renderer* renderer_ = nullptr;
    std::string renderer_name_;
    bool lost_ = false;
    std::string lost_message_{DisplayLostMessage};  // what the program says once lost_
    // The refresh on show, where the host keeps it (valid until the next show()),
    // drawn again when the window needs it.
    std::optional<machine::Refresh> refresh_;
    // The window must be drawn whole again (resized, uncovered, a new surface, a
    // draw that could not be made).
    bool redraw_ = true;
    // The DAC's colours changed since surface_colours_ was made from them.
    bool recolour_ = true;
    // The second event of a double-click, and the wheel's notches, still to report.
    bool pending_double_click_ = false;
    int pending_wheel_ = 0;

    // The host's overlay, whether it has changed since it was drawn, and the boxes
    // its parts were last drawn in (the picture goes back there when it changes); with
    // SDL's renderer a texture for each part.
    Overlay overlay_;
    bool overlay_changed_ = false;
    std::vector<picture::PictureRect> overlay_drawn_;
    std::array<SDL_Texture*, std::size(OverlayParts)> overlay_textures_{};
    std::vector<std::uint32_t> overlay_pixels_;

    // Drawing with SDL's renderer: the Screen as the DAC colours it, 320x200, and the
    // Screen enlarged by whole factors with nearest neighbour, drawn to the window
    // with linear filtering (null if the renderer has no target textures).
    SDL_Texture* screen_texture_ = nullptr;
    SDL_Texture* upscaled_ = nullptr;
    picture::ScaleFactors factors_{0, 0};
    int max_texture_width_ = 0;
    int max_texture_height_ = 0;

    // Drawing into the window surface: the scaler, the surface it was set up for, and
    // the DAC's colours in the surface's pixel format.
    picture::PictureScaler scaler_;
    SDL_Surface* surface_ = nullptr;
    int surface_width_ = 0;
    int surface_height_ = 0;
    machine::DacColours surface_colours_{};
    std::vector<SDL_Rect> update_rects_;
};

}  // namespace echocube::host
