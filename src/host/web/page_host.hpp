// The page's host: plays the show on the web page's canvas in real time, as the
// presenter of a player (player/player.hpp), which takes it to any refresh.
//
// Time: the show keeps the VGA's clock, 70.086 refreshes a second, whatever the
// display's own rate. The page runs in turns, one per animation frame of the browser
// (host/web/page_pacing.hpp says which refreshes each takes): in each turn the show
// runs through every retrace due by the frame's time, then its retrace wait yields to
// the browser (ASYNCIFY) and the latest refresh is drawn. The show itself never sees
// the turns: each of its waits is one refresh, as on the virtual clock, so the page
// shows the very refreshes of the native build, only paced by the wall clock. While
// paused or hidden the page runs no frames at all.
// Keys: the page queues set-1 codes; one reaches the keyboard port at each retrace,
// after that refresh is taken. The player's controls come as the page's commands
// (page::next_command), read at every turn: a seek or a step is asked of the player,
// which makes it at the show's next retrace wait and lands it here; the speed runs the
// clock slower or faster. What the on-screen display says goes to the page with each
// refresh drawn.
// Picture: the refresh drawn last and the latest are kept in turns; when a turn ends
// the latest is drawn only if it differs from the one drawn last. With WebGL the page
// is handed the Screen's indices and the DAC's colours and scales them on the GPU;
// with a 2D canvas the picture is scaled here, as the window's is, and only the parts
// that changed are drawn and handed on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/web/page.hpp"
#include "host/web/page_pacing.hpp"
#include "machine/bus.hpp"
#include "machine/host.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "picture/picture.hpp"
#include "picture/refresh_changes.hpp"
#include "player/controls.hpp"
#include "player/presenter.hpp"

namespace echocube::host {

class PageHost final : public player::Presenter {
public:
    PageHost();

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void console_write(std::string_view text) override;
    void landed(machine::Pc& pc, std::uint32_t refresh) override;
    void hold_end(machine::Pc& pc) override;

private:
    // The page's commands since the last turn; true if a seek is now asked for.
    bool take_commands();
    void control(player::Control control);
    void tell_display(bool moved);
    void take_refresh(machine::Pc& pc);
    void present();
    void draw_pixels(const machine::Refresh& refresh, const page::Surface& surface, bool everything);
    void next_turn();

    PagePacing pacing_;
    bool paused_ = false;
    std::uint64_t refreshes_ = 0;
    // The number of the refresh the page shows, the clock's speed (an index into
    // Speeds), and what the on-screen display was last told.
    std::optional<std::uint32_t> shown_refresh_;
    std::size_t speed_ = player::NormalSpeed;
    std::array<std::string, 2> displayed_;
    bool displayed_paused_ = false;
    // Two refreshes in turns: the one drawn last (drawn_, -1 before the first) and
    // the latest taken (latest_), which is kept in the other one.
    std::array<machine::KeptRefresh, 2> kept_;
    int drawn_ = -1;
    int latest_ = -1;
    // The latest refresh has not been looked at since it was taken.
    bool fresh_ = false;
    picture::RefreshChanges changes_;
    // The surface drawn on last: a new size (or way of drawing) draws everything.
    page::Surface drawn_surface_;
    // The 2D canvas: its picture, scaled here, in the canvas's pixel order (R, G, B,
    // A bytes), and the DAC's colours in that order.
    picture::PictureScaler scaler_;
    std::vector<std::uint32_t> pixels_;
    machine::DacColours canvas_colours_{};
};

}  // namespace echocube::host
