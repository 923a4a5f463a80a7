// Rotation and perspective projection of the cube's corners.
//
// Sines come from SineTable (scale 255); every product with a sine is a full 32-bit
// value and every sum of two products is shifted right by 8 with sign, then cut to
// 16 bits. The projection divides 32-bit products by the 16-bit depth, truncating
// toward zero, and adds the centre in 16 bits.
#include <cstddef>
#include <cstdint>

#include "assets/tables.hpp"
#include "render/render.hpp"

namespace echocube::render {

namespace {

constexpr unsigned AngleMask = 1023;

std::int32_t sine(unsigned angle) { return assets::SineTable[angle & AngleMask]; }
std::int32_t cosine(unsigned angle) { return assets::SineTable[(angle & AngleMask) + 256]; }

// (a * p + b * q) >> 8, its low 16 bits.
std::int16_t turn(std::int32_t a, std::int16_t p, std::int32_t b, std::int16_t q) {
    return static_cast<std::int16_t>((a * p + b * q) >> 8);
}

}  // namespace

Point3 rotate_point(const CubePose& pose, std::int16_t x, std::int16_t y, std::int16_t z) {
    // The angles are masked once more so that an unreduced pose reads inside the table;
    // for reduced angles the mask changes nothing.
    const std::int32_t sx = sine(pose.angle_x), cx = cosine(pose.angle_x);
    const std::int32_t sy = sine(pose.angle_y), cy = cosine(pose.angle_y);
    const std::int32_t sz = sine(pose.angle_z), cz = cosine(pose.angle_z);

    const std::int16_t y1 = turn(cx, y, -sx, z);
    const std::int16_t z1 = turn(sx, y, cx, z);
    const std::int16_t x2 = turn(cy, x, sy, z1);
    const std::int16_t z2 = turn(cy, z1, -sy, x);
    const std::int16_t x3 = turn(cz, x2, -sz, y1);
    const std::int16_t y3 = turn(sz, x2, cz, y1);
    return {x3, y3, z2};
}

void project_cube(CubePose& pose, ScreenVertices& vertices, std::int16_t centre_x, std::int16_t centre_y) {
    pose.angle_x = static_cast<std::uint16_t>(pose.angle_x & AngleMask);
    pose.angle_y = static_cast<std::uint16_t>(pose.angle_y & AngleMask);
    pose.angle_z = static_cast<std::uint16_t>(pose.angle_z & AngleMask);

    for (std::size_t i = 0; i < assets::CubeModel.size(); ++i) {
        const auto& corner = assets::CubeModel[i];
        const Point3 turned = rotate_point(pose, corner.x, corner.y, corner.z);
        std::int32_t depth = static_cast<std::int16_t>(turned.z - pose.camera_distance);
        // The eye must lie beyond the cube (depth negative, at least 54 in size); a
        // depth of 0, which no pose of the show comes near, would be a division by
        // zero and is taken as -1, the nearest depth in front of the eye.
        if (depth == 0) depth = -1;
        const auto qx = static_cast<std::int16_t>((std::int32_t{turned.x} * 492) / depth);
        const auto qy = static_cast<std::int16_t>((std::int32_t{turned.y} * 341) / depth);
        vertices.screen_x[i] = static_cast<std::int16_t>(qx + centre_x);
        vertices.screen_y[i] = static_cast<std::int16_t>(qy + centre_y);
    }
}

}  // namespace echocube::render
