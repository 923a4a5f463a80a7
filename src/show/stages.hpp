// The show's stages, in the order the timeline runs them.
#pragma once

namespace echocube::platform {
struct Platform;
}

namespace echocube::show {

struct ShowState;

// Draws the 128 frames of the intro clip into the arena (no frame is shown), then
// trims frames 0 to 62 so that the clip slides in through the screen's right edge.
void render_intro_clip(platform::Platform& platform, ShowState& state);
void wipe_clip(platform::Platform& platform, ShowState& state);

// The title picture and logo, the fade, the wobble, the waving logo, the clip and
// the brightening to white.
void title_scene(platform::Platform& platform, ShowState& state);

// The tiled backdrop with the cube window, window phases 1 to 5.
void backdrop_phases(platform::Platform& platform, ShowState& state);

// The lit cube, the time-delay mosaic and the swinging mosaic: phases 6 to 8.
void lit_phases(platform::Platform& platform, ShowState& state);

// The show's shutdown: the arena released and the display back in text mode, each
// only if the show had taken it. The timeline ends with it, and the host runs it
// when it stops the show from outside (a window closed, a signal).
void shutdown(platform::Platform& platform);

// The program's entry and its only thread of control: start-up, the four stages,
// shutdown. Ends the program (exit code 0, or 1 from a failed start-up check).
[[noreturn]] void show_timeline(platform::Platform& platform, ShowState& state);

}  // namespace echocube::show
