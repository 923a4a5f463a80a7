// The window plugin's window: opened (SDL's video, the window, its drawing chosen by
// what the display offers), closed, and what the host hands it. The plugin's one
// entry point is at the end.
#include "host/window/sdl_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/window/window_icon.hpp"
#include "os/stop.hpp"

namespace echocube::host {

namespace {

// The display the window was to open on, for a message: DISPLAY's value, or that it
// has none. (Its control bytes, if any, are escaped where the message is shown.)
std::string display_named() {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return " on display '" + std::string(display) + "'";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return " on Wayland display '" + std::string(wayland) + "'";
    return ": DISPLAY is not set";
}

// The video drivers this SDL has, for a message: "x11, wayland, ...".
std::string video_drivers() {
    std::string names;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        if (const char* name = SDL_GetVideoDriver(i)) names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return names;
}

}  // namespace

os::Failure window_failure(std::string_view what, bool reaching) {
    const std::string why = SDL_GetError();
    std::string advice = "`echocube record OUT` plays the show without a window.";
    if (why.find("Out of memory") != std::string::npos) {
        advice = "Close other programs, or raise the memory limit (ulimit -v); " + advice;
    } else if (reaching) {
        advice = "Run it on a desktop, or set DISPLAY to a running X server; " + advice;
    }
    return os::Failure("cannot " + std::string(what) + display_named() + " (" + why + "). " + advice);
}

bool SdlWindow::lost_by_x_error() {
    if (lost_) return true;
    const std::optional<std::string> error = take_x_error();
    if (!error) return false;
    lost_ = true;
    lost_message_ = x_error_is_about_the_window(*error)
                        ? "the window went away: another program closed it (X error " + *error + ")"
                        : "the window system refused to draw the window (X error " + *error + ")";
    return true;
}

SdlWindow::SdlWindow(const WindowOptions& options) : options_(options) {
    try {
        open();
    } catch (const DisplayLost&) {
        // Lost while the window opened: what SDL holds is left to the end of the
        // process, as after any lost connection.
        lost_ = true;
        throw os::Failure(std::string(DisplayLostMessage));
    }
}

void SdlWindow::open() {
    // The program's own SIGINT/SIGTERM handlers stay: SDL's would turn them into a
    // window close and exit code 0.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // Wayland needs XDG_RUNTIME_DIR; without it SDL's probe of Wayland can only fail,
    // noisily, so go straight to X11 (unless SDL_VIDEODRIVER names a driver).
    if (!std::getenv("XDG_RUNTIME_DIR") && !std::getenv("SDL_VIDEODRIVER")) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    const char* render_driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool driver_named = render_driver != nullptr && *render_driver != '\0';
    // Asked before SDL starts here, and answered while the window opens.
    std::optional<GpuProbe> probe;
    if (!driver_named && SDL_WasInit(SDL_INIT_VIDEO) == 0) probe.emplace();

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // SDL_VIDEODRIVER naming a driver this SDL does not have is said as such, not
        // as a missing display.
        const char* named_driver = std::getenv("SDL_VIDEODRIVER");
        if (named_driver != nullptr && *named_driver != '\0') {
            bool known = false;
            for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
                const char* name = SDL_GetVideoDriver(i);
                known = known || (name != nullptr && SDL_strcasecmp(name, named_driver) == 0);
            }
            if (!known) {
                // (Its control bytes, if any, are escaped where the message is shown.)
                throw os::Failure(
                    "cannot open a window: SDL_VIDEODRIVER is '" + std::string(named_driver) + "'" +
                    ", which this SDL does not have (it has " + video_drivers() +
                    "); unset it, or name one of those. `echocube record OUT` plays the show without a window.");
            }
        }
        throw window_failure("open a window", true);
    }
    // With no display at all SDL falls back to drawing off screen: a show nobody
    // sees. Only when asked for by name (SDL_VIDEODRIVER) is that what is wanted.
    const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((driver == "offscreen" || driver == "dummy") && (requested == nullptr || *requested == '\0')) {
        SDL_SetError("no display found");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw window_failure("open a window", true);
    }
    if (driver == "x11") catch_x_errors();

    int width = std::max(options_.width, 1);
    int height = std::max(options_.height, 1);
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        // Leave room for the window's frame on a small display.
        const int room_width = usable.w * 9 / 10;
        const int room_height = usable.h * 9 / 10;
        if (width > room_width || height > room_height) {
            const picture::PictureRect fitted = picture::fit_picture(room_width, room_height);
            width = fitted.width;
            height = fitted.height;
        }
    }
    window_ = SDL_CreateWindow("echocube", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw window_failure("open a window");
    }
    SDL_SetWindowMinimumSize(window_, machine::ScreenWidth, machine::PictureHeight);
    // The program's icon, for the task bar and the window's frame (on X, the
    // window's _NET_WM_ICON): the installed icon's pixels, built in.
    if (SDL_Surface* icon =
            SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(WindowIcon.data()), WindowIconSize,
                                               WindowIconSize, 32, WindowIconSize * 4, SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(window_, icon);
        SDL_FreeSurface(icon);
    }
    // Made fullscreen once it exists, as F11 does: the window then keeps its own
    // size to come back to.
    if (options_.fullscreen) toggle_fullscreen();

    const GlKind gl = driver_named ? GlKind::hardware : probe ? probe->result() : GlKind::none;
    if (driver_named || gl == GlKind::hardware) create_renderer(gl);
    if (renderer_ == nullptr) {
        // The window's surface straight in the window system's own image, not
        // through a GL texture that SDL would otherwise put behind it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer_name_ = "software";
        if (SDL_GetWindowSurface(window_) == nullptr) {
            const os::Failure failure = window_failure("draw in the window");
            SDL_DestroyWindow(window_);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            throw failure;
        }
    }
    // A request the server refused while the window opened: no window to show.
    if (const std::optional<std::string> error = take_x_error()) {
        SDL_SetError("X error %s", error->c_str());
        throw window_failure("open a window");
    }
}

