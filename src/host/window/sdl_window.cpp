// The window plugin: the window drawn with SDL2, loaded by the program only when
// it plays the show in a window.
//
// Two ways to draw, chosen by what the display offers:
// - With a GPU, SDL's accelerated renderer: the Screen goes into a 320x200 texture,
//   is enlarged by whole factors with nearest neighbour into a target texture, and
//   that is scaled linearly to the picture (or, with integer scaling, drawn at whole
//   factors).
// - Everywhere else (Xvfb, a GL that is only a software rasteriser, no GL), the
//   program scales the picture itself, sharp-bilinear, straight into the window's
//   own surface, and sends the window system only the rows that changed.
// SDL's SDL_RENDER_DRIVER setting, when given, picks SDL's renderer by name.
// The host's overlay (the on-screen display) is drawn over the picture last: into
// the surface over what the scaler drew there, which is drawn again under it each
// time; with SDL's renderer as a texture of its own, blended on top.
// A lost connection to the X server (the server gone, the window killed) is caught
// in Xlib's I/O error handler, which otherwise ends the process; after it the plugin
// touches the display no more.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host/window/gpu_probe.hpp"
#include "host/window/scan_codes.hpp"
#include "host/window/window.hpp"
#include "host/window/window_icon.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "picture/picture.hpp"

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

os::Failure window_failure(std::string_view what) {
    return os::Failure(std::string("cannot ") + std::string(what) + display_named() + " (" + SDL_GetError() +
                       "). Run it on a desktop, or set DISPLAY to a running X server; "
                       "`echocube record OUT` plays the show without a window.");
}

// Thrown from Xlib's I/O error handler, through SDL, to the call that met it.
struct DisplayLost {};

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
    Capture read_back();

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
    bool translate(const SDL_Event& event, WindowEvent& out);
    // A mouse action as a key of the key table, with the modifiers held now.
    static WindowEvent mouse_event(std::string_view place);

    WindowOptions options_;
    SDL_Window* window_ = nullptr;
    // SDL's renderer, or null when the program draws into the window surface.
    SDL_Renderer* renderer_ = nullptr;
    std::string renderer_name_;
    bool lost_ = false;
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

void SdlWindow::create_renderer(GlKind gl) {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool named = driver != nullptr && *driver != '\0';
    // SDL's software renderer draws into the window surface, which SDL would
    // otherwise put behind a GL texture: draw straight into the window system's image.
    if (named && std::string_view(driver) == "software") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, named ? 0 : SDL_RENDERER_ACCELERATED);
    if (renderer_ == nullptr) {
        if (named || gl != GlKind::hardware) throw window_failure("draw in the window");
        return;  // the window surface it is
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
        renderer_name_ = info.name != nullptr ? info.name : "";
        max_texture_width_ = info.max_texture_width;
        max_texture_height_ = info.max_texture_height;
    }
    create_screen_texture();
}

void SdlWindow::create_screen_texture() {
    screen_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        machine::ScreenWidth, machine::ScreenHeight);
    if (screen_texture_ == nullptr) throw window_failure("create the picture's texture");
    SDL_SetTextureScaleMode(screen_texture_, SDL_ScaleModeNearest);
}

