#include "host/window/window_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/console.hpp"
#include "host/window/picture.hpp"
#include "machine/pc.hpp"
#include "os/clock.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "record/output_file.hpp"
#include "record/png_writer.hpp"
#include "record/stream_digest.hpp"

namespace echocube::host {

namespace {

// A BIOS keyboard buffer holds 16 keys; more than that waiting is someone leaning
// on the keyboard, and the oldest are what the program would have seen.
constexpr std::size_t MaxPendingKeys = 16;
// How often a paused show looks at the window.
constexpr std::int64_t PausedPollNs = 10'000'000;
// Screenshots of one refresh: echocube-refresh-N.png, then -2 up to -999.
constexpr int MaxScreenshotCopies = 999;

// Writes the PNG under a unique temporary name in the working folder, then gives it
// its own name without ever replacing a file: an earlier screenshot of the same
// refresh keeps its name and this one takes the next copy number. Nothing is left
// behind on failure. Runs on a thread of its own, so the show never waits for it.
void write_screenshot(std::uint64_t refresh, std::vector<std::uint8_t> screen,
                      std::array<std::uint8_t, machine::DacBytes> levels) {
    std::string temporary(".");
    temporary += screenshot_name(refresh);
    temporary += ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        std::fprintf(stderr, "echocube: cannot write a screenshot in the working folder: %s\n", std::strerror(errno));
        return;
    }
    // mkstemp makes the file private; a screenshot gets the usual permissions.
    fchmod(fd, record::created_mode(0666));
    close(fd);
    // What `record --refresh N` writes for the same refresh, at the recordings' size
    // (each pixel 5 wide and 6 tall, 1600x1200).
    const record::PngImage image =
        record::screen_image(machine::ScreenView(screen.data(), machine::ScreenBytes), levels, record::LargeScale);
    try {
        record::write_png(temporary, image);
    } catch (const os::Failure& failure) {
        unlink(temporary.c_str());
        std::fprintf(stderr, "echocube: cannot write a screenshot: %s\n", failure.what());
        return;
    }
    std::filesystem::path name;
    const std::error_code link_error = record::link_as_new(
        temporary, [refresh](int copy) { return std::filesystem::path(screenshot_name(refresh, copy)); },
        MaxScreenshotCopies, name);
    if (link_error) {
        unlink(temporary.c_str());
        std::fprintf(stderr, "echocube: cannot write %s: %s\n", screenshot_name(refresh).c_str(),
                     os::describe(link_error).c_str());
        return;
    }
    std::error_code ignored;
    const std::filesystem::path where = std::filesystem::absolute(name, ignored);
    std::fprintf(stderr, "echocube: refresh %llu written to %s\n", static_cast<unsigned long long>(refresh),
                 where.c_str());
}

std::string milliseconds(std::int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

std::string cpu_share(std::int64_t cpu_ns, std::int64_t wall_ns) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s (%.2f%% of a core)", static_cast<double>(cpu_ns) / 1e9,
                  wall_ns > 0 ? 100.0 * static_cast<double>(cpu_ns) / static_cast<double>(wall_ns) : 0.0);
    return text;
}

}  // namespace

std::string screenshot_name(std::uint64_t refresh, int copy) {
    char name[64];
    if (copy <= 1) {
        std::snprintf(name, sizeof name, "echocube-refresh-%05llu.png", static_cast<unsigned long long>(refresh));
    } else {
        std::snprintf(name, sizeof name, "echocube-refresh-%05llu-%d.png", static_cast<unsigned long long>(refresh),
                      copy);
    }
    return name;
}

