// The quad edge scanner.
//
// Every edge is walked downward from its upper corner: an edge that runs down the
// frame (corner A above B) is a right edge, one that runs up is a left edge and is
// walked from B. Per row the walk stores x (16.16, rounded down) and u, v (8.8,
// integer parts) in the side's EdgeTables, then each covered row is filled from its
// left entry to its right entry. Rows and spans are half-open.
//
// Corners outside the frame: rows outside 0..255 are never stored and rows outside
// 0..H-1 (or past 255) never drawn; spans are clipped to columns 0..W-1, the clipped pixels
// advancing the texture coordinates as if drawn. Edge differences are taken exactly
// (in 32 bits), which for corners whose differences fit in 16 bits is the same as
// 16-bit arithmetic and for any others keeps the walk geometrically sound.
#include <cstddef>
#include <cstdint>

#include "render/render.hpp"
#include "render/span.hpp"

#ifdef ECHOCUBE_RUNTIME_SPAN_KERNEL
// A build whose runtime supplies the span filler's inner loop by hand (span.hpp) may
// supply the loop over the rows with it: rows top to bottom - 1 of `pixels`, each
// filled from the EdgeTables as fill_span_clipped(left_x, right_x, left_uv, right_uv,
// its first byte, texture, 0, width) fills it. The DOS build's is src/dos/span_kernel.cpp.
extern "C" void echocube_fill_rows(const echocube::render::EdgeTables* edges, int top, int bottom, std::uint8_t* pixels,
                                   int width, const std::uint8_t* texture);
#endif

namespace echocube::render {

namespace {

constexpr int EdgeRows = 256;
constexpr int NarrowX = 8191;

constexpr int min_of(int a, int b) { return a < b ? a : b; }
constexpr int max_of(int a, int b) { return a > b ? a : b; }

struct Corner {
    int x, y, u, v;
};

Corner corner(const Quad& quad, std::size_t k) {
    return {quad.corner_x[k], quad.corner_y[k], quad.tex_u[k], quad.tex_v[k]};
}

// An 8.8 step from a difference of 8-bit values over dy rows: the 16.16 quotient,
// truncated toward zero, with its 8 lowest fraction bits dropped (rounding toward
// minus infinity), kept modulo 65,536 as the accumulators are.
std::uint16_t coordinate_step(int difference, int dy) {
    const std::int32_t step = (difference * 65536) / dy;
    return static_cast<std::uint16_t>(step >> 8);
}

// The walk in the integer type X: 64 bits for any corners, 32 where every corner's x
// lies within +-8,191 (then no product or sum of the walk exceeds 2^30, and the 32-bit
// walk stores exactly the 64-bit one's values, in a third of the 386's instructions).
template <typename X>
void walk_edge(const Corner& a, const Corner& b, EdgeTables& edges) {
    int dx = b.x - a.x, dy = b.y - a.y, du = b.u - a.u, dv = b.v - a.v;

    if (dy == 0) {
        // A horizontal edge stores its two ends as the row's span, whatever its
        // direction, and no texture coordinates.
        if (a.y >= 0 && a.y < EdgeRows) {
            edges.left_x[a.y] = static_cast<std::int16_t>(a.x);
            edges.right_x[a.y] = static_cast<std::int16_t>(b.x);
        }
        return;
    }

    const bool left_side = dy < 0;
    Corner start = a;
    if (left_side) {
        dx = -dx, dy = -dy, du = -du, dv = -dv;
        start = b;
    }
    auto& x_table = left_side ? edges.left_x : edges.right_x;
    auto& uv_table = left_side ? edges.left_uv : edges.right_uv;

    // x: 16.16. The quotient is truncated toward zero, then raised by one unit of the
    // last place when not negative, so a vertical edge steps by 1/65,536 per row.
    X x_step = (X{dx} * 65536) / dy;
    if (x_step >= 0) ++x_step;
    const std::uint16_t u_step = coordinate_step(du, dy);
    const std::uint16_t v_step = coordinate_step(dv, dy);

    // The walk covers rows start.y .. start.y + dy; only rows 0..255 are stored, so the
    // walk begins at the first of those and ends after the last.
    const int first = max_of(0, -start.y);
    const int last = min_of(dy, EdgeRows - 1 - start.y);
    if (first > last) return;

    const auto skipped = static_cast<std::uint32_t>(first);
    X x = X{start.x} * 65536 + first * x_step;
    auto u = static_cast<std::uint16_t>((static_cast<std::uint32_t>(start.u) << 8) + skipped * u_step);
    auto v = static_cast<std::uint16_t>((static_cast<std::uint32_t>(start.v) << 8) + skipped * v_step);
    for (int row = start.y + first; row <= start.y + last; ++row) {
        x_table[row] = static_cast<std::int16_t>(x >> 16);
        uv_table[row] = static_cast<std::uint16_t>((u >> 8) | (v & 0xFF00u));
        x += x_step;
        u = static_cast<std::uint16_t>(u + u_step);
        v = static_cast<std::uint16_t>(v + v_step);
    }
}

}  // namespace

void scan_quad(const Quad& quad, EdgeTables& edges, const TextureBlock& textures, FrameTarget target) {
    if (target.pixels == nullptr || target.width <= 0 || target.height <= 0) return;
    // A texture window must lie whole inside the block; no selection of the show
    // comes near the limit, and any other is refused.
    if (quad.texture_origin > TextureBlock::Bytes - 65536) return;

    const Corner corners[4] = {corner(quad, 0), corner(quad, 1), corner(quad, 2), corner(quad, 3)};
    bool narrow = true;
    for (const Corner& c : corners) narrow &= c.x >= -NarrowX && c.x <= NarrowX;
    if (narrow) {
        for (std::size_t k = 0; k < 4; ++k) walk_edge<std::int32_t>(corners[k], corners[(k + 1) % 4], edges);
    } else {
        for (std::size_t k = 0; k < 4; ++k) walk_edge<std::int64_t>(corners[k], corners[(k + 1) % 4], edges);
    }

    int low = corners[0].y, high = corners[0].y;
    for (const Corner& c : corners) low = min_of(low, c.y), high = max_of(high, c.y);
    // Rows past 255 have no EdgeTables entries and are never drawn.
    const int top = max_of(low, 0);
    const int bottom = min_of(min_of(high, target.height), EdgeRows);
    const std::uint8_t* texture = textures.bytes.data() + quad.texture_origin;
#ifdef ECHOCUBE_RUNTIME_SPAN_KERNEL
    echocube_fill_rows(&edges, top, bottom, target.pixels, target.width, texture);
#else
    for (int row = top; row < bottom; ++row) {
        std::uint8_t* row_start =
            target.pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(target.width);
        detail::fill_span_clipped(edges.left_x[row], edges.right_x[row], edges.left_uv[row], edges.right_uv[row],
                                  row_start, texture, 0, target.width);
    }
#endif
}

}  // namespace echocube::render
