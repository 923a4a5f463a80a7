// A headless PC with the show started as the timeline starts it: the arena taken,
// the shaded sheets built and the display in mode 13h. Fixtures of the show's
// stages derive from it and call the stages they test.
#pragma once

#include <memory>

#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "show/show_state.hpp"

namespace echocube::testing {

struct StartedShow {
    explicit StartedShow(player::KeyScript keys = {})
        : host(nullptr, keys), pc(machine::Profile{}, host), platform(pc), state(std::make_unique<show::ShowState>()) {
        state->arena_base = platform.arena.arena_call(platform::ArenaInit, platform::ShowArenaKb);
        render::build_shaded_sheets(state->textures);
        platform.display.set_video_mode(platform::GraphicsMode);
    }

    host::HeadlessHost host;
    machine::Pc pc;
    platform::Platform platform;
    std::unique_ptr<show::ShowState> state;
};

}  // namespace echocube::testing