void SdlWindow::destroy_textures() {
    for (SDL_Texture*& texture : overlay_textures_) {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    if (upscaled_ != nullptr) SDL_DestroyTexture(upscaled_);
    if (screen_texture_ != nullptr) SDL_DestroyTexture(screen_texture_);
    upscaled_ = nullptr;
    screen_texture_ = nullptr;
    factors_ = {0, 0};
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

void SdlWindow::draw(const picture::RefreshChanges* changes) {
    overlay_changed_ = false;
    if (renderer_ != nullptr) {
        draw_with_renderer();
        SDL_RenderPresent(renderer_);
        redraw_ = false;
    } else {
        // A surface that could not be drawn now is drawn whole the next time.
        redraw_ = !draw_into_surface(changes);
    }
}

void SdlWindow::draw_with_renderer() {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(screen_texture_, nullptr, &pixels, &pitch) == 0) {
        for (int y = 0; y < machine::ScreenHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* indices = refresh_->screen.data() + y * machine::ScreenWidth;
            for (int x = 0; x < machine::ScreenWidth; ++x) row[x] = refresh_->colours[indices[x]];
        }
        SDL_UnlockTexture(screen_texture_);
    }
    int output_width = 0;
    int output_height = 0;
    SDL_GetRendererOutputSize(renderer_, &output_width, &output_height);
    const picture::PictureRect rect = options_.integer ? picture::integer_picture(output_width, output_height)
                                                       : picture::fit_picture(output_width, output_height);
    SDL_Texture* picture = screen_texture_;
    if (!options_.integer) {
        const picture::ScaleFactors wanted =
            picture::upscale_factors(rect.width, rect.height, max_texture_width_, max_texture_height_);
        if (wanted != factors_) {
            if (upscaled_ != nullptr) SDL_DestroyTexture(upscaled_);
            upscaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                          machine::ScreenWidth * wanted.x, machine::ScreenHeight * wanted.y);
            if (upscaled_ != nullptr) SDL_SetTextureScaleMode(upscaled_, SDL_ScaleModeLinear);
            factors_ = wanted;
        }
        if (upscaled_ != nullptr && SDL_SetRenderTarget(renderer_, upscaled_) == 0) {
            SDL_RenderCopy(renderer_, screen_texture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            picture = upscaled_;
        }
    }
    const std::uint32_t border = refresh_->colours[0];
    SDL_SetRenderDrawColor(renderer_, static_cast<std::uint8_t>(border >> 16), static_cast<std::uint8_t>(border >> 8),
                           static_cast<std::uint8_t>(border), 0xFF);
    SDL_RenderClear(renderer_);
    const SDL_Rect destination{rect.x, rect.y, rect.width, rect.height};
    SDL_RenderCopy(renderer_, picture, nullptr, &destination);
    if (overlay_.shown()) draw_overlay_with_renderer(rect);
}

void SdlWindow::draw_overlay_with_renderer(const picture::PictureRect& picture) {
    for (std::size_t i = 0; i < std::size(OverlayParts); ++i) {
        const picture::PictureRect box = overlay_box(overlay_, OverlayParts[i], picture);
        if (box.width <= 0 || box.height <= 0) continue;
        SDL_Texture*& texture = overlay_textures_[i];
        int width = 0;
        int height = 0;
        if (texture != nullptr) SDL_QueryTexture(texture, nullptr, nullptr, &width, &height);
        if (texture == nullptr || width != box.width || height != box.height) {
            if (texture != nullptr) SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, box.width,
                                        box.height);
            if (texture == nullptr) continue;
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        }
        // Drawn over opaque white, a box halves it to half-transparent black's look:
        // the texture keeps the text opaque white and the rest black at half alpha.
        overlay_pixels_.assign(static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height), 0xFFFFFFFFu);
        const picture::PictureRect at_origin{picture.x - box.x, picture.y - box.y, picture.width, picture.height};
        draw_overlay(overlay_, at_origin, overlay_pixels_.data(), box.width * 4, box.width, box.height);
        for (std::uint32_t& pixel : overlay_pixels_) pixel = pixel == 0xFFFFFFFFu ? pixel : 0x80000000u;
        SDL_UpdateTexture(texture, nullptr, overlay_pixels_.data(), box.width * 4);
        const SDL_Rect destination{box.x, box.y, box.width, box.height};
        SDL_RenderCopy(renderer_, texture, nullptr, &destination);
    }
}

