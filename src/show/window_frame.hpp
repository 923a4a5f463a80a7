// A frame of the window phases, and the show's clock while they run: the frame is
// built in its FrameRing slot while the previous one is still shown, then the show
// waits for the retrace, and right after it the presenter puts the new frame into
// the CubeWindow. That wait is the one retrace wait of every window frame.
#pragma once

#include "history/frame_ring.hpp"
#include "history/frames.hpp"

namespace echocube::platform {
class Display;
class FlatArena;
struct Platform;
}  // namespace echocube::platform

namespace echocube::show {

// How a built frame reaches the CubeWindow: history::present_window shows the slot
// just drawn, history::present_mosaic the time-delay mosaic. Both advance
// frame_index.
using Presenter = void (*)(history::FrameCursor& frames, platform::FlatArena& arena, platform::Display& display);

// Phases 1 to 5: the unlit cube over the saved backdrop, shown as drawn.
void window_frame_on_backdrop(platform::Platform& platform, history::CubeFrame& cube,
                              history::WindowSaveView window_save);

// Phases 6 to 8: the light-shaded cube on colour 0, shown by `present`.
void window_frame_lit(platform::Platform& platform, history::CubeFrame& cube, Presenter present);

}  // namespace echocube::show
