#include "host/web/page_host.hpp"

#include <emscripten.h>

#include <algorithm>

#include "machine/pc.hpp"
#include "os/stop.hpp"
#include "player/player.hpp"
#include "show/schedule.hpp"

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

PageHost::PageHost() : pacing_(nanoseconds(emscripten_get_now())) {}

void PageHost::video_mode_changed(machine::Pc&, std::uint8_t mode) {
    if (mode == machine::GraphicsMode) {
        pacing_.begin();
    } else {
        // The show's last refreshes, taken since the last turn, reach the page too.
        present();
    }
}

// The show runs between turns without ever being late for a retrace: none begins
// while it is busy.
bool PageHost::retrace_began(machine::Pc&) { return false; }

void PageHost::await_retrace(machine::Pc& pc) {
    for (;;) {
        // The player makes the seek asked for, from this wait.
        if (take_commands()) return;
        if (!paused_ && pacing_.due()) break;
        present();
        next_turn();
    }
    take_refresh(pc);
}

void PageHost::landed(machine::Pc& pc, std::uint32_t refresh) {
    latest_ = drawn_ == 0 ? 1 : 0;
    kept_[static_cast<std::size_t>(latest_)].keep(pc.refresh());
    fresh_ = true;
    refreshes_ = refresh + std::uint64_t{1};
    // The clock starts again at the next frame, from the refresh landed on.
    pacing_.begin();
    present();
    tell_display(true);
}

void PageHost::hold_end(machine::Pc&) {
    // Paused on the last refresh, the show stays there until a seek or the viewer
    // goes on.
    while (paused_ && !take_commands()) {
        present();
        next_turn();
    }
}

bool PageHost::take_commands() {
    for (page::Command command = page::next_command(); command.kind != page::Command::Kind::none;
         command = page::next_command()) {
        if (command.kind == page::Command::Kind::seek) {
            if (player() != nullptr) player()->request_seek(command.value);
        } else if (command.value < player::ControlNames.size()) {
            control(static_cast<player::Control>(command.value));
        }
    }
    return player() != nullptr && player()->seek_requested();
}

void PageHost::control(player::Control control) {
    // Quitting leaves the show on the page's end screen, as closing the window does.
    if (control == player::Control::quit) throw os::ShowStopped(machine::exit_status(machine::ExitCode::done));
    if (control == player::Control::slower || control == player::Control::faster) {
        const std::size_t speed = control == player::Control::slower ? (speed_ > 0 ? speed_ - 1 : 0)
                                                                     : std::min(speed_ + 1, player::Speeds.size() - 1);
        if (speed != speed_) {
            speed_ = speed;
            pacing_.set_speed(player::Speeds[speed_].num, player::Speeds[speed_].den);
        }
        tell_display(true);
        return;
    }
    // Seeks given one after another before the first is made add up.
    if (player() == nullptr || !shown_refresh_) return;
    const std::optional<std::uint32_t> target =
        player::seek_target(control, player()->requested_seek().value_or(*shown_refresh_));
    if (target) player()->request_seek(*target);
}

void PageHost::tell_display(bool moved) {
    if (!shown_refresh_) return;
    const std::optional<std::uint32_t> end = player() != nullptr ? player()->known_end() : std::nullopt;
    const std::array<std::string, 2> lines =
        player::display_lines(*shown_refresh_, speed_, paused_, end ? *end + 1 : show::ShowRefreshes);
    if (!moved && lines == displayed_ && paused_ == displayed_paused_) return;
    displayed_ = lines;
    displayed_paused_ = paused_;
    page::display(lines[0], lines[1], moved);
}

void PageHost::next_turn() {
    const std::int64_t frame_ns = nanoseconds(page::wait_for_frame());
    const bool paused = page::paused();
    // A pause shorter than a frame holds nothing back, but stops the clock all the same.
    pacing_.frame(frame_ns, page::held() || (paused_ && !paused));
    paused_ = paused;
    tell_display(false);
}

void PageHost::take_refresh(machine::Pc& pc) {
    // Never over the refresh drawn last: the next one is compared with it.
    latest_ = drawn_ == 0 ? 1 : 0;
    kept_[static_cast<std::size_t>(latest_)].keep(pc.refresh());
    fresh_ = true;
    ++refreshes_;
    pacing_.take();
    // The player hands the next key waiting to the port, after this refresh.
    if (const int key = page::next_key(); key >= 0) queue_key(static_cast<std::uint8_t>(key));
    taken(pc, false);
}

void PageHost::present() {
    if (latest_ < 0) return;
    const page::Surface surface = page::surface();
    const bool new_surface = drawn_ < 0 || surface != drawn_surface_;
    if (!fresh_ && !new_surface) return;
    fresh_ = false;
    shown_refresh_ = static_cast<std::uint32_t>(refreshes_ - 1);
    page::shown(refreshes_ - 1);
    tell_display(false);
    const machine::Refresh refresh = kept_[static_cast<std::size_t>(latest_)].view();
    if (new_surface) {
        changes_.all();
    } else {
        changes_.find(refresh, kept_[static_cast<std::size_t>(drawn_)].view());
        // The picture on the page already is this refresh: nothing to draw.
        if (changes_.none()) return;
    }
    if (surface.drawing == page::Drawing::webgl) {
        int row_begin = machine::ScreenHeight;
        int row_end = 0;
        for (const picture::ScreenArea& area : changes_.areas()) {
            row_begin = std::min(row_begin, area.row_begin);
            row_end = std::max(row_end, area.row_end);
        }
        page::present_indices(refresh.screen, std::min(row_begin, row_end), row_end, refresh.colours,
                              changes_.recoloured());
    } else {
        draw_pixels(refresh, surface, new_surface);
    }
    drawn_ = latest_;
    drawn_surface_ = surface;
}

void PageHost::draw_pixels(const machine::Refresh& refresh, const page::Surface& surface, bool everything) {
    if (everything) {
        scaler_.configure(surface.width, surface.height, false);
        pixels_.assign(static_cast<std::size_t>(surface.width) * static_cast<std::size_t>(surface.height), 0);
    }
    if (changes_.recoloured()) {
        std::transform(refresh.colours.begin(), refresh.colours.end(), canvas_colours_.begin(), canvas_bytes);
    }
    const std::span<const picture::PictureRect> areas =
        scaler_.draw(refresh.screen, canvas_colours_, changes_, pixels_.data(), surface.width * 4, everything);
    page::present_pixels(pixels_.data(), surface.width, surface.height, areas);
}

void PageHost::console_write(std::string_view text) { page::console_write(text); }

}  // namespace echocube::host
