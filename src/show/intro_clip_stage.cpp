// The show's first stage: the intro clip drawn into the arena while the Screen is
// still black, then trimmed for its entry through the right edge.
#include "history/intro_clip.hpp"
#include "platform/platform.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"

namespace echocube::show {

void render_intro_clip(platform::Platform& platform, ShowState& state) {
    history::CubeFrame cube{state.frames, state.pose, state.vertices, state.quad, state.edges, state.textures};
    history::pre_render_clip(platform.arena, cube);
}

void wipe_clip(platform::Platform& platform, ShowState& /*state*/) { history::wipe_clip(platform.arena); }

}  // namespace echocube::show
