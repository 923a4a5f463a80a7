// Back-face culling, light levels and the choice of each face's texture.
#include <cstddef>
#include <cstdint>

#include "render/render.hpp"

namespace echocube::render {

// Corners in Quad order (top-left, top-right, bottom-right, bottom-left of the
// texture) and the TextureSheet texture shown when lit.
const Face FaceTable[6] = {
    {{0, 4, 5, 1}, 0},  // y = 2048
    {{7, 3, 2, 6}, 1},  // y = -2048
    {{1, 5, 6, 2}, 2},  // x = 2048
    {{3, 7, 4, 0}, 2},  // x = -2048
    {{0, 1, 2, 3}, 3},  // z = -2048
    {{5, 4, 7, 6}, 3},  // z = 2048
};

std::int16_t facing_value(const ScreenVertices& vertices, const Face& face) {
    // Differences and products are 16-bit: each product keeps its low 16 bits and
    // the result is their difference modulo 65,536, read as signed.
    auto diff = [](std::int16_t a, std::int16_t b) { return static_cast<std::uint16_t>(a - b); };
    auto product = [](std::uint16_t a, std::uint16_t b) {
        return static_cast<std::uint16_t>(std::uint32_t{a} * std::uint32_t{b});
    };
    const auto& xs = vertices.screen_x;
    const auto& ys = vertices.screen_y;
    const unsigned c0 = face.corner[0], c1 = face.corner[1], c2 = face.corner[2];
    const std::uint16_t dx2 = diff(xs[c2], xs[c0]);
    const std::uint16_t dy1 = diff(ys[c1], ys[c0]);
    const std::uint16_t dx1 = diff(xs[c1], xs[c0]);
    const std::uint16_t dy2 = diff(ys[c2], ys[c0]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(product(dx2, dy1) - product(dx1, dy2)));
}

unsigned light_level(std::int16_t facing) {
    // n = -F as an unsigned 16-bit value; 3 (n + 1700) wraps at 65,536.
    const auto n = static_cast<std::uint16_t>(-facing);
    const auto scaled = static_cast<std::uint16_t>(3u * (n + 1700u));
    return (scaled / 4096u) & 7u;
}

namespace {

void set_corners(Quad& quad, const ScreenVertices& vertices, const Face& face) {
    for (std::size_t k = 0; k < 4; ++k) {
        quad.corner_x[k] = vertices.screen_x[face.corner[k]];
        quad.corner_y[k] = vertices.screen_y[face.corner[k]];
    }
}

// Level 0 takes the unshaded TextureSheet; level L takes sheet position L + 1.
std::uint32_t lit_sheet_position(unsigned level) { return level == 0 ? 0 : level + 1; }

}  // namespace

void draw_faces_unlit(const ScreenVertices& vertices, Quad& quad, EdgeTables& edges, const TextureBlock& textures,
                      FrameTarget target) {
    quad.texture_origin = static_cast<std::uint32_t>(TextureBlock::BigTextureOffset);
    for (const Face& face : FaceTable) {
        if (facing_value(vertices, face) >= 0) continue;
        set_corners(quad, vertices, face);
        scan_quad(quad, edges, textures, target);
    }
}

void draw_faces_lit(const ScreenVertices& vertices, Quad& quad, EdgeTables& edges, const TextureBlock& textures,
                    FrameTarget target) {
    for (const Face& face : FaceTable) {
        const std::int16_t facing = facing_value(vertices, face);
        if (facing >= 0) continue;
        const unsigned level = light_level(facing);
        quad.texture_origin = TextureBlock::sheet_offset(lit_sheet_position(level)) + 64u * face.lit_texture;
        set_corners(quad, vertices, face);
        scan_quad(quad, edges, textures, target);
    }
}

}  // namespace echocube::render