std::string format_window_stats(const WindowStats& s) {
    char head[160];
    std::snprintf(head, sizeof head, "echocube: stats: %llu refreshes shown, %llu late (over %s), %llu lost\n",
                  static_cast<unsigned long long>(s.shown), static_cast<unsigned long long>(s.late),
                  milliseconds(WindowStats::LateNs).c_str(), static_cast<unsigned long long>(s.lost));
    char played[96];
    std::snprintf(played, sizeof played, "%.3f s played", static_cast<double>(s.played_ns) / 1e9);
    std::string text = head;
    text += "echocube: stats: interval mean " + milliseconds(s.mean_interval_ns) + ", p99 " +
            milliseconds(s.p99_interval_ns) + ", max " + milliseconds(s.max_interval_ns) + "\n";
    text += "echocube: stats: CPU of the show " + cpu_share(s.show_cpu_ns, s.played_ns) + ", of presenting " +
            cpu_share(s.present_cpu_ns, s.played_ns) + ", of the whole process " +
            cpu_share(s.process_cpu_ns, s.played_ns) + ", over " + played;
    if (s.paused_ns > 0) {
        char paused[48];
        std::snprintf(paused, sizeof paused, " (%.3f s paused)", static_cast<double>(s.paused_ns) / 1e9);
        text += paused;
    }
    text += "\n";
    return text;
}

WindowHost::WindowHost(WindowOptions options) : options_(options) {
    pacing_.start(os::monotonic_now_ns());
    pacing_.reserve(8192);
}

WindowHost::~WindowHost() { finish_screenshots(); }

std::string_view WindowHost::renderer_name() const {
    return display_ != nullptr ? display_->renderer_name() : std::string_view();
}

void WindowHost::video_mode_changed(machine::Pc& pc, std::uint8_t mode) {
    if (mode == machine::GraphicsMode) {
        if (display_ == nullptr) open_window(pc);
        pacing_.start(os::monotonic_now_ns());
    } else {
        close_window();
    }
}

void WindowHost::open_window(machine::Pc& pc) {
    display_ = open_display(options_);
    close_requested_ = false;
    display_lost_ = false;
    paused_ = false;
    pending_keys_.clear();
    refreshes_ = 0;
    stream_refreshes_ = 0;
    last_found_busy_ = false;
    pacing_.clear_counts();
    show_cpu_ns_ = present_cpu_ns_ = paused_total_ns_ = 0;
    left_host_cpu_ns_ = 0;
    // Show the Screen as the mode set left it (black) rather than whatever the
    // window system puts in a new window.
    display_->show(pc.screen(), pc.dac().colours());
    opened_ns_ = os::monotonic_now_ns();
    closed_ns_ = 0;
}

void WindowHost::close_window() {
    if (display_ == nullptr) return;
    if (paused_) paused_total_ns_ += os::monotonic_now_ns() - paused_at_ns_;
    paused_ = false;
    closed_ns_ = os::monotonic_now_ns();
    display_.reset();
}

void WindowHost::pump_events() {
    if (display_ == nullptr || display_lost_) return;
    DisplayEvent event;
    while (display_->poll(event)) {
        switch (event.type) {
            case DisplayEvent::Type::key:
                if (pending_keys_.size() < MaxPendingKeys) pending_keys_.push_back(event.scan_code);
                break;
            case DisplayEvent::Type::screenshot: take_screenshot(); break;
            case DisplayEvent::Type::pause: toggle_pause(); break;
            case DisplayEvent::Type::close: close_requested_ = true; break;
            case DisplayEvent::Type::lost: display_lost_ = true; return;
        }
    }
}

void WindowHost::throw_if_stopped() const {
    os::check_stop();
    if (display_lost_) throw os::ShowStopped(machine::exit_status(machine::ExitCode::host_failed));
    if (close_requested_) throw os::ShowStopped(machine::exit_status(machine::ExitCode::done));
}

void WindowHost::toggle_pause() {
    const std::int64_t now_ns = os::monotonic_now_ns();
    paused_ = !paused_;
    if (paused_) {
        paused_at_ns_ = now_ns;
        return;
    }
    // The refresh clock starts again from now: no burst of the retraces the pause
    // spanned, and no interval across it.
    paused_total_ns_ += now_ns - paused_at_ns_;
    pacing_.start(now_ns);
}

void WindowHost::take_screenshot() {
    if (stream_refreshes_ == 0) {
        std::fputs("echocube: no refresh shown yet to write\n", stderr);
        return;
    }
    const os::StopSignalsBlocked blocked;  // the stop signals go to the main thread
    screenshot_writers_.emplace_back(write_screenshot, stream_refreshes_ - 1, shown_screen_, shown_levels_);
}

