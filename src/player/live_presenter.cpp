#include "player/live_presenter.hpp"

#include <algorithm>

#include "machine/pc.hpp"
#include "show/schedule.hpp"

namespace echocube::player {

namespace {

// Above the VGA's speed a refresh is shown only when this long has passed since the
// last one shown: a little under one of the VGA's refreshes, so that at 2 and 4
// times its speed every second and every fourth is shown.
constexpr std::int64_t PresentEveryNs = retrace_deadline_ns(1) - 2'000'000;

}  // namespace

LivePresenter::LivePresenter(Pace pace) : pace_(pace) { clock_.reserve(8192); }

void LivePresenter::begin_showing(machine::Pc& pc, std::int64_t now_ns) {
    paused_ = false;
    paused_total_ns_ = 0;
    shown_count_ = 0;
    stream_refreshes_ = 0;
    shown_refresh_.reset();
    latest_unshown_ = false;
    last_found_busy_ = false;
    clock_.clear_counts();
    // The Screen as the mode set left it (black), rather than whatever the host had.
    on_show_ = 0;
    kept_[on_show_].keep(pc.refresh());
    anything_on_show_ = true;
    changes_.all();
    draw(kept_[on_show_].view(), changes_);
    restart_clock(now_ns);
}

void LivePresenter::end_showing(std::int64_t now_ns) {
    if (paused_) paused_total_ns_ += now_ns - paused_at_ns_;
    paused_ = false;
}

void LivePresenter::restart_clock(std::int64_t now_ns) {
    const Speed speed = Speeds[speed_];
    clock_.start(now_ns, speed.num, speed.den);
}

bool LivePresenter::retrace_began(machine::Pc& pc) {
    // In turns the show runs between them without ever being late for a retrace.
    if (pace_ == Pace::turns) return false;
    poll();
    const std::int64_t now = now_ns();
    // A paused machine is held in its next retrace wait, where a seek is made too.
    const bool began = !paused_ && !seek_asked() && clock_.schedule().due(now);
    if (began) take_refresh(pc, now, true);
    return began;
}

void LivePresenter::await_retrace(machine::Pc& pc) {
    for (;;) {
        poll();
        // The player makes the seek asked for, from this wait.
        if (seek_asked()) return;
        const std::int64_t now = now_ns();
        update_display(now);
        if (!paused_ && clock_.schedule().due(now)) {
            take_refresh(pc, now, false);
            return;
        }
        wait(paused_ ? std::nullopt : std::optional(clock_.schedule().next_deadline_ns()));
    }
}

void LivePresenter::hold_end(machine::Pc&) {
    // Paused at the last refresh, it stays on show until a seek or the resume.
    while (paused_ && !seek_asked()) {
        poll();
        update_display(now_ns());
        if (!paused_ || seek_asked()) break;
        wait(std::nullopt);
    }
}

void LivePresenter::keep_latest(machine::Pc& pc) {
    // The one copy of the refresh, into the buffer that is not on show.
    const std::size_t latest = 1 - on_show_;
    kept_[latest].keep(pc.refresh());
    if (anything_on_show_) changes_.find(kept_[latest].view(), kept_[on_show_].view());
    else changes_.all();
}

void LivePresenter::take_refresh(machine::Pc& pc, std::int64_t now_ns, bool found_busy) {
    // In turns every retrace is taken at its own deadline: none is lost between turns.
    if (pace_ == Pace::turns) clock_.take_on_time();
    else clock_.take(now_ns);
    keep_latest(pc);
    // A retrace found while the program was busy, then at once the wait for the next
    // one with nothing drawn between: the program's wait for the next retrace began
    // late. The display shows that refresh again; the stream has it once.
    const bool repeat = !found_busy && last_found_busy_ && !latest_unshown_ && changes_.none();
    if (!repeat) ++stream_refreshes_;
    last_found_busy_ = found_busy;
    latest_unshown_ = true;
    // On the wall clock, shown as it is taken (above the VGA's speed, as the display's
    // clock allows); in turns, at the turn's end.
    if (pace_ == Pace::wall_clock &&
        (speed_ <= NormalSpeed || paused_ || now_ns - last_present_ns_ >= PresentEveryNs)) {
        present_latest(now_ns);
    }
    taken(pc, repeat);
}

void LivePresenter::present_latest(std::int64_t now_ns) {
    on_show_ = 1 - on_show_;
    anything_on_show_ = true;
    latest_unshown_ = false;
    last_present_ns_ = now_ns;
    shown_refresh_ = static_cast<std::uint32_t>(stream_refreshes_ - 1);
    if (!first_refresh_) {
        first_refresh_ = shown_refresh_;
        first_shown_at_ns_ = now_ns;
    }
    update_display(now_ns);
    draw(kept_[on_show_].view(), changes_);
    ++shown_count_;
}

void LivePresenter::landed(machine::Pc& pc, std::uint32_t refresh) {
    const std::int64_t now = now_ns();
    keep_latest(pc);
    stream_refreshes_ = refresh + std::uint64_t{1};
    last_found_busy_ = false;
    display_until_ns_ = now + DisplayNs;
    present_latest(now);
    // The clock starts again from the refresh landed on, as after a pause.
    restart_clock(now);
    after_landing();
}

void LivePresenter::set_paused(bool paused, std::int64_t now_ns) {
    if (paused == paused_) return;
    paused_ = paused;
    if (paused_) {
        paused_at_ns_ = now_ns;
        // What the show has reached is what the paused presenter shows.
        if (latest_unshown_) present_latest(now_ns);
    } else {
        // The clock starts again from now: no burst of the retraces the pause spanned,
        // and no interval across it.
        paused_total_ns_ += now_ns - paused_at_ns_;
        restart_clock(now_ns);
    }
    update_display(now_ns);
}

void LivePresenter::control(Control control, std::int64_t now_ns) {
    if (pauses_first(control)) set_paused(true, now_ns);
    switch (control) {
        case Control::pause: set_paused(!paused_, now_ns); return;
        case Control::help:
            help_ = !help_;
            update_display(now_ns);
            return;
        case Control::display:
            // Let go, it goes at once.
            display_on_ = !display_on_;
            display_until_ns_ = 0;
            update_display(now_ns);
            return;
        case Control::quit: quit(); return;
        case Control::fullscreen: toggle_fullscreen(); return;
        case Control::screenshot: save_picture(); return;
        case Control::slower:
        case Control::faster: {
            const std::size_t speed =
                control == Control::slower ? (speed_ > 0 ? speed_ - 1 : 0) : std::min(speed_ + 1, Speeds.size() - 1);
            if (speed != speed_) {
                speed_ = speed;
                if (!paused_) restart_clock(now_ns);
            }
            show_display_for_a_while(now_ns);
            return;
        }
        default: break;
    }
    // A seek or a step, from the refresh on show: the player makes it at the show's
    // next retrace wait and lands it here (landed()). Seeks given one after another
    // before the first is made add up.
    if (playback() == nullptr || !shown_refresh_) return;
    const std::optional<std::uint32_t> target =
        seek_target(control, playback()->requested_seek().value_or(*shown_refresh_));
    if (!target) return;
    playback()->request_seek(*target);
    if (pauses_first(control)) ++steps_;
    else ++seeks_;
    show_display_for_a_while(now_ns);
}

void LivePresenter::seek_to(std::uint32_t refresh) {
    if (playback() == nullptr) return;
    playback()->request_seek(refresh);
    ++seeks_;
}

void LivePresenter::show_display_for_a_while(std::int64_t now_ns) {
    display_until_ns_ = now_ns + DisplayNs;
    update_display(now_ns);
}

namespace {

// The mouse's actions come as keys that are never let go.
bool is_mouse(std::string_view place) {
    return place == "Click" || place == "DoubleClick" || place == "WheelUp" || place == "WheelDown";
}

// A modifier held alone is no key press of its own: it closes no help.
bool is_modifier(std::string_view place) {
    return place.starts_with("Shift") || place.starts_with("Control") || place.starts_with("Alt") ||
           place.starts_with("Meta") || place == "CapsLock";
}

}  // namespace

bool LivePresenter::take_key(const KeyPress& key, bool down, bool repeat, KeyHost host, std::int64_t now_ns) {
    const auto taken = std::find(taken_keys_.begin(), taken_keys_.end(), key.place);
    const bool was_taken = taken != taken_keys_.end();
    // A key let go, and a key held down, go where its press went.
    if (!down) {
        if (was_taken) taken_keys_.erase(taken);
        return was_taken;
    }
    const std::optional<Control> given = control_for_key(key, host);
    if (repeat) {
        if (was_taken && given && !help_ && repeats_when_held(*given)) control(*given, now_ns);
        return was_taken;
    }
    const bool closes_help = help_ && !is_modifier(key.place) && given != Control::screenshot;
    if (!closes_help && !given) return false;
    if (!is_mouse(key.place) && !key.place.empty() && !was_taken) taken_keys_.push_back(key.place);
    control(closes_help ? Control::help : *given, now_ns);
    return true;
}

void LivePresenter::say(std::string text, std::int64_t now_ns) {
    said_ = std::move(text);
    said_until_ns_ = now_ns + DisplayNs;
    update_display(now_ns);
}

void LivePresenter::update_display(std::int64_t now_ns) {
    DisplayState display;
    if (shown_refresh_) {
        const std::optional<std::uint32_t> end = playback() != nullptr ? playback()->known_end() : std::nullopt;
        display.total = end ? *end + 1 : show::ShowRefreshes;
        display.refresh = *shown_refresh_;
        display.lines = display_lines(*shown_refresh_, speed_, paused_, display.total);
        if (now_ns < said_until_ns_) display.said = said_;
        display.shown = paused_ || display_on_ || !display.said.empty() || now_ns < display_until_ns_;
    }
    display.help = help_;
    if (display == display_) return;
    display_ = std::move(display);
    display_changed(display_);
}

PlayStats LivePresenter::play_stats(std::int64_t now_ns) const {
    PlayStats s;
    s.shown = shown_count_;
    s.late = clock_.late();
    s.lost = clock_.lost();
    s.intervals = summarise_intervals(clock_.intervals_ns());
    s.paused_ns = paused_total_ns_ + (paused_ ? now_ns - paused_at_ns_ : 0);
    s.first_refresh = first_refresh_;
    s.first_shown_at_ns = first_shown_at_ns_;
    s.seeks = seeks_;
    s.steps = steps_;
    return s;
}

}  // namespace echocube::player
