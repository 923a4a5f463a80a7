// Window phases 6 to 8: the cube with its four small textures, each visible face
// shaded by its angle to the viewer, on a plain background. Phase 6 shows each
// frame as drawn, phases 7 and 8 the time-delay mosaic; in phase 8 the camera
// distance swings in and out and Esc, polled after every frame, ends the stage.
#include <cstdint>

#include "assets/tables.hpp"
#include "history/frame_ring.hpp"
#include "history/mosaic.hpp"
#include "platform/palette.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "show/schedule.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"
#include "show/window_frame.hpp"

namespace echocube::show {

namespace {

// Phase 8: distance = 22200 + 16 * sine(distance_phase + half a turn), 16-bit.
constexpr std::uint16_t SwingCentre = 22200;
constexpr std::uint16_t SwingPhaseStep = 12;
constexpr std::uint16_t HalfTurn = 512;

// The angles gain 4, 3 and 2 before every frame of phases 6 to 8.
constexpr render::AngleStep LitTurn{4, 3, 2};

std::int16_t swing_distance(std::uint16_t distance_phase) {
    const auto index = static_cast<std::size_t>(static_cast<std::uint16_t>(distance_phase + HalfTurn) & 1023u);
    const auto swing = static_cast<std::uint16_t>(static_cast<std::uint16_t>(assets::SineTable[index]) * 16u);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(SwingCentre + swing));
}

}  // namespace

void lit_phases(platform::Platform& platform, ShowState& state) {
    history::CubeFrame cube{state.frames, state.pose, state.vertices, state.quad, state.edges, state.textures};

    // The narrow texture coordinates (1, 1) (64, 1) (64, 64) (1, 64).
    state.quad.tex_u[1] = 64;
    state.quad.tex_u[2] = 64;
    state.quad.tex_v[2] = 64;
    state.quad.tex_v[3] = 64;
    platform.display.fill_screen(0);
    render::load_shade_ramp(platform.display);
    platform.display.write_dac(0, platform::BackgroundColour);  // what phase 5 faded toward

    // 6. Lit.
    for (std::uint16_t frame = 1; frame <= LitFrames; ++frame) {
        render::turn(state.pose, LitTurn);
        window_frame_lit(platform, cube, history::present_window);
    }
    // 7. Mosaic.
    for (std::uint16_t frame = 1; frame <= MosaicFrames; ++frame) {
        render::turn(state.pose, LitTurn);
        window_frame_lit(platform, cube, history::present_mosaic);
    }
    // 8. Swinging mosaic, until its end or Esc.
    std::uint16_t distance_phase = 0;
    for (std::uint16_t frame = 1; frame <= SwingFrames; ++frame) {
        distance_phase = static_cast<std::uint16_t>(distance_phase + SwingPhaseStep);
        state.pose.camera_distance = swing_distance(distance_phase);
        render::turn(state.pose, LitTurn);
        window_frame_lit(platform, cube, history::present_mosaic);
        if (platform.display.esc_pressed()) return;
    }
}

}  // namespace echocube::show