SdlWindow::~SdlWindow() {
    // After a lost connection every call would fail again inside Xlib, and for a
    // window the server refuses, SDL's own clean-up would meet the refusal again after
    // it has put Xlib's handler back (which ends the process): what SDL holds is left
    // to the end of the process.
    if (lost_) return;
    destroy_textures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlWindow::show(const machine::Refresh& refresh, const picture::RefreshChanges& changes) {
    if (lost_) return;
    const bool first = !refresh_;
    refresh_ = refresh;
    // The scaler finds what the new colours change from the changes; only their
    // mapping into the surface's format is made again.
    recolour_ = recolour_ || changes.recoloured();
    if (changes.none() && !redraw_ && !first && !overlay_changed_) return;
    try {
        draw(first ? nullptr : &changes);
    } catch (const DisplayLost&) {
        lost_ = true;
    }
    lost_by_x_error();
}

void SdlWindow::set_overlay(const Overlay& overlay) {
    if (overlay == overlay_) return;
    overlay_ = overlay;
    overlay_changed_ = true;
}

void SdlWindow::set_title(std::string_view title) {
    if (lost_) return;
    try {
        SDL_SetWindowTitle(window_, std::string(title).c_str());
    } catch (const DisplayLost&) {
        lost_ = true;
    }
    lost_by_x_error();
}

void SdlWindow::toggle_fullscreen() {
    if (lost_) return;
    const bool was = fullscreen();
    try {
        SDL_SetWindowFullscreen(window_, was ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(was ? SDL_ENABLE : SDL_DISABLE);
    } catch (const DisplayLost&) {
        lost_ = true;
    }
    lost_by_x_error();
    redraw_ = true;
}

Window::Capture SdlWindow::capture() {
    try {
        Capture captured = read_back();
        if (lost_by_x_error()) return {};
        return captured;
    } catch (const DisplayLost&) {
        lost_ = true;
        return {};
    }
}

namespace {

std::unique_ptr<Window> open_sdl_window(const WindowOptions& options) { return std::make_unique<SdlWindow>(options); }

constexpr WindowPlugin Plugin{WindowPluginVersion, open_sdl_window};

}  // namespace

}  // namespace echocube::host

extern "C" __attribute__((visibility("default"))) const echocube::host::WindowPlugin* echocube_window_plugin() {
    return &echocube::host::Plugin;
}