void WindowHost::finish_screenshots() {
    for (std::thread& writer : screenshot_writers_) writer.join();
    screenshot_writers_.clear();
}

void WindowHost::take_refresh(machine::Pc& pc, std::int64_t now_ns, bool found_busy) {
    pacing_.take(now_ns);
    const auto screen = pc.screen();
    const machine::DacLevels levels = record::dac_levels(pc.dac());
    // A retrace found while the program was busy, then at once the wait for the next
    // one with nothing drawn between: the program's wait for the next retrace began
    // late. The display shows that refresh again; the stream has it once.
    const bool repeat = !found_busy && last_found_busy_ && std::ranges::equal(levels, shown_levels_) &&
                        std::equal(screen.begin(), screen.end(), shown_screen_.begin(), shown_screen_.end());
    if (!repeat) ++stream_refreshes_;
    last_found_busy_ = found_busy;
    shown_screen_.assign(screen.begin(), screen.end());
    std::ranges::copy(levels, shown_levels_.begin());
    if (display_ != nullptr) {
        const std::int64_t cpu_before = os::thread_cpu_ns();
        display_->show(screen, pc.dac().colours());
        present_cpu_ns_ += os::thread_cpu_ns() - cpu_before;
    }
    ++refreshes_;
    if (!pending_keys_.empty()) {
        pc.key_event(pending_keys_.front());
        pending_keys_.pop_front();
    }
}

void WindowHost::enter_host() {
    if (left_host_cpu_ns_ != 0) show_cpu_ns_ += os::thread_cpu_ns() - left_host_cpu_ns_;
}

void WindowHost::leave_host() { left_host_cpu_ns_ = os::thread_cpu_ns(); }

bool WindowHost::retrace_began(machine::Pc& pc) {
    enter_host();
    pump_events();
    throw_if_stopped();
    const std::int64_t now_ns = os::monotonic_now_ns();
    // A paused machine is held in its next retrace wait.
    const bool began = !paused_ && pacing_.schedule().due(now_ns);
    if (began) take_refresh(pc, now_ns, true);
    leave_host();
    return began;
}

void WindowHost::await_retrace(machine::Pc& pc) {
    enter_host();
    std::int64_t now_ns = 0;
    for (;;) {
        pump_events();
        throw_if_stopped();
        now_ns = os::monotonic_now_ns();
        if (!paused_ && pacing_.schedule().due(now_ns)) break;
        const std::int64_t wake_ns = paused_ ? now_ns + PausedPollNs : pacing_.schedule().next_deadline_ns();
        // A stop signal cuts the sleep short and ends the show at once.
        os::sleep_until(wake_ns);
    }
    take_refresh(pc, now_ns, false);
    leave_host();
}

void WindowHost::console_write(std::string_view text) { write_console(text); }

WindowStats WindowHost::stats() const {
    WindowStats s;
    s.shown = refreshes_;
    s.late = pacing_.late();
    s.lost = pacing_.lost();
    const IntervalSummary intervals = summarise_intervals(pacing_.intervals_ns());
    s.mean_interval_ns = intervals.mean_ns;
    s.p99_interval_ns = intervals.p99_ns;
    s.max_interval_ns = intervals.max_ns;
    s.show_cpu_ns = show_cpu_ns_;
    s.present_cpu_ns = present_cpu_ns_;
    s.process_cpu_ns = os::process_cpu_ns();
    const std::int64_t end_ns = closed_ns_ != 0 ? closed_ns_ : os::monotonic_now_ns();
    s.paused_ns = paused_total_ns_ + (paused_ ? end_ns - paused_at_ns_ : 0);
    s.played_ns = opened_ns_ != 0 ? end_ns - opened_ns_ - s.paused_ns : 0;
    return s;
}

Display::Capture WindowHost::capture() { return display_ != nullptr ? display_->capture() : Display::Capture{}; }

}  // namespace echocube::host
