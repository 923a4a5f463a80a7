/*
 * Both entry points finish building the frame before one shared helper waits and presents, so
 * drawing takes none of the time right after the retrace; they differ in the builder, and only the
 * lit one lets its caller choose the presenter.
 */
#include "show/window_frame.hpp"

#include "platform/platform.hpp"

namespace echocube::show {

namespace {

void present_after_retrace(platform::Platform& platform, history::CubeFrame& cube, Presenter present) {
    platform.display.wait_retrace();
    present(cube.frames, platform.arena, platform.display);
}

}  // namespace

void window_frame_on_backdrop(platform::Platform& platform, history::CubeFrame& cube,
                              history::WindowSaveView window_save) {
    history::build_backdrop_frame(platform.arena, cube, window_save);
    present_after_retrace(platform, cube, history::present_window);
}

void window_frame_lit(platform::Platform& platform, history::CubeFrame& cube, Presenter present) {
    history::build_lit_frame(platform.arena, cube);
    present_after_retrace(platform, cube, present);
}

}  // namespace echocube::show
