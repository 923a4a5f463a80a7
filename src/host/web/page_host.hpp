// The page's host: plays the show on the web page's canvas in real time, as the
// presenter of a player (player/player.hpp), which takes it to any refresh. What it
// shares with the window (the kept refreshes, pause, speed, seeks and steps, the
// retrace clock, the on-screen display's words and timing) is
// player::LivePresenter's, in turns.
//
// Time: the show keeps the VGA's clock, 70.086 refreshes a second, whatever the
// display's own rate. The page runs in turns, one per animation frame of the browser
// (host/web/page_pacing.hpp says when the clock starts again): in each turn the show
// runs through every retrace due by the frame's time, then its retrace wait yields to
// the browser (ASYNCIFY) and the latest refresh is drawn. The show itself never sees
// the turns: each of its waits is one refresh, as on the virtual clock, so the page
// shows the very refreshes of the native build, only paced by the wall clock. While
// paused or hidden the page runs no frames at all.
//
// What is the page's own: its calls (host/web/page.hpp), read at every turn: the
// keys for the simulated keyboard, which go to the player; the player's controls and
// the timeline's seeks, which go to the presenter; whether the viewer paused the show
// (the page pauses and resumes it itself). And its picture: with WebGL the page is
// handed the Screen's indices and the DAC's colours and scales them on the GPU; with
// a 2D canvas the picture is scaled here, as the window's is, and only the parts that
// changed are drawn and handed on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "host/web/page.hpp"
#include "host/web/page_pacing.hpp"
#include "machine/bus.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "picture/picture.hpp"
#include "picture/refresh_changes.hpp"
#include "player/live_presenter.hpp"

namespace echocube::host {

class PageHost final : public player::LivePresenter {
public:
    PageHost();

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    void console_write(std::string_view text) override;

    // Makes the clip of refreshes [first, last] the page asks for (a GIF, in turns of
    // its own), while the show waits.
    using ClipMaker = std::function<void(std::uint32_t first, std::uint32_t last)>;
    void set_clip_maker(ClipMaker maker) { clip_maker_ = std::move(maker); }

    // The refresh on show as kept (the page saves it as a picture), or null before
    // the first; valid until the next turn.
    const machine::KeptRefresh* picture_on_show() const { return refresh_on_show() ? &kept_on_show() : nullptr; }

private:
    // player::LivePresenter's hooks.
    void poll() override;
    std::int64_t now_ns() const override { return frame_ns_; }
    void wait(std::optional<std::int64_t> until_ns) override;
    void draw(const machine::Refresh& refresh, const picture::RefreshChanges& changes) override;
    void display_changed(const player::DisplayState& display) override;
    void restart_clock(std::int64_t now_ns) override;
    // Quitting leaves the show on the page's end screen, as closing the window ends
    // it; fullscreen and pictures are the page's script's to make, within the key's own
    // event, as a browser allows them.
    void quit() override;
    void toggle_fullscreen() override {}
    void save_picture() override {}

    // Waits for the browser's next animation frame: the next turn.
    void next_turn();
    // Draws `refresh` on the page: everything on a new surface, else what `changes`
    // says differs from the picture drawn last.
    void draw_on_page(const machine::Refresh& refresh, const picture::RefreshChanges& changes);
    void draw_pixels(const machine::Refresh& refresh, const picture::RefreshChanges& changes,
                     const page::Surface& surface, bool everything);

    ClipMaker clip_maker_;
    PagePacing pacing_;
    // The time of the turn's animation frame, on the page's clock.
    std::int64_t frame_ns_;
    // The surface drawn on last (none before the first picture): a new size (or way
    // of drawing) draws everything.
    std::optional<page::Surface> drawn_surface_;
    // The 2D canvas: its picture, scaled here, in the canvas's pixel order (R, G, B,
    // A bytes), and the DAC's colours in that order.
    picture::PictureScaler scaler_;
    std::vector<std::uint32_t> pixels_;
    machine::DacColours canvas_colours_{};
};

}  // namespace echocube::host
