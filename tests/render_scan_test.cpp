// The quad edge scanner: the worked square, orientation, vertical limits, single
// edges and their rounding, clipping at the frame's sides, and safety for any input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "render/render.hpp"
#include "render_support.hpp"

namespace echocube::render {
namespace {

using test_support::GuardedFrame;

// Draws hand-picked and random quads with scan_quad and checks both of its results: the pixels in
// a GuardedFrame and the per-row ends left in the EdgeTables. The texture blocks hold their own u
// or v in each texel, so a drawn pixel reads back the coordinate sampled there. Guard bytes around
// the pixels reveal a write that leaves the frame. Calls within one test share the fixture's
// tables, and a row that a call doesn't store keeps its former content, so tests about unstored
// rows put a marker there first.
constexpr auto BigTexture = static_cast<std::uint32_t>(TextureBlock::BigTextureOffset);

// Texture coordinates stay at Quad's defaults, and several expected values rest on them: u goes
// from 1 on the left edge to 64 on the right, and v starts at 1 and grows by 63/10 a row in a quad
// ten rows high.
Quad quad_of(std::array<std::int16_t, 4> xs, std::array<std::int16_t, 4> ys, std::uint32_t origin = BigTexture) {
    Quad quad;
    quad.corner_x = xs;
    quad.corner_y = ys;
    quad.texture_origin = origin;
    return quad;
}

// Counts bytes that are not 0, so it equals the drawn area only when the frame was filled with 0
// and no sampled texel is 0.
int drawn_pixels(const GuardedFrame& frame) {
    const auto bytes = frame.frame();
    return static_cast<int>(std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }));
}

class RenderScan : public ::testing::Test {
protected:
    std::unique_ptr<TextureBlock> u_texels = test_support::u_block();
    std::unique_ptr<TextureBlock> v_texels = test_support::v_block();
    // GoogleTest builds a new fixture for each test, so these rows carry over between the scans of
    // one test but not from one test to the next.
    EdgeTables edges;
};

TEST_F(RenderScan, WorkedSquare) {
    const Quad quad = quad_of({10, 20, 20, 10}, {5, 5, 15, 15});
    GuardedFrame u_frame(WindowFrameWidth, WindowFrameHeight);
    GuardedFrame v_frame(WindowFrameWidth, WindowFrameHeight);
    scan_quad(quad, edges, *u_texels, u_frame.target());
    scan_quad(quad, edges, *v_texels, v_frame.target());
    ASSERT_TRUE(u_frame.guards_intact());

    // Rows 5..14, columns 10..19, nothing else (every u and v sampled is at least 1).
    for (int y = 0; y < WindowFrameHeight; ++y) {
        for (int x = 0; x < WindowFrameWidth; ++x) {
            const bool inside = y >= 5 && y < 15 && x >= 10 && x < 20;
            EXPECT_EQ(u_frame.at(x, y) != 0, inside) << x << "," << y;
        }
    }
    EXPECT_EQ(drawn_pixels(u_frame), 100);

    // Across a span the step divides by the width plus one: u gains 63/11 = 5.73 a pixel, so pixel
    // 1 is floor(6.73) = 6 and pixel 9 is floor(52.55) = 52. Down an edge the divisor is the plain
    // row count: v gains 6.3 a row, so row 14 is floor(1 + 56.7) = 57.
    const std::array<int, 10> row5_u{1, 6, 12, 18, 23, 29, 35, 41, 46, 52};
    const std::array<int, 10> column10_v{1, 7, 13, 19, 26, 32, 38, 45, 51, 57};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(u_frame.at(10 + k, 5), row5_u[k]) << "row 5, pixel " << k;
        EXPECT_EQ(v_frame.at(10 + k, 5), 1) << "row 5, pixel " << k;
        EXPECT_EQ(v_frame.at(10, 5 + k), column10_v[k]) << "column 10, row " << 5 + k;
    }

    for (int y = 5; y < 15; ++y) {
        EXPECT_EQ(edges.left_x[y], 10) << y;
        EXPECT_EQ(edges.right_x[y], 20) << y;
    }
    // An entry packs u in the low byte and v in the high byte.
    EXPECT_EQ(edges.left_uv[14], 1 | 57 << 8);
    EXPECT_EQ(edges.right_uv[14], 64 | 57 << 8);
    // Row 15 ends as an empty span. The bottom edge 2 -> 3 stores 20 as left and 10 as right,
    // replacing the right edge's 20, and then the closing edge 3 -> 0 sets left to 10.
    EXPECT_EQ(edges.left_x[15], 10);
    EXPECT_EQ(edges.right_x[15], 10);
}

struct NothingCase {
    const char* name;
    std::array<std::int16_t, 4> xs, ys;
    // Selects the whole frame: ClipFrameHeight brings ClipFrameWidth with it, and other heights
    // get the window's width.
    int height;
};

