#include "host/window_host.hpp"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

#include "host/stop.hpp"
#include "machine/pc.hpp"

namespace echocube::host {

namespace {

using machine::ScreenHeight;
using machine::ScreenWidth;
constexpr std::uint8_t ModeGraphics = 0x13;
// A BIOS keyboard buffer holds 16 keys; more than that waiting is someone leaning
// on the keyboard, and the oldest are what the program would have seen.
constexpr std::size_t MaxPendingKeys = 16;

constexpr int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Scan code set 1, indexed by SDL scancode (USB HID usage): the keys of the PC/XT
// and AT keyboards whose make code is one byte. Releases add 80h.
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> make_set1_table() {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    const std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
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

// How OpenGL is provided on this display.
enum class GlKind { none, software, hardware };

bool names_software_rasteriser(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"llvmpipe", "softpipe", "software", "swrast", "lavapipe"}) {
        if (name.find(word) != std::string::npos) return true;
    }
    return false;
}

// Asks a hidden window's GL context who renders it. A software rasteriser (Xvfb,
// a machine without a GPU driver) makes SDL's GL renderer cost most of a core at
// 70 Hz, where its software renderer costs a fifth of that.
GlKind probe_gl() {
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return GlKind::none;
    GlKind kind = GlKind::none;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe); context != nullptr) {
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int GlRenderer = 0x1F01;
        const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* name = get_string != nullptr ? get_string(GlRenderer) : nullptr;
        if (name != nullptr) {
            kind = names_software_rasteriser(reinterpret_cast<const char*>(name)) ? GlKind::software
                                                                                  : GlKind::hardware;
        }
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return kind;
}

// SDL's SDL_RENDER_DRIVER setting decides when given; otherwise the accelerated
// renderer on a GPU, the software renderer drawing straight into the window's
// framebuffer (not through a GL texture) everywhere else.
SDL_Renderer* create_renderer(SDL_Window* window) {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (driver != nullptr && *driver != '\0') return SDL_CreateRenderer(window, -1, 0);
    if (probe_gl() == GlKind::hardware) {
        if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED)) {
            return renderer;
        }
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

HostFailure window_failure(std::string_view what) {
    return HostFailure{std::string("cannot ") + std::string(what) + " (" + SDL_GetError() +
                       "). Run it on a desktop, or set DISPLAY to a running X server; "
                       "`echocube record OUT` plays the show without a window."};
}

}  // namespace

PictureRect fit_picture(int window_width, int window_height) {
    const int w = std::max(window_width, 1);
    const int h = std::max(window_height, 1);
    PictureRect rect;
    if (w * 3 > h * 4) {  // wider than 4:3: bars left and right
        rect.height = h;
        rect.width = std::max((h * 4 + 1) / 3, 1);
    } else {  // taller: bars above and below
        rect.width = w;
        rect.height = std::max((w * 3 + 2) / 4, 1);
    }
    rect.x = (w - rect.width) / 2;
    rect.y = (h - rect.height) / 2;
    return rect;
}

UpscaleFactors upscale_factors(int picture_width, int picture_height, int max_texture_width,
                               int max_texture_height) {
    UpscaleFactors f{std::max(ceil_div(picture_width, ScreenWidth), 1),
                     std::max(ceil_div(picture_height, ScreenHeight), 1)};
    if (max_texture_width > 0) f.x = std::clamp(max_texture_width / ScreenWidth, 1, f.x);
    if (max_texture_height > 0) f.y = std::clamp(max_texture_height / ScreenHeight, 1, f.y);
    return f;
}

std::uint8_t set1_scan_code(int sdl_scancode) {
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
    return Set1Table[static_cast<std::size_t>(sdl_scancode)];
}

