// The window host: plays the show in a window in real time, as the presenter of a
// player (player/player.hpp), which takes it to any refresh.
//
// Time: retraces begin at absolute deadlines of the monotonic clock, 70.086 a second
// from the moment mode 13h is set or a seek lands (player/retrace_clock.hpp); the host
// sleeps to them and never follows the monitor's own refresh. At each retrace it
// takes the refresh (the Screen and the DAC as they stand), shows it until the next,
// and the player hands the next pending key event to the keyboard port.
// Speed: the retrace clock runs at 1/4, 1/2, 1, 2 or 4 times the VGA's; every refresh
// is taken, and above 1 they are shown as the window's clock allows (about 70 a
// second), the rest only computed.
// The window (window.hpp) opens when mode 13h is set and closes at mode 03h.
// Keys of the window itself, which never reach the simulated keyboard: F11 and
// Alt+Enter toggle fullscreen; F12 writes a PNG of the refresh on show (into the
// folder host/window/screenshot.hpp says); the player's controls (player/controls.hpp) seek, step, change the
// speed and pause: a paused machine simply waits in its next retrace wait, and the
// retrace clock starts again from the moment it resumes.
// On-screen display: the refresh on show, its time, its chapter and the speed, over
// the picture for 2 s after a seek, a step or a change of speed, and while paused.
// Closing the window, SIGINT/SIGTERM, or losing the display ends the show from
// the next retrace through os::ShowStopped (exit 0, the signal's code, or 3).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/window/window.hpp"
#include "machine/host.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "picture/refresh_changes.hpp"
#include "player/controls.hpp"
#include "player/presenter.hpp"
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

// What the on-screen display says at refresh `refresh`: its number and time, its
// chapter, the speed, and whether the show is paused.
Overlay player_overlay(std::uint32_t refresh, std::size_t speed, bool paused);

class WindowHost final : public player::Presenter {
public:
    explicit WindowHost(WindowOptions options = {});
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void console_write(std::string_view text) override;
    void landed(machine::Pc& pc, std::uint32_t refresh) override;
    void hold_end(machine::Pc& pc) override;

    bool window_open() const { return window_ != nullptr; }
    bool paused() const { return paused_; }
    // The retrace clock's speed, an index into Speeds.
    std::size_t speed() const { return speed_; }
    // What the on-screen display shows now (nothing when it is hidden).
    const Overlay& overlay() const { return overlay_; }
    // Refreshes taken since the window opened: what the display showed.
    std::uint64_t refresh_count() const { return refreshes_; }
    // The same, numbered as the raw stream of a recording numbers them (one a retrace
    // wait of the program): a wait for the next retrace that began late shows its
    // refresh twice on the display, as on the hardware, but it is one refresh of the
    // stream.
    std::uint64_t stream_refresh_count() const { return stream_refreshes_; }
    // The number of the refresh the window shows (in the stream's numbering), by
    // which screenshots are named: the last one taken, except at speeds above 1.
    std::optional<std::uint32_t> refresh_on_show() const { return shown_refresh_; }
    // How the window draws ("software", "opengl", ...), or "" with no window.
    std::string_view renderer_name() const;
    WindowStats stats() const;
    // Why the host ended the show, when it was not the user's doing (a lost display).
    std::string_view stop_message() const { return display_lost_ ? DisplayLostMessage : ""; }
    // Where F12 writes its pictures (by default the one host/window/screenshot.hpp
    // chooses at each picture).
    void set_screenshot_folder(std::filesystem::path folder) { screenshot_folder_ = std::move(folder); }
    // Waits until every screenshot asked for has been written.
    void finish_screenshots();

    // What the window shows (Window::capture); empty with no window.
    Window::Capture capture();

private:
    void open(machine::Pc& pc);
    void close();
    void pump_events();
    void pump_events_and_screenshot();
    void throw_if_stopped() const;
    void take_refresh(machine::Pc& pc, std::int64_t now_ns, bool found_busy);
    // Shows the latest refresh taken, which takes the place of the one on show.
    void present_latest(std::int64_t now_ns);
    // The player's control; seeks and steps are asked of the player.
    void control(player::Control control);
    void restart_clock(std::int64_t now_ns);
    void show_overlay_for_a_while(std::int64_t now_ns);
    void update_overlay(std::int64_t now_ns);
    bool seek_asked() const;
    void toggle_pause();
    void take_screenshot();
    void enter_host();
    void leave_host();

    WindowOptions options_;
    std::unique_ptr<Window> window_;
    player::RetracePacing pacing_;
    std::uint64_t refreshes_ = 0;
    std::uint64_t stream_refreshes_ = 0;
    // The last refresh was taken because its retrace began while the program was busy.
    bool last_found_busy_ = false;
    // The window was closed: the next retrace ends the show.
    bool close_requested_ = false;
    bool display_lost_ = false;
    bool paused_ = false;
    std::int64_t paused_at_ns_ = 0;

    // The refresh on show and the latest one taken, in turns: the window draws from
    // the one on show (the show draws the next into the Screen meanwhile), and what
    // differs between them is found once, here. At speeds above 1 the latest may not
    // be shown before the next takes its place.
    std::array<machine::KeptRefresh, 2> kept_;
    std::size_t on_show_ = 0;
    picture::RefreshChanges changes_;
    std::optional<std::uint32_t> shown_refresh_;
    // The latest refresh taken is not the one on show; when the last was shown.
    bool latest_unshown_ = false;
    std::int64_t last_present_ns_ = 0;

    std::size_t speed_ = player::NormalSpeed;
    // The chapter the window's title names.
    const show::StageSpan* titled_chapter_ = nullptr;
    // The on-screen display, and until when it shows after a seek (while playing).
    Overlay overlay_;
    std::int64_t overlay_until_ns_ = 0;
    std::uint64_t seeks_ = 0;
    std::uint64_t steps_ = 0;
    // F12 came while a seek was asked for: the picture is taken where it lands.
    bool screenshot_after_seek_ = false;
    std::vector<std::thread> screenshot_writers_;
    std::optional<std::filesystem::path> screenshot_folder_;

    // For --stats, beside pacing_'s counts.
    std::int64_t opened_ns_ = 0;
    std::optional<std::uint32_t> first_refresh_;
    std::int64_t first_shown_ns_ = 0;
    std::int64_t closed_ns_ = 0;
    std::int64_t paused_total_ns_ = 0;
    std::int64_t show_cpu_ns_ = 0;
    std::int64_t present_cpu_ns_ = 0;
    // The thread's CPU time when the host last returned to the show (0: not yet).
    std::int64_t left_host_cpu_ns_ = 0;
};

}  // namespace echocube::host
