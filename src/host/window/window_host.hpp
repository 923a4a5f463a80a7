// The window host: plays the show in a window in real time, as the presenter of a
// player (player/player.hpp), which takes it to any refresh. What it shares with the
// page (the kept refreshes, pause, speed, seeks and steps, the retrace clock, the
// on-screen display's words and timing) is player::LivePresenter's, on the wall
// clock: retraces begin at absolute deadlines of the monotonic clock, and the host
// sleeps to them and never follows the monitor's own refresh.
//
// What is the window's own: the window (window.hpp), which opens when mode 13h is set
// and closes at mode 03h; its events, every key and mouse action of which goes to the
// presenter's key handler (the player's controls of the key table, player/controls.hpp,
// are made there) or, if it is the show's, to the player for the simulated keyboard;
// the controls that are the host's: quitting (as closing the window), fullscreen, and
// F12 and S, which write a PNG of the refresh on show (into the folder
// host/window/screenshot.hpp says; after a seek asked for, of the refresh it lands
// on) and say "saved NAME" on the display; the title, which says the chapter on show;
// the on-screen display, its timeline and the help drawn over the picture
// (overlay.hpp); and the CPU that the show and the drawing take, for --stats.
// Q, Ctrl+Q, Ctrl+W, closing the window, SIGINT/SIGTERM, or losing the display ends
// the show from the next retrace through os::ShowStopped (exit 0, the signal's code,
// or 3).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/window/screenshot.hpp"
#include "host/window/window.hpp"
#include "machine/host.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "picture/refresh_changes.hpp"
#include "player/controls.hpp"
#include "player/live_presenter.hpp"
#include "player/retrace_clock.hpp"
#include "show/schedule.hpp"

namespace echocube::host {

// The window's starting size at scale N: N x 320 by N x 240.
inline constexpr WindowOptions window_at_scale(int scale) {
    WindowOptions options;
    options.width = machine::ScreenWidth * scale;
    options.height = machine::PictureHeight * scale;
    return options;
}

// What the window did, for --stats.
struct WindowStats {
    std::uint64_t shown = 0;  // refreshes taken and shown
    std::uint64_t late = 0;   // taken more than LateNs after their retrace began
    std::uint64_t lost = 0;   // retraces that began and were never taken
    std::int64_t mean_interval_ns = 0;
    std::int64_t p99_interval_ns = 0;
    std::int64_t max_interval_ns = 0;
    std::int64_t show_cpu_ns = 0;     // the show's own work, between retrace waits
    std::int64_t present_cpu_ns = 0;  // drawing and showing refreshes
    std::int64_t process_cpu_ns = 0;  // the whole process, start-up included
    std::int64_t process_ns = 0;      // wall time since the program started
    std::int64_t played_ns = 0;       // wall time with the window open, pauses left out
    std::int64_t paused_ns = 0;
    // The first refresh the window showed, and when, from the program's start.
    std::optional<std::uint32_t> first_refresh;
    std::int64_t first_shown_ns = 0;
    std::uint64_t seeks = 0;  // seeks asked for (steps not counted)
    std::uint64_t steps = 0;  // steps of one refresh

    static constexpr std::int64_t LateNs = player::RetracePacing::LateNs;
};

// The lines --stats prints.
std::string format_window_stats(const WindowStats& stats);

// The window's title at refresh `refresh`: the program and the chapter on show
// ("echocube - turn").
std::string window_title(std::uint32_t refresh);

// What the window draws over the picture for the display's state: the display's lines
// (and what was said), its timeline with the chapters marked, the help.
Overlay player_overlay(const player::DisplayState& display);

class WindowHost final : public player::LivePresenter {
public:
    explicit WindowHost(WindowOptions options = {});
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void hold_end(machine::Pc& pc) override;
    void console_write(std::string_view text) override;

    bool window_open() const { return window_ != nullptr; }
    // What the on-screen display shows now (nothing when it is hidden).
    const Overlay& overlay() const { return overlay_; }
    // How the window draws ("software", "opengl", ...), or "" with no window.
    std::string_view renderer_name() const;
    WindowStats stats() const;
    // Why the host ended the show, when it was not the user's doing (a lost display).
    std::string_view stop_message() const { return display_lost_ ? std::string_view(lost_message_) : ""; }
    // Where F12 writes its pictures (by default the one host/window/screenshot.hpp
    // chooses at each picture).
    void set_screenshot_folder(std::filesystem::path folder) { screenshot_folder_ = std::move(folder); }
    // Waits until every screenshot asked for has been written.
    void finish_screenshots();

    // What the window shows (Window::capture); empty with no window.
    Window::Capture capture();

private:
    // player::LivePresenter's hooks.
    void poll() override;
    std::int64_t now_ns() const override;
    void wait(std::optional<std::int64_t> until_ns) override;
    void draw(const machine::Refresh& refresh, const picture::RefreshChanges& changes) override;
    void display_changed(const player::DisplayState& display) override;
    void after_landing() override;
    void quit() override;
    void toggle_fullscreen() override;
    void save_picture() override;

    void open(machine::Pc& pc);
    void close();
    void pump_events();
    void throw_if_stopped() const;
    void take_screenshot();
    // Takes what the screenshot writers did, and says it on the display.
    void take_saved_pictures();
    void enter_host();
    void leave_host();

    WindowOptions options_;
    std::unique_ptr<Window> window_;
    // The window was closed: the next retrace ends the show.
    bool close_requested_ = false;
    bool display_lost_ = false;
    std::string lost_message_;  // what the window said of it
    Overlay overlay_;
    // The chapter the window's title names.
    const show::StageSpan* titled_chapter_ = nullptr;
    // F12 came while a seek was asked for: the picture is taken where it lands.
    bool screenshot_after_seek_ = false;
    std::vector<std::thread> screenshot_writers_;
    // What the writers did, as they finish.
    std::mutex saved_mutex_;
    std::vector<ScreenshotWritten> saved_;
    std::optional<std::filesystem::path> screenshot_folder_;

    // For --stats, beside the presenter's.
    std::int64_t opened_ns_ = 0;
    std::int64_t closed_ns_ = 0;
    std::int64_t show_cpu_ns_ = 0;
    std::int64_t present_cpu_ns_ = 0;
    // The thread's CPU time when the host last returned to the show (0: not yet).
    std::int64_t left_host_cpu_ns_ = 0;
};

}  // namespace echocube::host