// The SDL side: the video subsystem, the window, its renderer and two textures.
struct WindowHost::Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::string renderer_name;
    int max_texture_width = 0;
    int max_texture_height = 0;
    // The Screen as the DAC colours it, 320x200, uploaded at each refresh.
    SDL_Texture* screen = nullptr;
    // The Screen enlarged by whole factors with nearest neighbour; drawn to the
    // window with linear filtering. Null if the renderer has no target textures.
    SDL_Texture* upscaled = nullptr;
    UpscaleFactors factors{0, 0};
    // DAC entry 0 at the last refresh: the border around the picture.
    std::uint32_t border = 0xFF000000;

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        destroy_textures();
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void destroy_textures() {
        if (upscaled != nullptr) SDL_DestroyTexture(upscaled);
        if (screen != nullptr) SDL_DestroyTexture(screen);
        upscaled = nullptr;
        screen = nullptr;
        factors = {0, 0};
    }

    void create_screen_texture() {
        screen = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   ScreenWidth, ScreenHeight);
        if (screen == nullptr) throw window_failure("create the picture's texture");
        SDL_SetTextureScaleMode(screen, SDL_ScaleModeNearest);
    }

    void upload(const machine::Pc& pc) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(screen, nullptr, &pixels, &pitch) != 0) return;
        const auto& colours = pc.dac().colours();
        const auto source = pc.screen();
        for (int y = 0; y < ScreenHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* indices = source.data() + y * ScreenWidth;
            for (int x = 0; x < ScreenWidth; ++x) row[x] = colours[indices[x]];
        }
        SDL_UnlockTexture(screen);
        border = colours[0];
    }

    // Draws the last uploaded refresh into the window's back buffer.
    void draw() {
        int output_width = 0;
        int output_height = 0;
        SDL_GetRendererOutputSize(renderer, &output_width, &output_height);
        const PictureRect rect = fit_picture(output_width, output_height);
        const UpscaleFactors wanted =
            upscale_factors(rect.width, rect.height, max_texture_width, max_texture_height);
        if (wanted != factors) {
            if (upscaled != nullptr) SDL_DestroyTexture(upscaled);
            upscaled = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                         ScreenWidth * wanted.x, ScreenHeight * wanted.y);
            if (upscaled != nullptr) SDL_SetTextureScaleMode(upscaled, SDL_ScaleModeLinear);
            factors = wanted;
        }
        SDL_Texture* picture = screen;
        if (upscaled != nullptr && SDL_SetRenderTarget(renderer, upscaled) == 0) {
            SDL_RenderCopy(renderer, screen, nullptr, nullptr);
            SDL_SetRenderTarget(renderer, nullptr);
            picture = upscaled;
        }
        SDL_SetRenderDrawColor(renderer, static_cast<std::uint8_t>(border >> 16),
                               static_cast<std::uint8_t>(border >> 8), static_cast<std::uint8_t>(border),
                               0xFF);
        SDL_RenderClear(renderer);
        const SDL_Rect destination{rect.x, rect.y, rect.width, rect.height};
        SDL_RenderCopy(renderer, picture, nullptr, &destination);
    }

    void toggle_fullscreen() {
        const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_SetWindowFullscreen(window, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(fullscreen ? SDL_ENABLE : SDL_DISABLE);
    }
};

WindowHost::WindowHost(WindowOptions options) : options_(options) {
    schedule_.start(monotonic_now_ns());
}

WindowHost::~WindowHost() = default;

std::string_view WindowHost::renderer_name() const {
    return window_ != nullptr ? std::string_view(window_->renderer_name) : std::string_view();
}

void WindowHost::video_mode_changed(machine::Pc& pc, std::uint8_t mode) {
    if (mode == ModeGraphics) {
        if (window_ == nullptr) open_window(pc);
        schedule_.start(monotonic_now_ns());
    } else {
        close_window();
    }
}

void WindowHost::open_window(machine::Pc& pc) {
    // The program's own SIGINT/SIGTERM handlers stay: SDL's would turn them into a
    // window close and exit code 0.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // Wayland needs XDG_RUNTIME_DIR; without it SDL's probe of Wayland can only fail,
    // noisily, so go straight to X11 (unless SDL_VIDEODRIVER names a driver).
    if (!std::getenv("XDG_RUNTIME_DIR") && !std::getenv("SDL_VIDEODRIVER")) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw window_failure("open a window");
    auto window = std::make_unique<Window>();
    // With no display at all SDL falls back to drawing off screen: a show nobody
    // sees. Only when asked for by name (SDL_VIDEODRIVER) is that what is wanted.
    const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if ((driver == "offscreen" || driver == "dummy") && (requested == nullptr || *requested == '\0')) {
        SDL_SetError("no display found");
        throw window_failure("open a window");
    }

    int width = std::max(options_.width, 1);
    int height = std::max(options_.height, 1);
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        // Leave room for the window's frame on a small display.
        const int room_width = usable.w * 9 / 10;
        const int room_height = usable.h * 9 / 10;
        if (width > room_width || height > room_height) {
            const PictureRect fitted = fit_picture(room_width, room_height);
            width = fitted.width;
            height = fitted.height;
        }
    }
    window->window = SDL_CreateWindow("echocube", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                      height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window->window == nullptr) throw window_failure("open a window");
    SDL_SetWindowMinimumSize(window->window, ScreenWidth, ScreenHeight * 6 / 5);

    window->renderer = create_renderer(window->window);
    if (window->renderer == nullptr) throw window_failure("draw in the window");
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(window->renderer, &info) == 0) {
        window->renderer_name = info.name != nullptr ? info.name : "";
        window->max_texture_width = info.max_texture_width;
        window->max_texture_height = info.max_texture_height;
    }
    window->create_screen_texture();

    window_ = std::move(window);
    close_requested_ = false;
    swallow_enter_release_ = false;
    pending_keys_.clear();
    refreshes_ = 0;
    // Show the Screen as the mode set left it (black) rather than whatever the
    // window system puts in a new window.
    window_->upload(pc);
    window_->draw();
    SDL_RenderPresent(window_->renderer);
}

