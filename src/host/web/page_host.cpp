#include "host/web/page_host.hpp"

#include <emscripten.h>

#include <algorithm>

#include "host/web/page.hpp"
#include "machine/pc.hpp"

namespace echocube::host {

namespace {

// How late the page may fall before its clock starts again: 7 refreshes, a tenth of
// a second; a display at 30 Hz or more never needs more than 3 refreshes a turn.
constexpr std::int64_t MaxCatchUpRefreshes = 7;

// The page's clock (performance.now) in nanoseconds.
std::int64_t page_now_ns() { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }

// 0xFFRRGGBB, the DAC's ready colour, as the bytes R, G, B, 255 that the page's
// ImageData takes (a little-endian word 0xFFBBGGRR).
constexpr std::uint32_t rgba_bytes(std::uint32_t colour) {
    return (colour & 0xFF00FF00) | ((colour >> 16) & 0xFF) | ((colour & 0xFF) << 16);
}
static_assert(rgba_bytes(0xFF123456) == 0xFF563412);

}  // namespace

PageHost::PageHost() {
    turn_ns_ = page_now_ns();
    schedule_.start(turn_ns_);
}

void PageHost::video_mode_changed(machine::Pc&, std::uint8_t mode) {
    if (mode == machine::GraphicsMode) {
        schedule_.start(page_now_ns());
    } else {
        // The show's last refreshes, taken since the last turn, reach the page too.
        present();
    }
}

// The show runs between turns without ever being late for a retrace: none begins
// while it is busy.
bool PageHost::retrace_began(machine::Pc&) { return false; }

void PageHost::await_retrace(machine::Pc& pc) {
    while (paused_ || !schedule_.due(turn_ns_)) {
        present();
        page::wait_for_frame();
        begin_turn();
    }
    take_refresh(pc);
}

void PageHost::begin_turn() {
    const std::int64_t now_ns = page_now_ns();
    const bool paused = page::paused();
    const std::int64_t late_ns = now_ns - schedule_.next_deadline_ns();
    // After a pause or a stall the next retrace begins now, and the clock goes on from it.
    if ((paused_ && !paused) || late_ns > retrace_deadline_ns(MaxCatchUpRefreshes)) {
        schedule_.start(now_ns - retrace_deadline_ns(1));
    }
    paused_ = paused;
    turn_ns_ = now_ns;
}

void PageHost::take_refresh(machine::Pc& pc) {
    latest_.keep(pc.refresh());
    fresh_ = true;
    ++refreshes_;
    // Exactly the next retrace: every wait of the show is one refresh.
    schedule_.advance_past(schedule_.next_deadline_ns());
    if (const int key = page::next_key(); key >= 0) pc.key_event(static_cast<std::uint8_t>(key));
}

void PageHost::present() {
    if (!fresh_) return;
    const machine::Refresh refresh = latest_.view();
    machine::DacColours rgba_colours;
    std::transform(refresh.colours.begin(), refresh.colours.end(), rgba_colours.begin(), rgba_bytes);
    std::transform(refresh.screen.begin(), refresh.screen.end(), rgba_.begin(),
                   [&rgba_colours](std::uint8_t index) { return rgba_colours[index]; });
    page::present(rgba_.data(), refresh.colours[0], refreshes_ - 1);
    fresh_ = false;
}

void PageHost::console_write(std::string_view text) { page::console_write(text); }

}  // namespace echocube::host
