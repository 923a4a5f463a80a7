// The page's clock: which refreshes each of its turns takes. A turn is one animation
// frame of the browser, at the frame's time; it takes every retrace whose deadline on
// the presenter's retrace clock (player/retrace_clock.hpp, at the chosen speed) has
// passed by then, each at its own deadline (RetracePacing::take_on_time), and the page
// shows the last one taken.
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

#include "player/controls.hpp"
#include "player/retrace_clock.hpp"

namespace echocube::host {

// The page's turns over the presenter's retrace clock: when it starts again.
class PagePacing {
public:
    // How late the page may fall before its clock starts again: 7 refreshes, a tenth
    // of a second; a display at 30 Hz or more never needs more than 3 a turn.
    static constexpr std::int64_t MaxCatchUpRefreshes = 7;

    // The show set its mode, a seek landed, or the speed changed: the clock starts
    // again at the next frame.
    void begin() { start_pending_ = true; }

    // A turn begins at an animation frame at `frame_ns`; `held` if the page held the
    // show back before it. Starts `clock` again at `speed` from this frame if it must.
    void frame(player::RetracePacing& clock, player::Speed speed, std::int64_t frame_ns, bool held) {
        const std::int64_t late_ns = frame_ns - clock.schedule().next_deadline_ns();
        if (start_pending_ || held ||
            late_ns > player::retrace_deadline_ns(MaxCatchUpRefreshes) * speed.den / speed.num) {
            const std::int64_t period_ns = player::retrace_deadline_ns(1) * speed.den / speed.num;
            clock.start(frame_ns - period_ns - period_ns / 2, speed.num, speed.den);
            start_pending_ = false;
        }
    }

private:
    bool start_pending_ = false;
};

}  // namespace echocube::host
