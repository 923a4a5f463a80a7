/*
 * Ties the presenter to a real window: setting the graphics mode opens it, another mode closes it,
 * and in between the presenter's hooks bring events in through poll() and send refreshes out
 * through draw(). Quitting and losing the display only set flags, which throw_if_stopped() turns
 * into an exception at the end of a poll. Screenshots are written on threads of their own, which
 * hand their results back through saved_ under saved_mutex_. The overrides at the retrace waits
 * split the thread's CPU time between the show and the host, and stats() gathers it all.
 */
#include "host/window/window_host.hpp"

#include <cstdio>
#include <filesystem>

#include "host/window/screenshot.hpp"
#include "machine/pc.hpp"
#include "os/clock.hpp"
#include "os/console.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "player/chapters.hpp"
#include "show/schedule.hpp"

namespace echocube::host {

namespace {

// How often a paused show looks at the window.
constexpr std::int64_t PausedPollNs = 10'000'000;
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
    // This test also keeps a span of 0 (no window was opened) out of the division below. For
    // example, 180'000'000 ns of CPU over 56'250'000'000 ns gives "0.18 s (0.32% of a core)".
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
    // Says why the two shares on this line are missing. The process's line below is judged by its
    // own, longer span, so it may still give one.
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
    // A show that was only watched gets no line about seeks and steps.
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

// The retrace clock starts here, though no window opens until the graphics mode is set.
WindowHost::WindowHost(WindowOptions options) : LivePresenter(Pace::wall_clock), options_(options) {
    restart_clock(os::monotonic_now_ns());
}

// The writers use saved_ and saved_mutex_ through this object, so they must end before its members
// go; destroying a std::thread not yet joined would also end the process.
WindowHost::~WindowHost() { finish_screenshots(); }

std::string_view WindowHost::renderer_name() const {
    return window_ != nullptr ? window_->renderer_name() : std::string_view();
}

// Setting the graphics mode again while the window is open keeps the window and its counters and
// only restarts the clock.
void WindowHost::video_mode_changed(machine::Pc& pc, std::uint8_t mode) {
    if (mode == machine::GraphicsMode) {
        if (window_ == nullptr) open(pc);
        else restart_clock(os::monotonic_now_ns());
    } else {
        close();
    }
}

// The window is made first: if that throws, window_ stays null and nothing below has been reset.
// The opening time is read after it, so the time spent making the window does not count as played.
void WindowHost::open(machine::Pc& pc) {
    window_ = open_window(options_);
    // With no chapter remembered, the first draw() that has a refresh on show sets the title.
    titled_chapter_ = nullptr;
    close_requested_ = false;
    display_lost_ = false;
    show_cpu_ns_ = present_cpu_ns_ = 0;
    left_host_cpu_ns_ = 0;
    opened_ns_ = os::monotonic_now_ns();
    // Zero tells stats() that the window is still open, so it measures up to now.
    closed_ns_ = 0;
    begin_showing(pc, opened_ns_);
}

// One reading of the clock ends both the presenter's count and the host's, so the two agree on the
// time played. A second call returns early and leaves that time as it was.
void WindowHost::close() {
    if (window_ == nullptr) return;
    closed_ns_ = os::monotonic_now_ns();
    end_showing(closed_ns_);
    window_.reset();
}

void WindowHost::pump_events() {
    if (window_ == nullptr || display_lost_) return;
    WindowEvent event;
    while (window_->poll(event)) {
        switch (event.type) {
            case WindowEvent::Type::key:
                // The player's, or the show's: then its set-1 byte reaches the port (not
                // the keyboard's typematic repeat, which is no press of its own).
                if (!take_key(event.key, event.down, event.repeat, player::KeyHost::window, os::monotonic_now_ns()) &&
                    event.scan_code != 0 && !event.repeat) {
                    // A release is the make code with bit 7 set: 1Eh pressed is 9Eh released. Scan
                    // code 0 means the key has none, so nothing is queued for it.
                    queue_key(event.down ? event.scan_code : static_cast<std::uint8_t>(event.scan_code | 0x80));
                }
                break;
            case WindowEvent::Type::close: close_requested_ = true; break;
            case WindowEvent::Type::lost:
                display_lost_ = true;
                // Kept in the host so that stop_message() can still give it once the window is
                // gone. Events still waiting are left unread.
                lost_message_ = window_->lost_message();
                return;
        }
        // The loop's condition uses window_, so it is looked at again after each event.
        if (window_ == nullptr) return;
    }
}

// Stopping comes last, so what the events asked for is dealt with first: a screenshot asked for
// just before the window is closed still gets its writer.
void WindowHost::poll() {
    pump_events();
    // A screenshot waiting for a seek that did not move (it asked for the refresh
    // on show) is of that refresh.
    if (screenshot_after_seek_ && !seek_asked()) {
        screenshot_after_seek_ = false;
        take_screenshot();
    }
    take_saved_pictures();
    throw_if_stopped();
}

void WindowHost::quit() { close_requested_ = true; }

void WindowHost::toggle_fullscreen() {
    if (window_ != nullptr) window_->toggle_fullscreen();
}

void WindowHost::save_picture() { take_screenshot(); }

// The lock is held only for the swap, so a writer that finishes does not wait while the display is
// changed. If several pictures finished between two polls, only the last is announced.
void WindowHost::take_saved_pictures() {
    std::vector<ScreenshotWritten> saved;
    {
        const std::lock_guard lock(saved_mutex_);
        saved.swap(saved_);
    }
    // What the last one written did, on the display for a while.
    if (saved.empty()) return;
    const ScreenshotWritten& last = saved.back();
    // An empty path marks a picture that could not be written; its error then says why.
    say(last.path.empty() ? "not saved: " + last.error : "saved " + last.path.filename().string(),
        os::monotonic_now_ns());
}

std::int64_t WindowHost::now_ns() const { return os::monotonic_now_ns(); }

// Without a deadline the sleep lasts 10 ms, after which the window can be looked at again.
void WindowHost::wait(std::optional<std::int64_t> until_ns) {
    // A stop signal cuts the sleep short and ends the show at once.
    os::sleep_until(until_ns.value_or(os::monotonic_now_ns() + PausedPollNs));
}

// The order decides the exit status when several reasons hold: a stop signal goes before a lost
// display, and a lost display before a request to close, so a failure is not reported as a normal
// end.
void WindowHost::throw_if_stopped() const {
    os::check_stop();
    if (display_lost_) throw os::ShowStopped(machine::exit_status(machine::ExitCode::host_failed));
    if (close_requested_) throw os::ShowStopped(machine::exit_status(machine::ExitCode::done));
}

void WindowHost::draw(const machine::Refresh& refresh, const picture::RefreshChanges& changes) {
    if (window_ == nullptr) return;
    // The title says the chapter on show.
    if (const std::optional<std::uint32_t> shown = refresh_on_show()) {
        const show::StageSpan& chapter = player::chapter_at(*shown);
        // Chapters are told apart by address, so the title is set only when the chapter changes
        // and not at each refresh.
        if (&chapter != titled_chapter_) {
            titled_chapter_ = &chapter;
            window_->set_title(window_title(*shown));
        }
    }
    // This counts the calling thread's CPU time alone: time it spends blocked in show() is left
    // out, and so is setting the title above.
    const std::int64_t cpu_before = os::thread_cpu_ns();
    window_->show(refresh, changes);
    present_cpu_ns_ += os::thread_cpu_ns() - cpu_before;
}

// The help does not depend on the display being shown: with the display hidden, the overlay has no
// lines and no timeline but can still carry the help.
Overlay player_overlay(const player::DisplayState& display) {
    Overlay overlay;
    if (display.shown) {
        overlay.lines.assign(display.lines.begin(), display.lines.end());
        if (!display.said.empty()) overlay.lines.push_back(display.said);
        overlay.timeline = Overlay::Timeline{display.refresh, display.total, {}};
        for (const show::StageSpan& chapter : player::chapters()) {
            overlay.timeline->marks.push_back(chapter.first_refresh);
        }
    }
    if (display.help) overlay.help = player::help_lines(player::KeyHost::window);
    return overlay;
}

void WindowHost::display_changed(const player::DisplayState& display) {
    Overlay overlay = player_overlay(display);
    // An overlay equal to the last one is not sent to the window again.
    if (overlay == overlay_) return;
    overlay_ = std::move(overlay);
    if (window_ != nullptr) window_->set_overlay(overlay_);
}

// The checks run on the calling thread, and a picture that cannot be taken is reported on stderr
// while the show goes on. Only the writing itself moves to a new thread.
void WindowHost::take_screenshot() {
    // After a seek asked for, the picture is of the refresh it lands on.
    if (seek_asked()) {
        screenshot_after_seek_ = true;
        return;
    }
    if (!refresh_on_show()) {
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
    // A new thread inherits the signal mask of the one that makes it, so this must be in place
    // before the writer is created. It lasts to the end of the function.
    const os::StopSignalsBlocked blocked;  // the stop signals go to the main thread
    // The refresh and its picture are captured now, before the thread runs, so the file is of this
    // moment even if the show has moved on. The lock is taken only after the slow writing is done.
    screenshot_writers_.emplace_back([this, folder, refresh = *refresh_on_show(), picture = kept_on_show()] {
        ScreenshotWritten written = write_screenshot(folder, refresh, picture);
        const std::lock_guard lock(saved_mutex_);
        saved_.push_back(std::move(written));
    });
}

void WindowHost::finish_screenshots() {
    for (std::thread& writer : screenshot_writers_) writer.join();
    // Joined threads cannot be joined again, so the list is emptied; the destructor's later call
    // then finds only writers started since.
    screenshot_writers_.clear();
}

void WindowHost::after_landing() {
    if (screenshot_after_seek_) {
        // Cleared before the call, because take_screenshot() sets it again if another seek is
        // already asked for; the picture then waits for that landing.
        screenshot_after_seek_ = false;
        take_screenshot();
    }
}

// What the thread used between the last leave_host() and now was the show's. Leaving at 5 ms of
// CPU time and entering at 7 ms adds 2 ms; before the first leave_host() there is nothing to add.
void WindowHost::enter_host() {
    if (left_host_cpu_ns_ != 0) show_cpu_ns_ += os::thread_cpu_ns() - left_host_cpu_ns_;
}

void WindowHost::leave_host() { left_host_cpu_ns_ = os::thread_cpu_ns(); }

// The answer is held in a variable so that leave_host() runs after the presenter's work and just
// before the show resumes.
bool WindowHost::retrace_began(machine::Pc& pc) {
    enter_host();
    const bool began = LivePresenter::retrace_began(pc);
    leave_host();
    return began;
}

void WindowHost::await_retrace(machine::Pc& pc) {
    enter_host();
    LivePresenter::await_retrace(pc);
    leave_host();
}

void WindowHost::hold_end(machine::Pc& pc) {
    enter_host();
    LivePresenter::hold_end(pc);
    leave_host();
}

void WindowHost::console_write(std::string_view text) { os::write_console(text); }

// May be called with the window open, closed or not yet opened. The play figures stop at the
// closing, while the process's figures run on to the call.
WindowStats WindowHost::stats() const {
    const std::int64_t end_ns = closed_ns_ != 0 ? closed_ns_ : os::monotonic_now_ns();
    const player::PlayStats play = play_stats(end_ns);
    WindowStats s;
    s.shown = play.shown;
    s.late = play.late;
    s.lost = play.lost;
    s.mean_interval_ns = play.intervals.mean_ns;
    s.p99_interval_ns = play.intervals.p99_ns;
    s.max_interval_ns = play.intervals.max_ns;
    s.show_cpu_ns = show_cpu_ns_;
    s.present_cpu_ns = present_cpu_ns_;
    s.process_cpu_ns = os::process_cpu_ns();
    s.process_ns = os::monotonic_now_ns() - os::program_start_ns();
    s.paused_ns = play.paused_ns;
    // Opened at 2 s, ended at 62 s and paused for 10 s makes 50 s played. Zero in opened_ns_ means
    // no window was opened, and so nothing was played.
    s.played_ns = opened_ns_ != 0 ? end_ns - opened_ns_ - s.paused_ns : 0;
    s.seeks = play.seeks;
    s.steps = play.steps;
    s.first_refresh = play.first_refresh;
    s.first_shown_ns = play.first_refresh ? play.first_shown_at_ns - os::program_start_ns() : 0;
    return s;
}

Window::Capture WindowHost::capture() { return window_ != nullptr ? window_->capture() : Window::Capture{}; }

}  // namespace echocube::host
