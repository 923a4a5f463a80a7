#include "host/window/window_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/window/screenshot.hpp"
#include "machine/pc.hpp"
#include "os/clock.hpp"
#include "os/console.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "player/chapters.hpp"
#include "player/player.hpp"

namespace echocube::host {

namespace {

// How often a paused show looks at the window.
constexpr std::int64_t PausedPollNs = 10'000'000;
// How long the on-screen display stays after a seek, a step or a change of speed.
constexpr std::int64_t OverlayNs = 2'000'000'000;
// Above the VGA's speed a refresh is shown only when this long has passed since the
// last one shown: a little under one of the VGA's refreshes, so that at 2 and 4
// times its speed every second and every fourth is shown.
constexpr std::int64_t PresentEveryNs = player::retrace_deadline_ns(1) - 2'000'000;
std::string milliseconds(std::int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// A share of a core over less than this says little (a show that ends at once: a
// millisecond of play, and the start-up's CPU time over it), so it is not given.
constexpr std::int64_t ShareSpanNs = 100'000'000;

// "0.18 s (0.32% of a core)": CPU time, and its share of a core over `wall_ns`.
std::string cpu_share(std::int64_t cpu_ns, std::int64_t wall_ns) {
    char text[64];
    if (wall_ns < ShareSpanNs) {
        std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(cpu_ns) / 1e9);
    } else {
        std::snprintf(text, sizeof text, "%.2f s (%.2f%% of a core)", static_cast<double>(cpu_ns) / 1e9,
                      100.0 * static_cast<double>(cpu_ns) / static_cast<double>(wall_ns));
    }
    return text;
}

}  // namespace

std::string format_window_stats(const WindowStats& s) {
    char head[160];
    std::snprintf(head, sizeof head, "echocube: stats: %llu refresh%s shown, %llu late (over %s), %llu lost\n",
                  static_cast<unsigned long long>(s.shown), s.shown == 1 ? "" : "es",
                  static_cast<unsigned long long>(s.late), milliseconds(WindowStats::LateNs).c_str(),
                  static_cast<unsigned long long>(s.lost));
    char played[96];
    std::snprintf(played, sizeof played, "%.3f s played", static_cast<double>(s.played_ns) / 1e9);
    std::string text = head;
    text += "echocube: stats: interval mean " + milliseconds(s.mean_interval_ns) + ", p99 " +
            milliseconds(s.p99_interval_ns) + ", max " + milliseconds(s.max_interval_ns) + "\n";
    // The show's and the presenting's shares are of the time played; the process's of
    // its whole life, start-up and pauses included.
    text += "echocube: stats: CPU of the show " + cpu_share(s.show_cpu_ns, s.played_ns) + ", of presenting " +
            cpu_share(s.present_cpu_ns, s.played_ns) + ", over " + played;
    if (s.paused_ns > 0) {
        char paused[48];
        std::snprintf(paused, sizeof paused, " (%.3f s paused)", static_cast<double>(s.paused_ns) / 1e9);
        text += paused;
    }
    if (s.played_ns < ShareSpanNs) text += " (too short for a share of a core)";
    char life[64];
    std::snprintf(life, sizeof life, ", over its %.3f s", static_cast<double>(s.process_ns) / 1e9);
    text += "\n";
    text += "echocube: stats: CPU of the whole process " + cpu_share(s.process_cpu_ns, s.process_ns) + life + "\n";
    if (s.first_refresh) {
        char first[96];
        std::snprintf(first, sizeof first, "echocube: stats: refresh %u shown first, %.3f s after the start\n",
                      static_cast<unsigned>(*s.first_refresh), static_cast<double>(s.first_shown_ns) / 1e9);
        text += first;
    }
    if (s.seeks > 0 || s.steps > 0) {
        char player[96];
        std::snprintf(player, sizeof player, "echocube: stats: %llu seek%s, %llu step%s\n",
                      static_cast<unsigned long long>(s.seeks), s.seeks == 1 ? "" : "s",
                      static_cast<unsigned long long>(s.steps), s.steps == 1 ? "" : "s");
        text += player;
    }
    return text;
}

std::string window_title(std::uint32_t refresh) {
    return "echocube - " + player::chapter_option_name(player::chapter_at(refresh));
}

Overlay player_overlay(std::uint32_t refresh, std::size_t speed, bool paused) {
    const std::array<std::string, 2> lines = player::display_lines(refresh, speed, paused);
    return Overlay{{lines.begin(), lines.end()}};
}

WindowHost::WindowHost(WindowOptions options) : options_(options) {
    pacing_.start(os::monotonic_now_ns());
    pacing_.reserve(8192);
}

WindowHost::~WindowHost() { finish_screenshots(); }

std::string_view WindowHost::renderer_name() const {
    return window_ != nullptr ? window_->renderer_name() : std::string_view();
}

void WindowHost::video_mode_changed(machine::Pc& pc, std::uint8_t mode) {
    if (mode == machine::GraphicsMode) {
        if (window_ == nullptr) open(pc);
        restart_clock(os::monotonic_now_ns());
    } else {
        close();
    }
}

void WindowHost::open(machine::Pc& pc) {
    window_ = open_window(options_);
    titled_chapter_ = nullptr;
    close_requested_ = false;
    display_lost_ = false;
    paused_ = false;
    refreshes_ = 0;
    stream_refreshes_ = 0;
    shown_refresh_.reset();
    latest_unshown_ = false;
    last_found_busy_ = false;
    pacing_.clear_counts();
    show_cpu_ns_ = present_cpu_ns_ = paused_total_ns_ = 0;
    left_host_cpu_ns_ = 0;
    // Show the Screen as the mode set left it (black) rather than whatever the
    // window system puts in a new window.
    on_show_ = 0;
    kept_[on_show_].keep(pc.refresh());
    changes_.all();
    window_->show(kept_[on_show_].view(), changes_);
    opened_ns_ = os::monotonic_now_ns();
    closed_ns_ = 0;
}

void WindowHost::close() {
    if (window_ == nullptr) return;
    if (paused_) paused_total_ns_ += os::monotonic_now_ns() - paused_at_ns_;
    paused_ = false;
    closed_ns_ = os::monotonic_now_ns();
    window_.reset();
}

void WindowHost::pump_events() {
    if (window_ == nullptr || display_lost_) return;
    WindowEvent event;
    while (window_->poll(event)) {
        switch (event.type) {
            case WindowEvent::Type::key: queue_key(event.scan_code); break;
            case WindowEvent::Type::screenshot: take_screenshot(); break;
            case WindowEvent::Type::control: control(event.control); break;
            case WindowEvent::Type::close: close_requested_ = true; break;
            case WindowEvent::Type::lost: display_lost_ = true; return;
        }
    }
}

void WindowHost::pump_events_and_screenshot() {
    pump_events();
    // A screenshot waiting for a seek that did not move (it asked for the refresh
    // on show) is of that refresh.
    if (screenshot_after_seek_ && !seek_asked()) {
        screenshot_after_seek_ = false;
        take_screenshot();
    }
}

void WindowHost::throw_if_stopped() const {
    os::check_stop();
    if (display_lost_) throw os::ShowStopped(machine::exit_status(machine::ExitCode::host_failed));
    if (close_requested_) throw os::ShowStopped(machine::exit_status(machine::ExitCode::done));
}

void WindowHost::restart_clock(std::int64_t now_ns) {
    const player::Speed speed = player::Speeds[speed_];
    pacing_.start(now_ns, speed.num, speed.den);
}

void WindowHost::toggle_pause() {
    const std::int64_t now_ns = os::monotonic_now_ns();
    paused_ = !paused_;
    if (paused_) {
        paused_at_ns_ = now_ns;
        // What the show has reached is what the paused window shows.
        if (latest_unshown_) present_latest(now_ns);
    } else {
        // The refresh clock starts again from now: no burst of the retraces the pause
        // spanned, and no interval across it.
        paused_total_ns_ += now_ns - paused_at_ns_;
        restart_clock(now_ns);
    }
    update_overlay(now_ns);
}

void WindowHost::control(player::Control control) {
    const std::int64_t now_ns = os::monotonic_now_ns();
    if (player::pauses_first(control) && !paused_) toggle_pause();
    switch (control) {
        case player::Control::pause: toggle_pause(); return;
        case player::Control::slower:
        case player::Control::faster: {
            const std::size_t speed = control == player::Control::slower
                                          ? (speed_ > 0 ? speed_ - 1 : 0)
                                          : std::min(speed_ + 1, player::Speeds.size() - 1);
            if (speed != speed_) {
                speed_ = speed;
                if (!paused_) restart_clock(now_ns);
            }
            show_overlay_for_a_while(now_ns);
            return;
        }
        default: break;
    }
    // A seek or a step, from the refresh the window shows: the player makes it at
    // the show's next retrace wait and lands it here (landed()).
    // Seeks given one after another before the first is made add up.
    if (player() == nullptr || !shown_refresh_) return;
    const std::optional<std::uint32_t> target =
        player::seek_target(control, player()->requested_seek().value_or(*shown_refresh_));
    if (!target) return;
    player()->request_seek(*target);
    if (player::pauses_first(control)) ++steps_;
    else ++seeks_;
    show_overlay_for_a_while(now_ns);
}

void WindowHost::show_overlay_for_a_while(std::int64_t now_ns) {
    overlay_until_ns_ = now_ns + OverlayNs;
    update_overlay(now_ns);
}

void WindowHost::update_overlay(std::int64_t now_ns) {
    Overlay overlay;
    if (shown_refresh_ && (paused_ || now_ns < overlay_until_ns_)) {
        overlay = player_overlay(*shown_refresh_, speed_, paused_);
    }
    if (overlay == overlay_) return;
    overlay_ = std::move(overlay);
    if (window_ != nullptr) window_->set_overlay(overlay_);
}

bool WindowHost::seek_asked() const { return player() != nullptr && player()->seek_requested(); }

void WindowHost::take_screenshot() {
    // After a seek asked for, the picture is of the refresh it lands on.
    if (seek_asked()) {
        screenshot_after_seek_ = true;
        return;
    }
    if (!shown_refresh_) {
        std::fputs("echocube: no refresh shown yet to write\n", stderr);
        return;
    }
    std::filesystem::path folder;
    try {
        folder = screenshot_folder_ ? *screenshot_folder_ : default_screenshot_folder();
    } catch (const os::Failure& failure) {
        std::fprintf(stderr, "echocube: cannot write a screenshot: %s\n", os::printable(failure.what()).c_str());
        return;
    }
    const os::StopSignalsBlocked blocked;  // the stop signals go to the main thread
    screenshot_writers_.emplace_back(
        [folder, refresh = *shown_refresh_, picture = kept_[on_show_]] { write_screenshot(folder, refresh, picture); });
}

void WindowHost::finish_screenshots() {
    for (std::thread& writer : screenshot_writers_) writer.join();
    screenshot_writers_.clear();
}

void WindowHost::take_refresh(machine::Pc& pc, std::int64_t now_ns, bool found_busy) {
    pacing_.take(now_ns);
    // The one copy of the refresh, into the buffer that is not on show.
    const std::size_t latest = 1 - on_show_;
    kept_[latest].keep(pc.refresh());
    changes_.find(kept_[latest].view(), kept_[on_show_].view());
    // A retrace found while the program was busy, then at once the wait for the next
    // one with nothing drawn between: the program's wait for the next retrace began
    // late. The display shows that refresh again; the stream has it once.
    const bool repeat = !found_busy && last_found_busy_ && !latest_unshown_ && changes_.none();
    if (!repeat) ++stream_refreshes_;
    last_found_busy_ = found_busy;
    latest_unshown_ = true;
    // Above the VGA's speed, shown as the window's clock allows.
    if (speed_ <= player::NormalSpeed || paused_ || now_ns - last_present_ns_ >= PresentEveryNs) present_latest(now_ns);
    taken(pc, repeat);
}

void WindowHost::present_latest(std::int64_t now_ns) {
    on_show_ = 1 - on_show_;
    latest_unshown_ = false;
    last_present_ns_ = now_ns;
    shown_refresh_ = static_cast<std::uint32_t>(stream_refreshes_ - 1);
    if (!first_refresh_) {
        first_refresh_ = shown_refresh_;
        first_shown_ns_ = now_ns - os::program_start_ns();
    }
    update_overlay(now_ns);
    if (window_ != nullptr) {
        // The title says the chapter on show.
        const show::StageSpan& chapter = player::chapter_at(*shown_refresh_);
        if (&chapter != titled_chapter_) {
            titled_chapter_ = &chapter;
            window_->set_title(window_title(*shown_refresh_));
        }
        const std::int64_t cpu_before = os::thread_cpu_ns();
        window_->show(kept_[on_show_].view(), changes_);
        present_cpu_ns_ += os::thread_cpu_ns() - cpu_before;
    }
    ++refreshes_;
}

void WindowHost::landed(machine::Pc& pc, std::uint32_t refresh) {
    const std::int64_t now_ns = os::monotonic_now_ns();
    const std::size_t latest = 1 - on_show_;
    kept_[latest].keep(pc.refresh());
    changes_.find(kept_[latest].view(), kept_[on_show_].view());
    stream_refreshes_ = refresh + std::uint64_t{1};
    last_found_busy_ = false;
    overlay_until_ns_ = now_ns + OverlayNs;
    present_latest(now_ns);
    // The clock starts again from the refresh landed on, as after a pause.
    restart_clock(now_ns);
    if (screenshot_after_seek_) {
        screenshot_after_seek_ = false;
        take_screenshot();
    }
}

void WindowHost::enter_host() {
    if (left_host_cpu_ns_ != 0) show_cpu_ns_ += os::thread_cpu_ns() - left_host_cpu_ns_;
}

void WindowHost::leave_host() { left_host_cpu_ns_ = os::thread_cpu_ns(); }

bool WindowHost::retrace_began(machine::Pc& pc) {
    enter_host();
    pump_events_and_screenshot();
    throw_if_stopped();
    const std::int64_t now_ns = os::monotonic_now_ns();
    // A paused machine is held in its next retrace wait, where a seek is made too.
    const bool began = !paused_ && !seek_asked() && pacing_.schedule().due(now_ns);
    if (began) take_refresh(pc, now_ns, true);
    leave_host();
    return began;
}

void WindowHost::await_retrace(machine::Pc& pc) {
    enter_host();
    std::int64_t now_ns = 0;
    for (;;) {
        pump_events_and_screenshot();
        throw_if_stopped();
        // The player makes the seek asked for, from this wait.
        if (seek_asked()) {
            leave_host();
            return;
        }
        now_ns = os::monotonic_now_ns();
        update_overlay(now_ns);
        if (!paused_ && pacing_.schedule().due(now_ns)) break;
        const std::int64_t wake_ns = paused_ ? now_ns + PausedPollNs : pacing_.schedule().next_deadline_ns();
        // A stop signal cuts the sleep short and ends the show at once.
        os::sleep_until(wake_ns);
    }
    take_refresh(pc, now_ns, false);
    leave_host();
}

void WindowHost::hold_end(machine::Pc&) {
    enter_host();
    // Paused at the last refresh, it stays on show until a seek or the resume.
    while (paused_ && !seek_asked()) {
        pump_events_and_screenshot();
        throw_if_stopped();
        const std::int64_t now_ns = os::monotonic_now_ns();
        update_overlay(now_ns);
        os::sleep_until(now_ns + PausedPollNs);
    }
    leave_host();
}

void WindowHost::console_write(std::string_view text) { os::write_console(text); }

WindowStats WindowHost::stats() const {
    WindowStats s;
    s.shown = refreshes_;
    s.late = pacing_.late();
    s.lost = pacing_.lost();
    const player::IntervalSummary intervals = player::summarise_intervals(pacing_.intervals_ns());
    s.mean_interval_ns = intervals.mean_ns;
    s.p99_interval_ns = intervals.p99_ns;
    s.max_interval_ns = intervals.max_ns;
    s.show_cpu_ns = show_cpu_ns_;
    s.present_cpu_ns = present_cpu_ns_;
    s.process_cpu_ns = os::process_cpu_ns();
    s.process_ns = os::monotonic_now_ns() - os::program_start_ns();
    const std::int64_t end_ns = closed_ns_ != 0 ? closed_ns_ : os::monotonic_now_ns();
    s.paused_ns = paused_total_ns_ + (paused_ ? end_ns - paused_at_ns_ : 0);
    s.played_ns = opened_ns_ != 0 ? end_ns - opened_ns_ - s.paused_ns : 0;
    s.seeks = seeks_;
    s.steps = steps_;
    s.first_refresh = first_refresh_;
    s.first_shown_ns = first_shown_ns_;
    return s;
}

Window::Capture WindowHost::capture() { return window_ != nullptr ? window_->capture() : Window::Capture{}; }

}  // namespace echocube::host
