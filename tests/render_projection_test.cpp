// Rotation and projection of the cube's corners: the turns' rounding, angle
// reduction and the projected corners of known poses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "render/render.hpp"
#include "render_support.hpp"

namespace echocube::render {
namespace {

using test_support::pose_of;

struct TurnCase {
    std::uint16_t ax, ay, az;
    Point3 in, out;
};

TEST(RenderRotation, TurnsRoundEveryProductDown) {
    const TurnCase cases[] = {
        // Quarter turns about each axis alone.
        {256, 0, 0, {0, 2048, 0}, {0, 0, 2032}},
        {0, 256, 0, {2048, 0, 0}, {0, 0, -2040}},
        {0, 0, 256, {2048, 0, 0}, {0, 2032, 0}},
        // Angle 0 still shrinks each coordinate through two turns, rounding down:
        // 2048 -> 2040 -> 2032, but -2048 -> -2040 -> -2033.
        {0, 0, 0, {2048, 2048, 2048}, {2032, 2032, 2032}},
        {0, 0, 0, {-2048, -2048, -2048}, {-2033, -2033, -2033}},
        {0, 0, 0, {0, 0, 0}, {0, 0, 0}},
        {0, 0, 0, {-1, -1, -1}, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        const Point3 got = rotate_point(pose_of(c.ax, c.ay, c.az), c.in.x, c.in.y, c.in.z);
        EXPECT_EQ(got.x, c.out.x) << c.ax << "," << c.ay << "," << c.az << " x";
        EXPECT_EQ(got.y, c.out.y) << c.ax << "," << c.ay << "," << c.az << " y";
        EXPECT_EQ(got.z, c.out.z) << c.ax << "," << c.ay << "," << c.az << " z";
    }
}

TEST(RenderRotation, ExtremeCoordinatesKeepFullProducts) {
    // The extremes of the 16-bit range: 32,767 -> 32,639 -> 32,511 and
    // -32,768 -> -32,640 -> -32,513, with 32-bit products throughout.
    const Point3 got = rotate_point(pose_of(0, 0, 0), 32767, -32768, 32767);
    EXPECT_EQ(got.x, 32511);
    EXPECT_EQ(got.y, -32513);
    EXPECT_EQ(got.z, 32511);
}

TEST(RenderProjection, ReducesAnglesAndStoresThemBack) {
    CubePose reduced = pose_of(6, 0, 1023, 27900);
    CubePose raw = pose_of(1030, 1024, 1023 + 3 * 1024, 27900);
    ScreenVertices expected, got;
    project_cube(reduced, expected, WindowCentreX, WindowCentreY);
    project_cube(raw, got, WindowCentreX, WindowCentreY);
    EXPECT_EQ(raw.angle_x, 6);
    EXPECT_EQ(raw.angle_y, 0);
    EXPECT_EQ(raw.angle_z, 1023);
    EXPECT_EQ(raw.camera_distance, 27900);
    EXPECT_EQ(got.screen_x, expected.screen_x);
    EXPECT_EQ(got.screen_y, expected.screen_y);
}

struct PoseCase {
    const char* name;
    std::uint16_t ax, ay, az;
    std::int16_t distance;
    std::int16_t centre_x, centre_y;
    std::array<std::int16_t, 8> xs, ys;
};

TEST(RenderProjection, KnownPoses) {
    const PoseCase cases[] = {
        {"window, angles 0, distance 27900",
         0,
         0,
         0,
         27900,
         WindowCentreX,
         WindowCentreY,
         {129, 63, 63, 129, 134, 58, 58, 134},
         {43, 43, 89, 89, 40, 40, 92, 92}},
        {"window, angles 0, distance 22204",
         0,
         0,
         0,
         22204,
         WindowCentreX,
         WindowCentreY,
         {137, 55, 55, 137, 145, 47, 47, 145},
         {38, 38, 94, 94, 32, 32, 100, 100}},
        {"clip's first frame",
         12,
         521,
         6,
         27900,
         ClipCentreX,
         ClipCentreY,
         {26, 102, 99, 22, 34, 100, 98, 31},
         {16, 18, 70, 68, 24, 25, 70, 69}},
    };
    for (const auto& c : cases) {
        CubePose pose = pose_of(c.ax, c.ay, c.az, c.distance);
        ScreenVertices vertices;
        project_cube(pose, vertices, c.centre_x, c.centre_y);
        EXPECT_EQ(vertices.screen_x, c.xs) << c.name;
        EXPECT_EQ(vertices.screen_y, c.ys) << c.name;
    }
}

TEST(RenderProjection, EyeInsideTheCubeDoesNotDivideByZero) {
    // No pose of the show puts the eye at a corner's depth; if one did, the depth of 0
    // is taken as -1 rather than dividing by zero. At angles 0 the near corners turn to
    // z = 2032, so a distance of 2032 gives them depth 0.
    CubePose pose = pose_of(0, 0, 0, 2032);
    ScreenVertices vertices;
    project_cube(pose, vertices, WindowCentreX, WindowCentreY);
    // Corner 4 turns to (-2033, 2032, 2032): x = -2033 * 492 / -1 + 96, cut to 16 bits.
    EXPECT_EQ(vertices.screen_x[4], static_cast<std::int16_t>(2033 * 492 + 96));
    EXPECT_EQ(vertices.screen_y[4], static_cast<std::int16_t>(-2032 * 341 + 66));
}

}  // namespace
}  // namespace echocube::render
