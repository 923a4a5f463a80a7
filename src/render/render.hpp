// The cube renderer: rotation and perspective projection, back-face culling with
// light levels, the quad edge scanner, the textured span filler and the shading
// tables. It draws into a byte pointer with a row width and a row count and knows
// nothing of the machine; its one palette load goes through the DAC protocol.
#pragma once

#include <cstdint>

#include "render/types.hpp"

namespace echocube::platform {
class Display;
}

namespace echocube::render {

struct Point3 {
    std::int16_t x, y, z;
};

// Turns a point about x, then y, then z by the pose's angles (already 0..1023).
Point3 rotate_point(const CubePose& pose, std::int16_t x, std::int16_t y, std::int16_t z);

// Reduces the pose's angles modulo 1024 (stored back), turns and projects the eight
// CubeModel corners into `vertices`, with the cube's centre at (centre_x, centre_y).
void project_cube(CubePose& pose, ScreenVertices& vertices, std::int16_t centre_x, std::int16_t centre_y);

// One face of the FaceTable: its corner vertices in Quad corner order, and the
// TextureSheet texture it shows when lit.
struct Face {
    std::uint8_t corner[4];
    std::uint8_t lit_texture;
};
extern const Face FaceTable[6];

// The face's 16-bit cross product of corners 0, 1, 2; negative means drawn.
std::int16_t facing_value(const ScreenVertices& vertices, const Face& face);

// The light level 0..7 of a drawn face, from its facing value (which is negative).
unsigned light_level(std::int16_t facing);

// Draws the visible faces with the BigTexture into `target`.
void draw_faces_unlit(const ScreenVertices& vertices, Quad& quad, EdgeTables& edges, const TextureBlock& textures,
                      FrameTarget target);

// Draws the visible faces of a window frame with their lit textures, each from the
// sheet that its light level selects.
void draw_faces_lit(const ScreenVertices& vertices, Quad& quad, EdgeTables& edges, const TextureBlock& textures,
                    FrameTarget target);

// Walks the quad's edges into `edges` and fills each covered row of `target`.
void scan_quad(const Quad& quad, EdgeTables& edges, const TextureBlock& textures, FrameTarget target);

// Fills columns xl..xr-1 of `row` with texels from the 65,536-byte window at
// `texture_origin` (texel (u, v) at 256 * v + u), the coordinates running from
// left_uv toward right_uv (u low byte, v high byte).
void fill_span(std::int16_t xl, std::int16_t xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
               const std::uint8_t* texture_origin);

// Copies the TextureSheet and the BigTexture into their places in the block.
void load_texture_block(TextureBlock& textures);

// Fills sheet positions 1..8 from the TextureSheet at position 0.
void build_shaded_sheets(TextureBlock& textures);

// Loads the ShadeRamp into DAC entries 0..223 through the DAC write protocol.
void load_shade_ramp(platform::Display& display);

}  // namespace echocube::render
