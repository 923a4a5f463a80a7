// The intro clip: its pre-render into the arena, the wipe that trims frames 0 to 62,
// and the overlay that lays frame after frame over the BackBuffer along the path.
#include "history/intro_clip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "assets/tables.hpp"
#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"
#include "started_show.hpp"

namespace {

using namespace echocube;

// One pre-rendered frame takes this many bytes in the arena. Frames lie back to back from offset
// 0, row after row of FrameWidth bytes, so pixel (c, r) of frame n is at n * FrameBytes + r *
// FrameWidth + c.
constexpr std::uint32_t FrameBytes = history::ClipFrameBytes;
constexpr int FrameWidth = 128;
constexpr int FrameHeight = 90;

// A PC with the show's arena taken, and the show's state.
class IntroClipTest : public ::testing::Test, protected echocube::testing::StartedShow {
protected:
    // Ties the show's own buffers and pose together for the renderer. The tests read the results
    // back from state afterwards, so the bundle has to refer to those members and not to copies of
    // them.
    history::CubeFrame cube() {
        return {state->frames, state->pose, state->vertices, state->quad, state->edges, state->textures};
    }
    // This is a view into the arena, not a copy: writing through it changes the clip, and a later
    // wipe changes what it shows.
    std::span<std::uint8_t> frame(std::uint32_t n) { return platform.arena.bytes(n * FrameBytes, FrameBytes); }
};

// The BackBuffer position of ClipPath entry n.
struct PathPoint {
    int x, y;
};
// ClipPath holds linear offsets into a screen 320 bytes wide. Offset 12352, for example, splits
// into x = 12352 % 320 = 192 and y = 12352 / 320 = 38. n has to be a valid index of the table.
PathPoint path_point(int n) {
    const int position = assets::ClipPath[static_cast<std::size_t>(n)];
    return {position % 320, position / 320};
}

TEST_F(IntroClipTest, FirstFrameTurnsFromTheStartPoseAndDrawsIntoFrameZero) {
    // The texture coordinates and the camera distance are set by hand because this test calls the
    // single-frame step directly, without show::render_intro_clip around it.
    history::set_wide_texture_coordinates(state->quad);
    state->pose.camera_distance = history::ClipCameraDistance;
    auto drawing = cube();
    history::render_clip_frame(platform.arena, drawing);

    // One step adds 12, 9 and 6 to the start angles 0, 512 and 0. The turn comes before the
    // drawing, so frame 0 already shows the turned cube.
    EXPECT_EQ(state->pose.angle_x, 12);
    EXPECT_EQ(state->pose.angle_y, 521);
    EXPECT_EQ(state->pose.angle_z, 6);
    // After a step frame_offset still names the frame just drawn, while frame_index has moved on
    // to the next one.
    EXPECT_EQ(state->frames.frame_offset, 0u);
    EXPECT_EQ(state->frames.frame_index, 1);

    const auto f0 = frame(0);
    EXPECT_TRUE(std::any_of(f0.begin(), f0.end(), [](std::uint8_t v) { return v != 0; }));
    const auto f1 = frame(1);
    EXPECT_TRUE(std::all_of(f1.begin(), f1.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST_F(IntroClipTest, PreRenderEndsAfter128FramesAtWholeTurnsPlusTheStartPose) {
    show::render_intro_clip(platform, *state);

    // 128 steps give 12 * 128 = 1536, 512 + 9 * 128 = 1664 and 6 * 128 = 768. The first two are
    // expected less 1024, as 512 and 640; the third stays as it is.
    EXPECT_EQ(state->pose.angle_x, 512);
    EXPECT_EQ(state->pose.angle_y, 640);
    EXPECT_EQ(state->pose.angle_z, 768);
    EXPECT_EQ(state->pose.camera_distance, 27900);
    EXPECT_EQ(state->frames.frame_index, 128);
    EXPECT_EQ(state->frames.frame_offset, 127u * FrameBytes);
    // Read together, the two arrays give the corners (1, 1), (255, 1), (255, 255) and (1, 255),
    // which go once round the texture.
    EXPECT_EQ(state->quad.tex_u, (std::array<std::uint8_t, 4>{1, 255, 255, 1}));
    EXPECT_EQ(state->quad.tex_v, (std::array<std::uint8_t, 4>{1, 1, 255, 255}));
    EXPECT_EQ(host.refresh_count(), 0u) << "the pre-render waits for no retrace";
}

// The convex outline of the projected corners.
std::vector<std::array<double, 2>> hull(const render::ScreenVertices& v) {
    // A monotone chain: the points are sorted by x, then y, one pass builds one side of the
    // outline and a second pass back builds the other.
    std::vector<std::array<double, 2>> p;
    for (int i = 0; i < 8; ++i) p.push_back({double(v.screen_x[i]), double(v.screen_y[i])});
    std::sort(p.begin(), p.end());
    // Corners that project to the same point are merged, since a repeated point would make an edge
    // of length 0, and inside_distance divides by the length.
    p.erase(std::unique(p.begin(), p.end()), p.end());
    // Positive when the path o, a, b turns towards the positive side. Both passes drop the middle
    // point when the result is 0 or less, so points on a straight edge go too.
    auto cross = [](const auto& o, const auto& a, const auto& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::vector<std::array<double, 2>> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    // t protects the side already built: the loop may pop points added by this pass but not the
    // finished chain. The pass ends by adding the first point again.
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    // The last point repeats the first, so it is dropped; inside_distance closes the outline
    // itself with its modulo.
    h.resize(k - 1);
    return h;  // positively oriented: interior points lie left of every edge
}

// Signed distance of (x, y) inside the hull: positive inside, negative outside.
double inside_distance(const std::vector<std::array<double, 2>>& h, double x, double y) {
    double d = 1e9;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const auto& a = h[i];
        const auto& b = h[(i + 1) % h.size()];
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        const double len = std::sqrt(ex * ex + ey * ey);
        // The cross product over the edge length is the distance to the edge's line. For the edge
        // (0, 0) to (10, 0) and the point (5, 3) it is 10 * 3 / 10 = 3. The smallest value
        // decides, so one negative edge is enough to put the point outside.
        d = std::min(d, (ex * (y - a[1]) - ey * (x - a[0])) / len);
    }
    return d;
}

TEST_F(IntroClipTest, EveryPixelOutsideTheCubeIsZeroAndNoneInsideIs) {
    // Bytes the pre-render must clear, and the arena's last bytes that it must not touch.
    const auto all = platform.arena.bytes(0, platform::ShowArenaKb * 1024u);
    std::fill(all.begin(), all.end(), std::uint8_t{0xAA});

    show::render_intro_clip(platform, *state);

    render::CubePose pose{};
    render::ScreenVertices vertices{};
    int checked_inside = 0;
    for (std::uint32_t n = 0; n < 128; ++n) {
        // The pose is worked out from the frame number, independently of the pre-render's own
        // state. These angles are not reduced: frame 127 has angle_x 1536 where the pre-render
        // ends at 512, so project_cube has to treat angles 1024 apart alike.
        pose.angle_x = static_cast<std::uint16_t>(12 * (n + 1));
        pose.angle_y = static_cast<std::uint16_t>(512 + 9 * (n + 1));
        pose.angle_z = static_cast<std::uint16_t>(6 * (n + 1));
        pose.camera_distance = 27900;
        // (64, 45) is the middle of a 128 by 90 frame, so the projected corners are in the frame's
        // own coordinates.
        render::project_cube(pose, vertices, 64, 45);
        const auto outline = hull(vertices);
        const auto f = frame(n);
        int wrong_outside = 0, wrong_inside = 0;
        for (int r = 0; r < FrameHeight; ++r) {
            for (int c = 0; c < FrameWidth; ++c) {
                // Half a pixel is added to measure from the pixel's centre. Pixels within 1.5 of
                // the outline are judged neither way, which leaves room for rounding along the
                // edges.
                const double d = inside_distance(outline, c + 0.5, r + 0.5);
                const std::uint8_t v = f[static_cast<std::size_t>(r * FrameWidth + c)];
                if (d < -1.5 && v != 0) ++wrong_outside;
                if (d > 1.5) {
                    ++checked_inside;
                    if (v == 0) ++wrong_inside;
                }
            }
        }
        EXPECT_EQ(wrong_outside, 0) << "frame " << n;
        EXPECT_EQ(wrong_inside, 0) << "frame " << n;
    }
    // Asks for more than 1000 inside pixels per frame on average, out of 11520, so the test can't
    // pass on outlines that are empty or tiny.
    EXPECT_GT(checked_inside, 128 * 1000);

    // The clear runs on past the clip's end up to ClipClearBytes. That stretch has to be 0, and
    // from there on the 0xAA fill has to survive.
    const auto behind = platform.arena.bytes(history::ClipBytes, history::ClipClearBytes - history::ClipBytes);
    EXPECT_TRUE(std::all_of(behind.begin(), behind.end(), [](std::uint8_t v) { return v == 0; }));
    const auto rest =
        platform.arena.bytes(history::ClipClearBytes, platform::ShowArenaKb * 1024u - history::ClipClearBytes);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::uint8_t v) { return v == 0xAA; }));
}

TEST_F(IntroClipTest, WipeKeepsTheFirstTwoNPlusTwoColumnsOfFramesZeroTo62) {
    show::render_intro_clip(platform, *state);
    const auto clip = platform.arena.bytes(0, history::ClipBytes);
    // A real copy is needed: clip looks into the arena, and the wipe is about to change those
    // bytes.
    const std::vector<std::uint8_t> drawn(clip.begin(), clip.end());

    show::wipe_clip(platform, *state);

    for (std::uint32_t n = 0; n < 128; ++n) {
        const auto f = frame(n);
        // Frame 0 keeps 2 columns and frame 62 keeps 126. The same formula would give the full 128
        // at frame 63, so the wipe ends without a jump.
        const int kept = n < 63 ? static_cast<int>(2 * n + 2) : FrameWidth;
        int wrong = 0;
        for (int r = 0; r < FrameHeight; ++r) {
            for (int c = 0; c < FrameWidth; ++c) {
                const std::size_t i = static_cast<std::size_t>(r * FrameWidth + c);
                const std::uint8_t expected = c < kept ? drawn[n * FrameBytes + i] : 0;
                if (f[i] != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "frame " << n;
    }
    // The wipe had cube pixels to remove: the cube reaches past the kept columns.
    std::size_t cleared = 0;
    for (std::uint32_t n = 0; n < 63; ++n) {
        for (int r = 0; r < FrameHeight; ++r) {
            for (int c = static_cast<int>(2 * n + 2); c < FrameWidth; ++c) {
                cleared += drawn[n * FrameBytes + static_cast<std::size_t>(r * FrameWidth + c)] != 0;
            }
        }
    }
    EXPECT_GT(cleared, 10000u);
}

// Byte i of frame n in the overlay tests: never 0.
std::uint8_t pattern(std::uint32_t n, std::size_t i) { return static_cast<std::uint8_t>(1 + (n + i) % 250); }

// Every frame filled with nonzero bytes, so that each overlay shows exactly where the
// wiped clip can reach.
class OverlayTest : public IntroClipTest {
protected:
    void SetUp() override {
        for (std::uint32_t n = 0; n < 128; ++n) {
            const auto f = frame(n);
            for (std::size_t i = 0; i < f.size(); ++i) f[i] = pattern(n, i);
        }
        // The overlay's read position is an address that includes arena_base, not an offset into
        // the arena. It starts at frame 0.
        state->clip.clip_frame_address = state->arena_base;
    }
    std::array<std::uint8_t, machine::ScreenBytes> back_buffer{};
};

TEST_F(OverlayTest, EachFrameLandsInsideItsRectangleAndNeverWrapsToTheNextRow) {
    history::wipe_clip(platform.arena);
    for (int n = 0; n < 128; ++n) {
        back_buffer.fill(0);
        // The call takes its path index and frame address from state->clip and advances both, so
        // the n-th pass lays frame n. The buffer is cleared before each call to show one overlay
        // alone.
        history::overlay_clip_frame(platform.arena, state->arena_base, state->clip, back_buffer);
        const PathPoint p = path_point(n);
        // A wiped frame n has 2n + 2 columns left, and they have to fill x = 318 - 2n to 319
        // exactly: 318 and 319 for frame 0, 194 to 319 for frame 62. From frame 63 on the whole
        // width counts, starting at the path's x.
        const int left = n < 63 ? 318 - 2 * n : p.x;
        const int right = std::min(p.x + 127, 319);
        int wrong = 0, drawn = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                const bool inside = x >= left && x <= right && y >= p.y && y < p.y + 90;
                const std::uint8_t v = back_buffer[static_cast<std::size_t>(y * 320 + x)];
                if (inside) {
                    const auto i = static_cast<std::size_t>((y - p.y) * 128 + x - p.x);
                    if (v != pattern(static_cast<std::uint32_t>(n), i)) ++wrong;
                    ++drawn;
                } else if (v != 0) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "frame " << n;
        // Counts the rectangle's pixels that lie on the screen, so a path point whose 90 rows ran
        // off the bottom would fail here.
        EXPECT_EQ(drawn, (right - left + 1) * 90) << "frame " << n;
        EXPECT_EQ(state->clip.clip_path_index, n + 1);
        EXPECT_EQ(state->clip.clip_frame_address, state->arena_base + (n + 1) * FrameBytes);
    }
}

TEST_F(OverlayTest, FirstCallDrawsOnlyColumns318And319OnRows30To119) {
    history::wipe_clip(platform.arena);
    back_buffer.fill(0);
    history::overlay_clip_frame(platform.arena, state->arena_base, state->clip, back_buffer);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const bool drawn = back_buffer[static_cast<std::size_t>(y * 320 + x)] != 0;
            EXPECT_EQ(drawn, (x == 318 || x == 319) && y >= 30 && y <= 119) << x << ", " << y;
        }
    }
}

TEST_F(OverlayTest, ZeroBytesLeaveTheBackBufferUnchanged) {
    const auto f = frame(63);
    // Frame rows have an even length, so clearing every second byte clears the even columns of
    // each row.
    for (std::size_t i = 0; i < f.size(); i += 2) f[i] = 0;
    // Index and address are set as a pair: one picks the place on the screen, the other the bytes.
    // Frame 63 lies at x = 192, y = 38, and its 128 columns end exactly at x = 319.
    state->clip.clip_path_index = 63;
    state->clip.clip_frame_address = state->arena_base + 63 * FrameBytes;
    back_buffer.fill(7);
    history::overlay_clip_frame(platform.arena, state->arena_base, state->clip, back_buffer);
    for (int r = 0; r < 90; ++r) {
        for (int c = 0; c < 128; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * 128 + c);
            const std::uint8_t v = back_buffer[static_cast<std::size_t>((38 + r) * 320 + 192 + c)];
            EXPECT_EQ(v, f[i] == 0 ? 7 : f[i]) << c << ", " << r;
        }
    }
}

TEST_F(OverlayTest, CallsAfterThe128thChangeNothing) {
    for (int n = 0; n < 128; ++n) {
        history::overlay_clip_frame(platform.arena, state->arena_base, state->clip, back_buffer);
    }
    EXPECT_EQ(state->clip.clip_path_index, 128);
    const std::uint32_t end_address = state->clip.clip_frame_address;
    // The address stops just behind the last frame. Further calls must neither read from there nor
    // look up a path entry past the table.
    EXPECT_EQ(end_address, state->arena_base + 128 * FrameBytes);

    back_buffer.fill(3);
    for (int n = 0; n < 8; ++n) {
        history::overlay_clip_frame(platform.arena, state->arena_base, state->clip, back_buffer);
    }
    EXPECT_TRUE(std::all_of(back_buffer.begin(), back_buffer.end(), [](std::uint8_t v) { return v == 3; }));
    EXPECT_EQ(state->clip.clip_path_index, 128);
    EXPECT_EQ(state->clip.clip_frame_address, end_address);
}

// The word form of the overlay's loop against the plain one: the show's own clip
// frames (the cube on 0) and frames in which 0 and other bytes come in runs of 1 to 12.
TEST_F(IntroClipTest, WordOverlayLaysWhatThePlainOverlayLays) {
    history::CubeFrame c = cube();
    history::pre_render_clip(platform.arena, c);
    history::wipe_clip(platform.arena);
    std::vector<std::vector<std::uint8_t>> frames;
    // The wipe cuts frames 0 and 40 and leaves 63, 100 and 127 whole. Each is copied out of the
    // arena.
    for (std::uint32_t n : {0u, 40u, 63u, 100u, 127u}) frames.emplace_back(frame(n).begin(), frame(n).end());
    std::mt19937 random(7);
    for (int k = 0; k < 8; ++k) {
        std::vector<std::uint8_t> f(FrameBytes);
        std::size_t at = 0;
        bool clear = false;
        while (at < f.size()) {
            // Runs of varying length move the borders between 0 and other bytes across the word
            // boundaries, so words of all 0, no 0 and both kinds occur. The fixed seed repeats the
            // same frames in each run.
            const std::size_t run = 1 + random() % 12;
            for (std::size_t i = 0; i < run && at < f.size(); ++i, ++at)
                f[at] = clear ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
            clear = !clear;
        }
        frames.push_back(f);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::array<std::uint8_t, 64000> plain, words;
        // Both buffers start with the same varied background, so a byte wrongly kept or
        // overwritten shows up.
        for (std::size_t b = 0; b < plain.size(); ++b) plain[b] = words[b] = static_cast<std::uint8_t>(b * 3);
        // Row 51, column 80 leaves room for the whole frame, which ends at row 140, column 207.
        // The functions get bare pointers, so the caller has to see to this.
        const std::size_t position = 51 * 320 + 80;
        history::detail::lay_clip_frame_plain(frames[i].data(), plain.data() + position);
        history::detail::lay_clip_frame_words(frames[i].data(), words.data() + position);
        // The whole screen is compared, which also catches bytes written outside the frame's
        // rectangle.
        EXPECT_TRUE(plain == words) << "frame " << i;
    }
}

}  // namespace
