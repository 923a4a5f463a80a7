// A headless PC with the show started as the timeline starts it: the arena taken,
// the shaded sheets built and the display in mode 13h. Fixtures of the show's
// stages derive from it and call the stages they test.
#pragma once

#include <cstdint>
#include <memory>

#include "history/frames.hpp"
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

// A FrameCursor at slot (or clip frame) `index` with `offset`, the window's areas not
// known.
inline history::FrameCursor at_slot(std::uint16_t index, std::uint32_t offset) {
    history::FrameCursor frames;
    frames.frame_index = index;
    frames.frame_offset = offset;
    return frames;
}

}  // namespace echocube::testing
