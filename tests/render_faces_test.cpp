// Face culling, light levels and the faces' textures: facing values of known poses,
// the level cycle and its boundaries, and that the drawers hand the right faces, in
// order, with the right texture selection, to the scanner.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "render/render.hpp"
#include "render_support.hpp"

namespace echocube::render {
namespace {

using test_support::GuardedFrame;

ScreenVertices project(std::uint16_t ax, std::uint16_t ay, std::uint16_t az, std::int16_t distance, std::int16_t cx,
                       std::int16_t cy) {
    CubePose pose = test_support::pose_of(ax, ay, az, distance);
    ScreenVertices vertices;
    project_cube(pose, vertices, cx, cy);
    return vertices;
}

struct FacingCase {
    const char* name;
    std::uint16_t ax, ay, az;
    std::int16_t distance, cx, cy;
    std::array<std::int16_t, 6> facing;
};

TEST(RenderFaces, FacingValuesOfKnownPoses) {
    const FacingCase cases[] = {
        {"angles 0 at 27900", 0, 0, 0, 27900, WindowCentreX, WindowCentreY, {228, 198, 260, 260, 3036, -3952}},
        {"angles 0 at 22204", 0, 0, 0, 22204, WindowCentreX, WindowCentreY, {588, 492, 544, 544, 4592, -6664}},
        {"clip's first frame", 12, 521, 6, 27900, ClipCentreX, ClipCentreY, {520, -59, 76, 408, -3958, 2973}},
    };
    for (const auto& c : cases) {
        const ScreenVertices vertices = project(c.ax, c.ay, c.az, c.distance, c.cx, c.cy);
        for (std::size_t f = 0; f < 6; ++f) {
            EXPECT_EQ(facing_value(vertices, FaceTable[f]), c.facing[f]) << c.name << " face " << f + 1;
        }
    }
}

TEST(RenderFaces, FacingValueWrapsInSixteenBits) {
    // Corners 0, 1, 2 at (0, 0), (0, 300), (300, 0): the true cross product is
    // 300 * 300 = 90,000, which wraps to 90,000 - 65,536 = 24,464. Corner 3 is ignored.
    ScreenVertices vertices;
    vertices.screen_x = {0, 0, 300, 12345, 0, 0, 0, 0};
    vertices.screen_y = {0, 300, 0, -999, 0, 0, 0, 0};
    const Face face{{0, 1, 2, 3}, 0};
    EXPECT_EQ(facing_value(vertices, face), 24464);
    // Clockwise on the frame (x right, y down) is negative.
    vertices.screen_x = {10, 20, 20, 10, 0, 0, 0, 0};
    vertices.screen_y = {5, 5, 15, 15, 0, 0, 0, 0};
    EXPECT_EQ(facing_value(vertices, face), -100);
    // Three corners on one line: edge-on, zero.
    vertices.screen_x = {10, 20, 30, 0, 0, 0, 0, 0};
    vertices.screen_y = {10, 20, 30, 0, 0, 0, 0, 0};
    EXPECT_EQ(facing_value(vertices, face), 0);
}

TEST(RenderFaces, LightLevelCycle) {
    struct Case {
        int n;
        unsigned level;
    };
    const Case cases[] = {
        {1, 1},     {1030, 1},  {1031, 2},  {2395, 2},  {2396, 3},  {3761, 3},  {3762, 4},  {3952, 4},
        {5126, 4},  {5127, 5},  {6491, 5},  {6492, 6},  {6664, 6},  {7857, 6},  {7858, 7},  {9222, 7},
        {9223, 0},  {10587, 0}, {10588, 1}, {11953, 1}, {11954, 2}, {13319, 3}, {14684, 4}, {16050, 5},
        {17415, 6}, {18780, 7}, {20145, 7}, {20146, 0}, {21511, 1}, {32767, 1}, {32768, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(light_level(static_cast<std::int16_t>(-c.n)), c.level) << "n = " << c.n;
    }
}

// The FaceTable as the cube's faces are numbered: corners in Quad order, lit texture.
struct ExpectedFace {
    std::array<int, 4> corner;
    std::uint32_t lit_texture;
};
constexpr ExpectedFace ExpectedFaces[6] = {
    {{0, 4, 5, 1}, 0}, {{7, 3, 2, 6}, 1}, {{1, 5, 6, 2}, 2}, {{3, 7, 4, 0}, 2}, {{0, 1, 2, 3}, 3}, {{5, 4, 7, 6}, 3},
};

// What the drawers must amount to: the drawn faces scanned one by one, in table
// order, with the given origin for each.
template <typename Origin>
std::vector<std::uint8_t> scanned_by_hand(const ScreenVertices& vertices, const Quad& coords, const TextureBlock& block,
                                          int width, int height, Origin origin) {
    GuardedFrame frame(width, height);
    EdgeTables edges;
    for (std::size_t f = 0; f < 6; ++f) {
        const std::int16_t facing = facing_value(vertices, FaceTable[f]);
        if (facing >= 0) continue;
        Quad quad = coords;
        for (std::size_t k = 0; k < 4; ++k) {
            quad.corner_x[k] = vertices.screen_x[ExpectedFaces[f].corner[k]];
            quad.corner_y[k] = vertices.screen_y[ExpectedFaces[f].corner[k]];
        }
        quad.texture_origin = origin(f, facing);
        scan_quad(quad, edges, block, frame.target());
    }
    return frame.frame();
}

// Every byte tells which sheet and which of its four textures it belongs to.
std::unique_ptr<TextureBlock> marked_block() {
    return test_support::block_of([](std::size_t i) {
        return static_cast<std::uint8_t>(1 + (i / TextureBlock::SheetBytes) * 4 + (i % 256) / 64);
    });
}

TEST(RenderFaces, LitFacesTakeTheirLevelsSheetAndTexture) {
    const auto block = marked_block();
    struct Pose {
        std::uint16_t ax, ay, az;
        std::int16_t distance;
    };
    const Pose poses[] = {
        {0, 0, 0, 27900},   {0, 0, 0, 22204},   {0, 256, 0, 22204},     {0, 512, 0, 22204},    {0, 768, 0, 22204},
        {256, 0, 0, 22204}, {768, 0, 0, 22204}, {100, 200, 300, 20000}, {900, 600, 30, 18120}, {40, 90, 700, 25000},
    };
    for (const auto& p : poses) {
        const ScreenVertices vertices = project(p.ax, p.ay, p.az, p.distance, WindowCentreX, WindowCentreY);
        const Quad coords;  // the narrow set (1,1) (64,1) (64,64) (1,64)
        Quad quad = coords;
        EdgeTables edges;
        GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
        draw_faces_lit(vertices, quad, edges, *block, frame.target());
        ASSERT_TRUE(frame.guards_intact());
        const auto expected = scanned_by_hand(
            vertices, coords, *block, WindowFrameWidth, WindowFrameHeight, [](std::size_t f, std::int16_t facing) {
                const unsigned level = light_level(facing);
                const unsigned position = level == 0 ? 0 : level + 1;
                return TextureBlock::sheet_offset(position) + 64 * ExpectedFaces[f].lit_texture;
            });
        EXPECT_EQ(frame.frame(), expected) << p.ax << "," << p.ay << "," << p.az << " at " << p.distance;
        EXPECT_EQ(quad.tex_u, coords.tex_u);
        EXPECT_EQ(quad.tex_v, coords.tex_v);
    }
}

TEST(RenderFaces, LitFaceOfTheFrontPoseIsLevelFourTextureThree) {
    // Angles 0 at 27,900: only face 6 is drawn, F = -3,952, level 4: sheet position 5.
    const auto block = marked_block();
    const ScreenVertices vertices = project(0, 0, 0, 27900, WindowCentreX, WindowCentreY);
    Quad quad;
    EdgeTables edges;
    GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
    draw_faces_lit(vertices, quad, edges, *block, frame.target());
    EXPECT_EQ(quad.texture_origin, TextureBlock::sheet_offset(5) + 192);
    int drawn = 0;
    for (std::uint8_t byte : frame.frame()) {
        if (byte == 0) continue;
        ++drawn;
        EXPECT_EQ(byte, 1 + 5 * 4 + 3);
    }
    // Face 6 spans corners (58, 40) to (134, 92): 76 x 52 pixels.
    EXPECT_EQ(drawn, 76 * 52);
}

TEST(RenderFaces, UnlitFacesUseTheBigTexture) {
    // The clip's first frame draws faces 2 and 5, both from the BigTexture.
    const auto block = marked_block();
    const ScreenVertices vertices = project(12, 521, 6, 27900, ClipCentreX, ClipCentreY);
    Quad coords;
    coords.tex_u = {1, 255, 255, 1};
    coords.tex_v = {1, 1, 255, 255};
    Quad quad = coords;
    EdgeTables edges;
    GuardedFrame frame(ClipFrameWidth, ClipFrameHeight);
    draw_faces_unlit(vertices, quad, edges, *block, frame.target());
    ASSERT_TRUE(frame.guards_intact());
    EXPECT_EQ(quad.texture_origin, TextureBlock::BigTextureOffset);
    std::vector<std::size_t> drawn_faces;
    const auto expected =
        scanned_by_hand(vertices, coords, *block, ClipFrameWidth, ClipFrameHeight, [&](std::size_t f, std::int16_t) {
            drawn_faces.push_back(f + 1);
            return static_cast<std::uint32_t>(TextureBlock::BigTextureOffset);
        });
    EXPECT_EQ(drawn_faces, (std::vector<std::size_t>{2, 5}));
    EXPECT_EQ(frame.frame(), expected);
    for (std::uint8_t byte : frame.frame()) {
        if (byte != 0) {
            EXPECT_GE(byte, 1 + 9 * 4) << "not from the BigTexture";
        }
    }
}

}  // namespace
}  // namespace echocube::render
