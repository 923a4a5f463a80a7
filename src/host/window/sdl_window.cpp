// The window plugin's window: opened (SDL's video, the window, its drawing chosen by
// what the display offers), closed, and what the host hands it. The plugin's one
// entry point is at the end.
#include "host/window/sdl_window.hpp"

#include <dlfcn.h>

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

// Xlib calls this when the connection to the server breaks and ends the process
// when it returns; it never returns.
int on_x_connection_lost(void*) { throw DisplayLost{}; }

// Catches a lost X connection in this process's X client library, which SDL loaded.
void catch_lost_x_connection() {
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    if (auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"))) {
        set(on_x_connection_lost);
    }
    dlclose(xlib);
}

}  // namespace

os::Failure window_failure(std::string_view what) {
    return os::Failure(std::string("cannot ") + std::string(what) + display_named() + " (" + SDL_GetError() +
                       "). Run it on a desktop, or set DISPLAY to a running X server; "
                       "`echocube record OUT` plays the show without a window.");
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

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw window_failure("open a window");
    // With no display at all SDL falls back to drawing off screen: a show nobody
    // sees. Only when asked for by name (SDL_VIDEODRIVER) is that what is wanted.
    const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((driver == "offscreen" || driver == "dummy") && (requested == nullptr || *requested == '\0')) {
        SDL_SetError("no display found");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw window_failure("open a window");
    }
    if (driver == "x11") catch_lost_x_connection();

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
}

SdlWindow::~SdlWindow() {
    // After a lost connection every call would fail again inside Xlib: what SDL
    // holds is left to the end of the process.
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
    redraw_ = true;
}

Window::Capture SdlWindow::capture() {
    try {
        return read_back();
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
