/*
 * Runs the show as one straight sequence over a shared Platform and ShowState, each stage
 * returning before the next begins.
 */
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"

namespace echocube::show {

void show_timeline(platform::Platform& platform, ShowState& state) {
    // Start-up. A failed check ends the program inside arena_init, before any mode set.
    state.arena_base = platform.arena.arena_call(platform::ArenaInit, platform::ShowArenaKb);
    render::build_shaded_sheets(state.textures);
    platform.display.set_video_mode(platform::GraphicsMode);

    render_intro_clip(platform, state);
    // Trims frames that the call before has just drawn, so the two cannot swap.
    wipe_clip(platform, state);
    title_scene(platform, state);
    backdrop_phases(platform, state);
    // Esc in the last phase only returns early from here, so shutdown still follows.
    lit_phases(platform, state);

    shutdown(platform);
    platform.end_program(machine::ExitCode::done);
}

void shutdown(platform::Platform& platform) {
    if (platform.arena.held()) platform.arena.arena_call(platform::ArenaShutdown, platform::ShowArenaKb);
    if (platform.display.video_mode() != platform::TextMode) platform.display.set_video_mode(platform::TextMode);
}

}  // namespace echocube::show