// Downward edges fill the right side and upward ones the left. The counter-clockwise square
// therefore gets left 20 and right 10 on its rows, a span with negative width that must draw
// nothing. In the last two cases the top corners lie on the first row past the frame, 133 or 90,
// which checks the limit exactly.
TEST_F(RenderScan, QuadsThatDrawNothing) {
    const NothingCase cases[] = {
        {"counter-clockwise", {10, 10, 20, 20}, {5, 15, 15, 5}, WindowFrameHeight},
        {"all corners on one row", {10, 20, 30, 40}, {7, 7, 7, 7}, WindowFrameHeight},
        {"all corners on one point", {10, 10, 10, 10}, {7, 7, 7, 7}, WindowFrameHeight},
        {"above row 0", {10, 20, 20, 10}, {-20, -20, -1, -1}, WindowFrameHeight},
        {"at and below the window's last row", {10, 20, 20, 10}, {133, 133, 150, 150}, WindowFrameHeight},
        {"at and below the clip's last row", {10, 20, 20, 10}, {90, 90, 120, 120}, ClipFrameHeight},
    };
    for (const auto& c : cases) {
        GuardedFrame frame(c.height == ClipFrameHeight ? ClipFrameWidth : WindowFrameWidth, c.height);
        scan_quad(quad_of(c.xs, c.ys), edges, *u_texels, frame.target());
        EXPECT_TRUE(frame.guards_intact()) << c.name;
        EXPECT_EQ(drawn_pixels(frame), 0) << c.name;
    }
}

TEST_F(RenderScan, CornerAboveTheFrameStartsAtRowZero) {
    edges.left_x[255] = 1234;
    edges.right_x[255] = 1234;
    GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
    GuardedFrame v_frame(WindowFrameWidth, WindowFrameHeight);
    const Quad quad = quad_of({10, 20, 20, 10}, {-1, -1, 9, 9});
    scan_quad(quad, edges, *u_texels, frame.target());
    scan_quad(quad, edges, *v_texels, v_frame.target());
    // Row -1 is neither stored (not even as row 255) nor drawn.
    EXPECT_EQ(edges.left_x[255], 1234);
    EXPECT_EQ(edges.right_x[255], 1234);
    // The rows are 0 to 8: the bottom corners' row 9 is not drawn, just as row 15 is left out of
    // the worked square.
    EXPECT_EQ(drawn_pixels(frame), 9 * 10);
    for (int x = 10; x < 20; ++x) EXPECT_NE(frame.at(x, 0), 0);
    // Row 0 carries what the walk reached one row below the corner: v 1 + 63/10 -> 7.
    EXPECT_EQ(edges.left_uv[0], 1 | 7 << 8);
    EXPECT_EQ(v_frame.at(10, 0), 7);
}

TEST_F(RenderScan, CornerBelowTheFrameStopsAtItsLastRow) {
    {
        GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
        scan_quad(quad_of({10, 20, 20, 10}, {120, 120, 133, 133}), edges, *u_texels, frame.target());
        EXPECT_TRUE(frame.guards_intact());
        // Rows 120 to 132 are drawn. The bottom corners lie on row 133, equal to the frame's
        // height, so the frame's limit and the quad's own end coincide here, while the clip case
        // below cuts the quad in its middle.
        EXPECT_EQ(drawn_pixels(frame), 13 * 10);
        for (int x = 10; x < 20; ++x) EXPECT_NE(frame.at(x, 132), 0);
        // Row 133 is stored, though not drawn.
        EXPECT_EQ(edges.left_x[133], 10);
        EXPECT_EQ(edges.right_x[133], 10);
    }
    {
        GuardedFrame frame(ClipFrameWidth, ClipFrameHeight);
        scan_quad(quad_of({10, 20, 20, 10}, {80, 80, 100, 100}), edges, *u_texels, frame.target());
        EXPECT_TRUE(frame.guards_intact());
        EXPECT_EQ(drawn_pixels(frame), 10 * 10);
        for (int x = 10; x < 20; ++x) EXPECT_NE(frame.at(x, 89), 0);
    }
}

// One downward edge A -> B as the quad's first edge; the other three (up to the
// left of A, then back along A's row) store nothing on the right side below A's row.
struct EdgeCase {
    const char* name;
    std::int16_t ax, ay, bx, by;
    std::uint8_t ua, ub;
    std::vector<int> right_x;  // rows ay, ay + 1, ... (empty: not checked)
    std::vector<int> right_u;
};