void WindowHost::close_window() { window_.reset(); }

void WindowHost::pump_events() {
    if (window_ == nullptr) return;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
            case SDL_QUIT:
                close_requested_ = true;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) close_requested_ = true;
                break;
            case SDL_RENDER_DEVICE_RESET:
                // The renderer lost its textures: make them again; the next refresh fills them.
                window_->destroy_textures();
                window_->create_screen_texture();
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const SDL_KeyboardEvent& key = event.key;
                // The keyboard's typematic repeat is not a press of its own here.
                if (key.repeat != 0) break;
                const bool down = key.type == SDL_KEYDOWN;
                const SDL_Scancode scancode = key.keysym.scancode;
                if (scancode == SDL_SCANCODE_F11) {
                    if (down) window_->toggle_fullscreen();
                    break;
                }
                if (scancode == SDL_SCANCODE_RETURN) {
                    if (down && (key.keysym.mod & KMOD_ALT) != 0) {
                        window_->toggle_fullscreen();
                        swallow_enter_release_ = true;
                        break;
                    }
                    if (!down && swallow_enter_release_) {
                        swallow_enter_release_ = false;
                        break;
                    }
                }
                const std::uint8_t make = set1_scan_code(scancode);
                if (make != 0 && pending_keys_.size() < MaxPendingKeys) {
                    pending_keys_.push_back(down ? make : static_cast<std::uint8_t>(make | 0x80));
                }
                break;
            }
            default:
                break;
        }
    }
}

void WindowHost::throw_if_stopped() const {
    if (const int code = pending_stop_signal(); code != 0) throw ShowStopped{code};
    if (close_requested_) throw ShowStopped{0};
}

void WindowHost::take_refresh(machine::Pc& pc, std::int64_t now_ns) {
    if (window_ != nullptr) {
        window_->upload(pc);
        window_->draw();
        SDL_RenderPresent(window_->renderer);
    }
    schedule_.advance_past(now_ns);
    ++refreshes_;
    if (!pending_keys_.empty()) {
        pc.key_event(pending_keys_.front());
        pending_keys_.pop_front();
    }
}

bool WindowHost::retrace_began(machine::Pc& pc) {
    pump_events();
    throw_if_stopped();
    const std::int64_t now_ns = monotonic_now_ns();
    if (!schedule_.due(now_ns)) return false;
    take_refresh(pc, now_ns);
    return true;
}

void WindowHost::await_retrace(machine::Pc& pc) {
    pump_events();
    throw_if_stopped();
    std::int64_t now_ns = monotonic_now_ns();
    while (!schedule_.due(now_ns)) {
        // A signal cuts the sleep short: SIGINT/SIGTERM end the show at once.
        if (!sleep_until_ns(schedule_.next_deadline_ns())) throw_if_stopped();
        now_ns = monotonic_now_ns();
    }
    pump_events();
    throw_if_stopped();
    take_refresh(pc, now_ns);
}

void WindowHost::console_write(std::string_view text) { write_console(text); }

WindowHost::Capture WindowHost::capture() {
    Capture result;
    if (window_ == nullptr) return result;
    window_->draw();
    SDL_GetRendererOutputSize(window_->renderer, &result.width, &result.height);
    result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
    if (SDL_RenderReadPixels(window_->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, result.pixels.data(),
                             result.width * 4) != 0) {
        result = {};
    }
    SDL_RenderPresent(window_->renderer);
    return result;
}

}  // namespace echocube::host
