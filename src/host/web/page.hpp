// The page's side, as the web build's C++ sees it: each function calls into the
// object that index.html hands to the module as `page`.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/bus.hpp"
#include "machine/vga.hpp"
#include "picture/picture.hpp"

namespace echocube::host::page {

// Yields to the browser until its next animation frame and returns that frame's time
// in milliseconds on the page's clock (performance.now). While the show is paused or
// the page hidden, the page runs no animation frames at all: it waits for the viewer
// to go on (or for the page to be shown again) first.
double wait_for_frame();
// Whether the page held the show back (paused, hidden) before the frame that
// wait_for_frame last returned: the show's clock starts again from that frame.
bool held();
// Yields to the browser for as short a time as it allows, so that the page stays
// responsive during a long computation.
void yield();

// Whether the viewer has paused the show (P).
bool paused();
// The next key event the viewer made, as a set-1 byte, or -1 if there is none.
int next_key();

// The viewer's next command for the player, if any: a control of
// player/controls.hpp (the keys; the page pauses before a step itself), or a refresh
// to go to (the timeline, a chapter's button, the address).
struct Command {
    enum class Kind { none, control, seek, clip };
    Kind kind = Kind::none;
    std::uint32_t value = 0;  // the player::Control, the refresh, or a clip's first refresh
    std::uint32_t last = 0;   // a clip's last refresh
};
Command next_command();

// What the on-screen display says now (player/controls.hpp: display_lines), whether
// it shows (player/live_presenter.hpp says when), whether the help shows, and where
// its timeline is: refresh `refresh` of a show `total` refreshes long.
void display(std::string_view first, std::string_view second, bool shown, bool help, std::uint32_t refresh,
             std::uint32_t total);

// How the page draws: with WebGL (it takes the Screen's indices and the DAC's
// colours and scales them itself) or with a 2D canvas (it takes the picture scaled
// to its canvas, in the canvas's pixels); the canvas's size in device pixels;
// whether the picture is in whole pixels (the window's --integer) or sharp; and a
// number the page changes whenever the picture must be handed over whole again (a
// new size, a lost WebGL context restored).
enum class Drawing { webgl, canvas };
struct Surface {
    Drawing drawing = Drawing::canvas;
    int width = 1;
    int height = 1;
    bool integer = false;
    int generation = 0;
    friend bool operator==(const Surface&, const Surface&) = default;
};
Surface surface();

// The refresh on the page is now number `refresh` (counted from 0): drawn, or the
// same picture as the one drawn last. (After a seek back the numbers go down.)
void shown(std::uint64_t refresh);
// WebGL: draws the Screen's indices, of which rows [row_begin, row_end) differ from
// those drawn last, and the DAC's colours (0xFFRRGGBB), which the page takes again
// only if `recoloured`.
void present_indices(machine::ScreenView screen, int row_begin, int row_end,
                     std::span<const std::uint32_t, machine::DacEntries> colours, bool recoloured);
// The 2D canvas: draws `pixels`, the whole canvas (R, G, B, A bytes, width x height),
// of which only `areas` changed.
void present_pixels(const std::uint32_t* pixels, int width, int height, std::span<const picture::PictureRect> areas);

// The picture of refresh `refresh` for the page to save: its Screen's indices and its
// DAC's 768 levels (6-bit), valid during the call.
void picture(std::uint32_t refresh, machine::ScreenView screen,
             std::span<const std::uint8_t, machine::DacBytes> levels);

// A clip being made (page's "save this chapter as GIF"): `done` of its `total`
// refreshes recorded so far; then the GIF's bytes (valid during the call), or why
// there is none.
void clip_progress(std::uint32_t done, std::uint32_t total);
void clip_done(std::span<const std::uint8_t> gif);
void clip_failed(std::string_view message);

// Text that the program printed (CR LF line ends), and messages of the page's host.
void console_write(std::string_view text);
void failure(std::string_view message);

// The deterministic run: progress (refreshes computed; whether the page's clock
// stood still while they were, as it does under a virtual time budget) and its
// result line.
void progress(std::uint32_t refreshes, bool clock_stood_still);
void digest(std::string_view line);

}  // namespace echocube::host::page
