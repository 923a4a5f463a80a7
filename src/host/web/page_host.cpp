#include "host/web/page_host.hpp"

#include <emscripten.h>

#include <algorithm>

#include "machine/pc.hpp"
#include "os/stop.hpp"

namespace echocube::host {

namespace {

std::int64_t nanoseconds(double ms) { return static_cast<std::int64_t>(ms * 1e6); }

// 0xFFRRGGBB, the DAC's ready colour, as the bytes R, G, B, 255 of a 2D canvas's
// pixels (a little-endian word 0xFFBBGGRR).
constexpr std::uint32_t canvas_bytes(std::uint32_t colour) {
    return (colour & 0xFF00FF00) | ((colour >> 16) & 0xFF) | ((colour & 0xFF) << 16);
}
static_assert(canvas_bytes(0xFF123456) == 0xFF563412);

}  // namespace

PageHost::PageHost() : LivePresenter(Pace::turns), frame_ns_(nanoseconds(emscripten_get_now())) {
    restart_clock(frame_ns_);
}

void PageHost::video_mode_changed(machine::Pc&, std::uint8_t mode) {
    if (mode == machine::GraphicsMode) {
        restart_clock(frame_ns_);
    } else if (latest_unshown()) {
        // The show's last refreshes, taken since the last turn, reach the page too.
        present_latest(frame_ns_);
    }
}

void PageHost::restart_clock(std::int64_t now_ns) {
    // Nothing is due before the next frame, which starts the clock.
    LivePresenter::restart_clock(now_ns);
    pacing_.begin();
}

void PageHost::poll() {
    for (page::Command command = page::next_command(); command.kind != page::Command::Kind::none;
         command = page::next_command()) {
        if (command.kind == page::Command::Kind::seek) {
            seek_to(command.value);
        } else if (command.kind == page::Command::Kind::clip) {
            if (clip_maker_) clip_maker_(command.value, command.last);
            // The clip took its time: the show's clock goes on from the next frame.
            restart_clock(frame_ns_);
        } else if (command.value < player::ControlNames.size()) {
            control(static_cast<player::Control>(command.value), frame_ns_);
        }
    }
    // The player hands the keys waiting to the port, one after each refresh taken.
    for (int key = page::next_key(); key >= 0; key = page::next_key()) queue_key(static_cast<std::uint8_t>(key));
}

void PageHost::wait(std::optional<std::int64_t>) {
    // The turn ends: the latest refresh taken is drawn, or, on a surface of a new size,
    // the one on show again.
    if (latest_unshown()) present_latest(frame_ns_);
    else if (drawn_surface_ && page::surface() != *drawn_surface_) draw_on_page(kept_on_show().view(), {});
    next_turn();
}

void PageHost::next_turn() {
    frame_ns_ = nanoseconds(page::wait_for_frame());
    // The page pauses and resumes the show itself; a resume starts the clock again.
    set_paused(page::paused(), frame_ns_);
    pacing_.frame(clock(), player::Speeds[speed()], frame_ns_, page::held());
}

void PageHost::draw(const machine::Refresh& refresh, const picture::RefreshChanges& changes) {
    if (const std::optional<std::uint32_t> shown = refresh_on_show()) page::shown(*shown);
    draw_on_page(refresh, changes);
}

void PageHost::display_changed(const player::DisplayState& display) {
    page::display(display.lines[0], display.lines[1], display.shown, display.help, display.refresh, display.total);
}

void PageHost::quit() { throw os::ShowStopped(machine::exit_status(machine::ExitCode::done)); }

void PageHost::draw_on_page(const machine::Refresh& refresh, const picture::RefreshChanges& changes) {
    static const picture::RefreshChanges whole;  // as made: everything
    const page::Surface surface = page::surface();
    const bool new_surface = !drawn_surface_ || surface != *drawn_surface_;
    const picture::RefreshChanges& drawn = new_surface ? whole : changes;
    // The picture on the page already is this refresh: nothing to draw.
    if (drawn.none()) return;
    if (surface.drawing == page::Drawing::webgl) {
        int row_begin = machine::ScreenHeight;
        int row_end = 0;
        for (const picture::ScreenArea& area : drawn.areas()) {
            row_begin = std::min(row_begin, area.row_begin);
            row_end = std::max(row_end, area.row_end);
        }
        page::present_indices(refresh.screen, std::min(row_begin, row_end), row_end, refresh.colours,
                              drawn.recoloured());
    } else {
        draw_pixels(refresh, drawn, surface, new_surface);
    }
    drawn_surface_ = surface;
}

void PageHost::draw_pixels(const machine::Refresh& refresh, const picture::RefreshChanges& changes,
                           const page::Surface& surface, bool everything) {
    if (everything) {
        scaler_.configure(surface.width, surface.height, surface.integer);
        pixels_.assign(static_cast<std::size_t>(surface.width) * static_cast<std::size_t>(surface.height), 0);
    }
    if (changes.recoloured()) {
        std::transform(refresh.colours.begin(), refresh.colours.end(), canvas_colours_.begin(), canvas_bytes);
    }
    const std::span<const picture::PictureRect> areas =
        scaler_.draw(refresh.screen, canvas_colours_, changes, pixels_.data(), surface.width * 4, everything);
    page::present_pixels(pixels_.data(), surface.width, surface.height, areas);
}

void PageHost::console_write(std::string_view text) { page::console_write(text); }

}  // namespace echocube::host
