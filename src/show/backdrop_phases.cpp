// Window phases 1 to 5: the textured cube over the tiled backdrop. It approaches,
// turns, speeds up, slows down, and retreats while the backdrop colours fade.
// Per frame: the angle increments are added, the frame is drawn and presented,
// then the phase changes the distance and the palette. No phase polls Esc.
#include <cstdint>

#include "history/frame_ring.hpp"
#include "platform/palette.hpp"
#include "platform/platform.hpp"
#include "show/backdrop.hpp"
#include "show/schedule.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"
#include "show/window_frame.hpp"

namespace echocube::show {

namespace {

constexpr std::int16_t StartDistance = 27900;
constexpr std::int16_t ApproachStep = 29;
constexpr std::int16_t RetreatStep = 28;

constexpr render::AngleStep ApproachTurn{4, 3, 2};
constexpr render::AngleStep Turn{2, 3, 4};
constexpr render::AngleStep SpeedStart{3, 4, 2};
constexpr render::AngleStep RetreatTurn{4, 3, 2};

// The speed schedule's step counter gains 12 a frame: the increments change at each
// carry past 255, twelve times in 256 frames. The fade's gains 64: every 4th frame.
constexpr std::uint8_t SpeedCounterGain = 12;
constexpr std::uint8_t FadeCounterGain = 64;

void change_distance(render::CubePose& pose, std::int16_t change) {
    pose.camera_distance = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(pose.camera_distance) + static_cast<std::uint16_t>(change)));
}

void shift_speed(render::AngleStep& speed, std::uint16_t change) {
    speed.x = static_cast<std::uint16_t>(speed.x + change);
    speed.y = static_cast<std::uint16_t>(speed.y + change);
    speed.z = static_cast<std::uint16_t>(speed.z + change);
}

// The 8-bit step counter's addition; true when it carries past 255.
bool step_carries(std::uint8_t& counter, std::uint8_t gain) {
    const unsigned sum = static_cast<unsigned>(counter) + gain;
    counter = static_cast<std::uint8_t>(sum);
    return sum > 0xFF;
}

class BackdropPhases {
public:
    BackdropPhases(platform::Platform& platform, ShowState& state)
        : platform_(platform), state_(state), cube_{state.frames, state.pose,  state.vertices,
                                                    state.quad,   state.edges, state.textures} {}

    void run() {
        state_.frames.frame_index = 0;
        // The slots hold the clip's frames, and the window the title's last frame.
        history::begin_window_frames(state_.frames, false);
        tile_backdrop(state_.back_buffer);
        cut_cube_window(state_.back_buffer, platform_.display, state_.window_save_storage);
        platform::load_backdrop_colours(platform_.display, state_.palette);
        state_.pose.camera_distance = StartDistance;

        // 1. Approach.
        for (std::uint16_t frame = 1; frame <= ApproachFrames; ++frame) {
            this->frame(ApproachTurn);
            change_distance(state_.pose, static_cast<std::int16_t>(-ApproachStep));
        }
        // 2. Turn.
        for (std::uint16_t frame = 1; frame <= TurnFrames; ++frame) this->frame(Turn);
        // 3. Speed-up and 4. slow-down: the increments carry over from one to the other.
        render::AngleStep speed = SpeedStart;
        speed_phase(speed, 1);
        speed_phase(speed, static_cast<std::uint16_t>(-1));
        // 5. Retreat and fade.
        std::uint8_t fade_counter = 0;
        for (std::uint16_t frame = 1; frame <= RetreatFrames; ++frame) {
            this->frame(RetreatTurn);
            change_distance(state_.pose, RetreatStep);
            if (step_carries(fade_counter, FadeCounterGain)) {
                platform::fade_backdrop_colours(platform_.display, state_.palette);
            }
        }
    }

private:
    void frame(render::AngleStep step) {
        render::turn(state_.pose, step);
        window_frame_on_backdrop(platform_, cube_, window_save(state_.window_save_storage));
    }

    void speed_phase(render::AngleStep& speed, std::uint16_t change) {
        std::uint8_t step_counter = 0;
        for (std::uint16_t frame = 1; frame <= SpeedFrames; ++frame) {
            this->frame(speed);
            if (step_carries(step_counter, SpeedCounterGain)) shift_speed(speed, change);
        }
    }

    platform::Platform& platform_;
    ShowState& state_;
    history::CubeFrame cube_;
};

}  // namespace

void backdrop_phases(platform::Platform& platform, ShowState& state) { BackdropPhases(platform, state).run(); }

}  // namespace echocube::show
