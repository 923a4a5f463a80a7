// The page's clock: which refreshes each of its turns takes. A turn is one animation
// frame of the browser, at the frame's time; it takes every retrace whose deadline on
// the VGA's clock (player/retrace_clock.hpp) has passed by then, and the page shows the
// last one taken.
//
// The clock starts at a frame, with the first retrace due at once and every later one
// half a refresh from the frames of a display at the VGA's rate: such a display (or
// one at a whole multiple of its rate) draws every refresh, and timing jitter of up
// to half a refresh changes nothing. Any other display draws the refresh that began
// last before each frame: at 60 Hz a frame shows one or two refreshes on from the
// last, at 120 or 144 Hz each refresh stays for one to three frames. The clock starts
// again from a frame after the page held the show back (paused, hidden) and after a
// stall of more than a tenth of a second: the show is late, never hurried. At
// another speed (the player's slow motion and fast play) every refresh lasts
// den/num times as long, and the clock starts again at the next frame.
#pragma once

#include <cstdint>

#include "player/retrace_clock.hpp"

namespace echocube::host {

class PagePacing {
public:
    // How late the page may fall before its clock starts again: 7 refreshes, a tenth
    // of a second; a display at 30 Hz or more never needs more than 3 a turn.
    static constexpr std::int64_t MaxCatchUpRefreshes = 7;

    explicit PagePacing(std::int64_t now_ns) : frame_ns_(now_ns) { schedule_.start(now_ns); }

    // The show set its mode, or a seek landed: nothing is due before the next frame,
    // which starts the clock.
    void begin() {
        schedule_.start(frame_ns_, num_, den_);
        start_pending_ = true;
    }

    // The clock runs at num/den of the VGA's speed from the next frame.
    void set_speed(std::int64_t num, std::int64_t den) {
        num_ = num;
        den_ = den;
        begin();
    }

    // A turn begins at an animation frame at `frame_ns`; `held` if the page held the
    // show back before it.
    void frame(std::int64_t frame_ns, bool held) {
        const std::int64_t late_ns = frame_ns - schedule_.next_deadline_ns();
        if (start_pending_ || held || late_ns > player::retrace_deadline_ns(MaxCatchUpRefreshes) * den_ / num_) {
            const std::int64_t period_ns = player::retrace_deadline_ns(1) * den_ / num_;
            schedule_.start(frame_ns - period_ns - period_ns / 2, num_, den_);
            start_pending_ = false;
        }
        frame_ns_ = frame_ns;
    }

    // Whether the next retrace is due in this turn.
    bool due() const { return schedule_.due(frame_ns_); }
    // The next retrace was taken: every wait of the show is one refresh.
    void take() { schedule_.advance_past(schedule_.next_deadline_ns()); }

private:
    player::RetraceSchedule schedule_;
    std::int64_t frame_ns_;
    bool start_pending_ = false;
    std::int64_t num_ = 1;
    std::int64_t den_ = 1;
};

}  // namespace echocube::host