bool SdlWindow::draw_into_surface(const picture::RefreshChanges* changes) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return false;
    if (surface != surface_ || surface->w != surface_width_ || surface->h != surface_height_) {
        surface_ = surface;
        surface_width_ = surface->w;
        surface_height_ = surface->h;
        scaler_.configure(surface_width_, surface_height_, options_.integer);
        redraw_ = true;
    }
    if (redraw_ || recolour_) {
        recolour_ = false;
        // The DAC's colours in the surface's own format (X11's is 0x00RRGGBB).
        for (std::size_t i = 0; i < machine::DacEntries; ++i) {
            const std::uint32_t c = refresh_->colours[i];
            surface_colours_[i] = SDL_MapRGB(surface->format, static_cast<std::uint8_t>(c >> 16),
                                             static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c));
        }
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    static const picture::RefreshChanges whole;  // as made: everything
    auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
    std::span<const picture::PictureRect> drawn =
        scaler_.draw(refresh_->screen, surface_colours_, changes != nullptr ? *changes : whole, pixels, surface->pitch,
                     redraw_ || changes == nullptr);
    // The picture again under the overlay's old boxes and its new ones, then the
    // overlay.
    std::vector<picture::PictureRect> boxes;
    if (!overlay_drawn_.empty() || overlay_.shown()) {
        for (const picture::PictureRect& under : overlay_drawn_) {
            drawn = scaler_.draw_under(under, refresh_->screen, surface_colours_, pixels, surface->pitch);
        }
        for (const OverlayPart part : OverlayParts) {
            drawn = scaler_.draw_under(overlay_box(overlay_, part, scaler_.picture()), refresh_->screen,
                                       surface_colours_, pixels, surface->pitch);
        }
        if (overlay_.shown()) {
            boxes = draw_overlay(overlay_, scaler_.picture(), pixels, surface->pitch, surface->w, surface->h);
            std::erase_if(boxes, [](const picture::PictureRect& box) { return box.width <= 0 || box.height <= 0; });
        }
    }
    overlay_drawn_ = boxes;
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (drawn.empty() && boxes.empty()) return true;
    std::vector<SDL_Rect>& rects = update_rects_;
    rects.clear();
    for (const picture::PictureRect& r : drawn) rects.push_back({r.x, r.y, r.width, r.height});
    for (const picture::PictureRect& box : boxes) rects.push_back({box.x, box.y, box.width, box.height});
    SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    return true;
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
        event.type = WindowEvent::Type::lost;
        return true;
    }
    return false;
}

Window::Capture SdlWindow::capture() {
    try {
        return read_back();
    } catch (const DisplayLost&) {
        lost_ = true;
        return {};
    }
}

Window::Capture SdlWindow::read_back() {
    Capture result;
    if (lost_) return result;
    if (renderer_ != nullptr) {
        draw_with_renderer();
        SDL_GetRendererOutputSize(renderer_, &result.width, &result.height);
        result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, result.pixels.data(),
                                 result.width * 4) != 0) {
            result = {};
        }
        SDL_RenderPresent(renderer_);
        return result;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return result;
    if (surface != surface_ || surface->w != surface_width_ || surface->h != surface_height_) {
        redraw_ = true;
        draw(nullptr);
        surface = SDL_GetWindowSurface(window_);
    }
    result.width = surface->w;
    result.height = surface->h;
    result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return {};
    const int failed =
        SDL_ConvertPixels(result.width, result.height, surface->format->format, surface->pixels, surface->pitch,
                          SDL_PIXELFORMAT_ARGB8888, result.pixels.data(), result.width * 4);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (failed != 0) return {};
    // The surface's unused fourth byte is not the picture's.
    for (std::uint32_t& pixel : result.pixels) pixel |= 0xFF000000u;
    return result;
}

std::unique_ptr<Window> open_sdl_window(const WindowOptions& options) { return std::make_unique<SdlWindow>(options); }

constexpr WindowPlugin Plugin{WindowPluginVersion, open_sdl_window};

}  // namespace

}  // namespace echocube::host

extern "C" __attribute__((visibility("default"))) const echocube::host::WindowPlugin* echocube_window_plugin() {
    return &echocube::host::Plugin;
}
