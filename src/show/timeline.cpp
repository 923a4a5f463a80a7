#include "platform/platform.hpp"
#include "render/render.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"

namespace echocube::show {

void show_timeline(platform::Platform& platform, ShowState& state) {
    // Start-up. A failed check ends the program inside arena_init, before any mode set.
    state.arena_base = platform.arena.arena_call(0, platform::ShowArenaKb);
    render::build_shaded_sheets(state.textures);
    platform.display.set_video_mode(0x13);

    render_intro_clip(platform, state);
    wipe_clip(platform, state);
    title_scene(platform, state);
    backdrop_phases(platform, state);
    lit_phases(platform, state);

    platform.arena.arena_call(1, platform::ShowArenaKb);
    platform.display.set_video_mode(0x03);
    platform.end_program(0);
}

}  // namespace echocube::show