TEST_F(RenderScan, SingleEdges) {
    // In the x cases the last row lands exactly on B: 0, 1/3, 2/3, 1 gives 0, 0, 0, 1. For u the
    // step itself is rounded down, so three steps of 1/3 stay just under 11 and show 10, while
    // three steps of -1/3 fall just under 10 and show 9.
    const EdgeCase cases[] = {
        {"(0,0)-(1,3)", 0, 0, 1, 3, 0, 0, {0, 0, 0, 1}, {}},
        {"(1,0)-(0,3)", 1, 0, 0, 3, 0, 0, {1, 0, 0, 0}, {}},
        {"vertical over 133 rows", 50, 0, 50, 132, 0, 0, std::vector<int>(133, 50), {}},
        {"u 10 to 11 over 3 rows", 30, 0, 30, 3, 10, 11, {}, {10, 10, 10, 10}},
        {"u 11 to 10 over 3 rows", 30, 0, 30, 3, 11, 10, {}, {11, 10, 10, 9}},
        {"x 0 to 100 over 4 rows", 0, 10, 100, 14, 0, 0, {0, 25, 50, 75, 100}, {}},
        {"x 100 to 0 over 4 rows", 100, 10, 0, 14, 0, 0, {100, 75, 50, 25, 0}, {}},
    };
    for (const auto& c : cases) {
        // Row ay can be checked as well: both edges on A's row end at A, so they store the same
        // right x that the walk began with, and horizontal edges store no texture coordinates.
        Quad quad = quad_of({c.ax, c.bx, static_cast<std::int16_t>(c.ax - 100), c.ax}, {c.ay, c.by, c.ay, c.ay});
        quad.tex_u = {c.ua, c.ub, 0, c.ua};
        GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
        scan_quad(quad, edges, *u_texels, frame.target());
        EXPECT_TRUE(frame.guards_intact()) << c.name;
        for (std::size_t k = 0; k < c.right_x.size(); ++k) {
            EXPECT_EQ(edges.right_x[c.ay + k], c.right_x[k]) << c.name << ", row " << c.ay + k;
        }
        for (std::size_t k = 0; k < c.right_u.size(); ++k) {
            EXPECT_EQ(edges.right_uv[c.ay + k] & 0xFF, c.right_u[k]) << c.name << ", row " << c.ay + k;
        }
    }
}

TEST_F(RenderScan, FallingUNeverCrossesTheWrap) {
    for (const std::int16_t rows :
         {std::int16_t{3}, std::int16_t{10}, std::int16_t{64}, std::int16_t{200}, std::int16_t{255}}) {
        Quad quad = quad_of({30, 30, -70, 30}, {0, rows, 0, 0});
        // The fall of 245 is more than half the byte range; a step taken modulo 256 would climb by
        // 11 instead, and the comparison with the previous row would catch it.
        quad.tex_u = {250, 5, 0, 250};
        GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
        scan_quad(quad, edges, *u_texels, frame.target());
        int previous = 250;
        // Goes past the frame's last row for the longer edges, since the tables are filled up to
        // row 255 whatever the frame's height.
        for (int y = 0; y <= rows; ++y) {
            const int u = edges.right_uv[y] & 0xFF;
            EXPECT_LE(u, previous) << "dy " << rows << ", row " << y;
            previous = u;
        }
        // Rounding the step down may leave the last row one low. Over 3 rows u passes 168.33 and
        // 86.67 and arrives at 5 or just below it, which reads as 4.
        EXPECT_TRUE(previous == 5 || previous == 4) << "dy " << rows << " ends at " << previous;
    }
}

TEST_F(RenderScan, TallEdgeStoresOnlyRowsZeroTo255) {
    // The edge spans 900 rows, from 300 above the frame to far beyond the table's 256 entries, so
    // the walk has to drop rows at both ends.
    Quad quad = quad_of({50, 50, -50, 50}, {-300, 600, -300, -300});
    GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
    scan_quad(quad, edges, *u_texels, frame.target());
    EXPECT_TRUE(frame.guards_intact());
    for (int y = 0; y < 256; ++y) ASSERT_EQ(edges.right_x[y], 50) << y;
}

TEST_F(RenderScan, HorizontalEdgesStoreTheirEndsWhateverTheirDirection) {
    // All four edges lie on row 7, each storing its first corner as left and its
    // second as right, so the last one, 3 -> 0 from x 20 to x 10, is what stays;
    // no texture coordinates are stored for the row.
    edges.left_uv[7] = 0xBEEF;
    edges.right_uv[7] = 0xCAFE;
    GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
    scan_quad(quad_of({10, 40, 30, 20}, {7, 7, 7, 7}), edges, *u_texels, frame.target());
    EXPECT_EQ(edges.left_x[7], 20);
    EXPECT_EQ(edges.right_x[7], 10);
    EXPECT_EQ(edges.left_uv[7], 0xBEEF);
    EXPECT_EQ(edges.right_uv[7], 0xCAFE);
    EXPECT_EQ(drawn_pixels(frame), 0);
}

