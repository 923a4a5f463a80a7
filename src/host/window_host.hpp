// The window host: plays the show in an SDL2 window in real time.
//
// Time: retraces begin at absolute deadlines of the monotonic clock, 70.086 a second
// from the moment mode 13h is set (realtime_clock.hpp); the host sleeps to them and
// never follows the monitor's own refresh. At each retrace it takes the refresh (the
// Screen through the DAC's ready colours, one lookup a pixel) and shows it until the
// next, and hands the next pending key event to the keyboard port.
// Picture: 320x200 kept at the 4:3 shape of the monitor the show was made for (each
// pixel 1.2 times taller than wide): a nearest-neighbour upscale by whole factors,
// then one linear scale to the window, centred, the bars around it in DAC entry 0 as
// the VGA's border shows it. Resizable; Alt+Enter and F11 toggle fullscreen.
// The window opens when mode 13h is set and closes at mode 03h. Closing it, or
// SIGINT/SIGTERM, ends the show from the next retrace through host::ShowStopped.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "host/realtime_clock.hpp"
#include "machine/host.hpp"

namespace echocube::host {

// A rectangle in window pixels.
struct PictureRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

// The largest 4:3 rectangle that fits a window of this pixel size, centred (sizes
// rounded to the nearest pixel, never below 1x1).
PictureRect fit_picture(int window_width, int window_height);

// The whole factors by which the 320x200 Screen is first enlarged (nearest
// neighbour) on its way to a picture of this size: the smallest that reach it, so
// that the final linear scale only ever shrinks a little; limited by the largest
// texture the renderer can hold (0: no limit).
struct UpscaleFactors {
    int x = 1;
    int y = 1;
    friend bool operator==(const UpscaleFactors&, const UpscaleFactors&) = default;
};
UpscaleFactors upscale_factors(int picture_width, int picture_height, int max_texture_width = 0,
                               int max_texture_height = 0);

// The set-1 make code of a key given by its SDL scancode, or 0 for keys that have
// no one-byte code (the extended keys: arrows, the right-hand Ctrl and Alt, ...).
std::uint8_t set1_scan_code(int sdl_scancode);

struct WindowOptions {
    // The window's size when it opens, made smaller if the display cannot hold it.
    int width = 960;
    int height = 720;
};

class WindowHost final : public machine::Host {
public:
    explicit WindowHost(WindowOptions options = {});
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void console_write(std::string_view text) override;

    bool window_open() const { return window_ != nullptr; }
    // Refreshes taken since the window opened.
    std::uint64_t refresh_count() const { return refreshes_; }
    // The SDL renderer in use ("software", "opengl", ...), or "" with no window.
    std::string_view renderer_name() const;

    // What the window shows: the last refresh drawn again and read back from the
    // renderer, `width` x `height` pixels of 0xFFRRGGBB, rows top to bottom. Empty
    // with no window.
    struct Capture {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
    };
    Capture capture();

private:
    struct Window;

    void open_window(machine::Pc& pc);
    void close_window();
    void pump_events();
    void throw_if_stopped() const;
    void take_refresh(machine::Pc& pc, std::int64_t now_ns);

    WindowOptions options_;
    std::unique_ptr<Window> window_;
    RetraceSchedule schedule_;
    std::uint64_t refreshes_ = 0;
    // Key events (set-1 bytes) waiting for a retrace; one reaches the port at each,
    // so a press and release within one refresh are both seen.
    std::deque<std::uint8_t> pending_keys_;
    // The window was closed: the next retrace ends the show.
    bool close_requested_ = false;
    // Alt+Enter's Enter went to the window, so its release does too.
    bool swallow_enter_release_ = false;
};

}  // namespace echocube::host
