// The per-frame turn of the cube that the window phases drive: increments added to
// the pose's angles in 16 bits, left unreduced until the next projection.
#pragma once

#include <cstdint>

#include "render/types.hpp"

namespace echocube::show {

struct AngleStep {
    std::uint16_t x, y, z;
};

inline void turn(render::CubePose& pose, AngleStep step) {
    pose.angle_x = static_cast<std::uint16_t>(pose.angle_x + step.x);
    pose.angle_y = static_cast<std::uint16_t>(pose.angle_y + step.y);
    pose.angle_z = static_cast<std::uint16_t>(pose.angle_z + step.z);
}

}  // namespace echocube::show