// Spans across the frame's sides are clipped: drawn into a frame 800 columns wider,
// shifted 400 columns right, the same quad must give the same pixels in the middle.
TEST_F(RenderScan, ClippedSpansMatchTheUnclippedDrawing) {
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> column(-300, 500), row(-20, 150), coordinate(0, 255);
    for (int trial = 0; trial < 500; ++trial) {
        // Parity picks the frame and the remainder by 3 picks the texture, so any six trials in a
        // row cover all four pairings.
        const int width = trial % 2 ? WindowFrameWidth : ClipFrameWidth;
        const int height = trial % 2 ? WindowFrameHeight : ClipFrameHeight;
        Quad quad;
        for (std::size_t k = 0; k < 4; ++k) {
            quad.corner_x[k] = static_cast<std::int16_t>(column(random));
            quad.corner_y[k] = static_cast<std::int16_t>(row(random));
            quad.tex_u[k] = static_cast<std::uint8_t>(coordinate(random));
            quad.tex_v[k] = static_cast<std::uint8_t>(coordinate(random));
        }
        quad.texture_origin = BigTexture;
        Quad shifted = quad;
        for (auto& x : shifted.corner_x) x = static_cast<std::int16_t>(x + 400);

        const auto block = trial % 3 ? u_texels.get() : v_texels.get();
        GuardedFrame narrow(width, height), wide(width + 800, height);
        // Separate tables keep the rows of one drawing from standing in for rows that the other
        // failed to store.
        EdgeTables narrow_edges, wide_edges;
        scan_quad(quad, narrow_edges, *block, narrow.target());
        scan_quad(shifted, wide_edges, *block, wide.target());
        ASSERT_TRUE(narrow.guards_intact());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(narrow.at(x, y), wide.at(x + 400, y)) << "trial " << trial << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(RenderScan, RefusesATextureWindowOutsideTheBlock) {
    GuardedFrame frame(WindowFrameWidth, WindowFrameHeight);
    // A texture window is 256 x 256 = 65536 bytes, so this is the last origin whose window still
    // ends inside the block.
    const Quad last = quad_of({10, 20, 20, 10}, {5, 5, 15, 15}, TextureBlock::Bytes - 65536);
    scan_quad(last, edges, *u_texels, frame.target());
    EXPECT_EQ(drawn_pixels(frame), 100);
    GuardedFrame refused(WindowFrameWidth, WindowFrameHeight);
    // One byte further, the window's last texel would lie past the end. The whole quad is refused
    // although its own texels reach only offset 57 * 256 + 52 = 14644, so the rule looks at the
    // window and not at the texels used.
    const Quad beyond = quad_of({10, 20, 20, 10}, {5, 5, 15, 15}, TextureBlock::Bytes - 65535);
    scan_quad(beyond, edges, *u_texels, refused.target());
    EXPECT_EQ(drawn_pixels(refused), 0);
}

// Any corners, coordinates and selection: nothing is written outside the frame.
// The libFuzzer target does the same at length; under the sanitizer build a texel
// read outside the block is caught as well.
TEST_F(RenderScan, AnyQuadStaysInsideItsFrame) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any16(-32768, 32767), near(-400, 600), byte(0, 255);
    std::uniform_int_distribution<int> selection(0, 36);
    GuardedFrame window(WindowFrameWidth, WindowFrameHeight), clip(ClipFrameWidth, ClipFrameHeight);
    for (int trial = 0; trial < 20000; ++trial) {
        Quad quad;
        for (std::size_t k = 0; k < 4; ++k) {
            // The trial's low four bits choose which corners take the full 16-bit range, so 16
            // trials in a row go through every mix; trial 5 makes corners 0 and 2 wild.
            const bool wild = (trial >> k) & 1;
            quad.corner_x[k] = static_cast<std::int16_t>(wild ? any16(random) : near(random));
            quad.corner_y[k] = static_cast<std::int16_t>(wild ? any16(random) : near(random));
            quad.tex_u[k] = static_cast<std::uint8_t>(byte(random));
            quad.tex_v[k] = static_cast<std::uint8_t>(byte(random));
        }
        // Values 0 to 35 select one of nine sheets and one of four origins 64 bytes apart: 14 is
        // sheet 3 plus 128. The value 36 selects the BigTexture.
        const int s = selection(random);
        quad.texture_origin =
            s == 36 ? BigTexture
                    : TextureBlock::sheet_offset(static_cast<unsigned>(s / 4)) + 64u * static_cast<unsigned>(s % 4);
        const Quad before = quad;
        GuardedFrame& frame = trial % 2 ? window : clip;
        scan_quad(quad, edges, *u_texels, frame.target());
        ASSERT_TRUE(frame.guards_intact()) << "trial " << trial;
        ASSERT_EQ(quad.corner_x, before.corner_x);
    }
}

}  // namespace
}  // namespace echocube::render
