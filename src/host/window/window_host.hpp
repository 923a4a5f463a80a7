// The window host: plays the show in a window in real time.
//
// Time: retraces begin at absolute deadlines of the monotonic clock, 70.086 a second
// from the moment mode 13h is set (host/retrace_clock.hpp); the host sleeps to them and
// never follows the monitor's own refresh. At each retrace it takes the refresh (the
// Screen and the DAC as they stand), shows it until the next, and hands the next
// pending key event to the keyboard port.
// The window (display.hpp) opens when mode 13h is set and closes at mode 03h.
// Keys of the window itself, which never reach the simulated keyboard: F11 and
// Alt+Enter toggle fullscreen; F12 writes a PNG of the refresh on show into the
// working folder; Pause and P pause the show: the simulated machine simply waits for
// its next retrace, and the retrace clock starts again from the moment it resumes.
// Closing the window, SIGINT/SIGTERM, or losing the display ends the show from
// the next retrace through os::ShowStopped (exit 0, the signal's code, or 3).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/refresh_changes.hpp"
#include "host/retrace_clock.hpp"
#include "host/window/window.hpp"
#include "machine/host.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"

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
    std::int64_t played_ns = 0;       // wall time with the window open, pauses left out
    std::int64_t paused_ns = 0;

    static constexpr std::int64_t LateNs = RetracePacing::LateNs;
};

// The lines --stats prints.
std::string format_window_stats(const WindowStats& stats);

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
    bool paused() const { return paused_; }
    // Refreshes taken since the window opened: what the display showed.
    std::uint64_t refresh_count() const { return refreshes_; }
    // The same, numbered as the raw stream of a recording numbers them (one a retrace
    // wait of the program): a wait for the next retrace that began late shows its
    // refresh twice on the display, as on the hardware, but it is one refresh of the
    // stream. Screenshots are named by this number.
    std::uint64_t stream_refresh_count() const { return stream_refreshes_; }
    // How the window draws ("software", "opengl", ...), or "" with no window.
    std::string_view renderer_name() const;
    WindowStats stats() const;
    // Why the host ended the show, when it was not the user's doing (a lost display).
    std::string_view stop_message() const { return display_lost_ ? DisplayLostMessage : ""; }
    // Waits until every screenshot asked for has been written.
    void finish_screenshots();

    // What the window shows (Window::capture); empty with no window.
    Window::Capture capture();

private:
    void open(machine::Pc& pc);
    void close();
    void pump_events();
    void throw_if_stopped() const;
    void take_refresh(machine::Pc& pc, std::int64_t now_ns, bool found_busy);
    void toggle_pause();
    void take_screenshot();
    void enter_host();
    void leave_host();

    WindowOptions options_;
    std::unique_ptr<Window> window_;
    RetracePacing pacing_;
    std::uint64_t refreshes_ = 0;
    std::uint64_t stream_refreshes_ = 0;
    // The last refresh was taken because its retrace began while the program was busy.
    bool last_found_busy_ = false;
    // Key events (set-1 bytes) waiting for a retrace; one reaches the port at each,
    // so a press and release within one refresh are both seen.
    std::deque<std::uint8_t> pending_keys_;
    // The window was closed: the next retrace ends the show.
    bool close_requested_ = false;
    bool display_lost_ = false;
    bool paused_ = false;
    std::int64_t paused_at_ns_ = 0;

    // The refresh on show and the one before it, taken in turns: the window draws
    // from the one on show (the show draws the next into the Screen meanwhile), and
    // what differs from the one before is found once, here.
    std::array<machine::KeptRefresh, 2> kept_;
    std::size_t on_show_ = 0;
    RefreshChanges changes_;
    std::vector<std::thread> screenshot_writers_;

    // For --stats, beside pacing_'s counts.
    std::int64_t opened_ns_ = 0;
    std::int64_t closed_ns_ = 0;
    std::int64_t paused_total_ns_ = 0;
    std::int64_t show_cpu_ns_ = 0;
    std::int64_t present_cpu_ns_ = 0;
    // The thread's CPU time when the host last returned to the show (0: not yet).
    std::int64_t left_host_cpu_ns_ = 0;
};

}  // namespace echocube::host
