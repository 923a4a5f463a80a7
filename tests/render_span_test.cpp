// The textured span filler: the rounding of its steps, v's late carry, the wrap rule,
// and the fast filler against the plain reference on many random spans.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "render/render.hpp"
#include "render/span.hpp"

namespace echocube::render {
namespace {

constexpr std::uint8_t Untouched = 0xEE;

// Texel (u, v) holds u, or v.
std::vector<std::uint8_t> coordinate_texture(bool holds_v) {
    std::vector<std::uint8_t> texels(65536);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<std::uint8_t>(holds_v ? i >> 8 : i & 0xFF);
    }
    return texels;
}

std::uint16_t uv(int u, int v) { return static_cast<std::uint16_t>(u | v << 8); }

struct SpanCase {
    const char* name;
    int width;
    int ul, vl, ur, vr;
    bool show_v;
    std::vector<int> expected;
};

TEST(RenderSpan, Examples) {
    const auto u_texels = coordinate_texture(false);
    const auto v_texels = coordinate_texture(true);
    const SpanCase cases[] = {
        {"width 0", 0, 5, 5, 9, 9, false, {}},
        {"width -3", -3, 5, 5, 9, 9, false, {}},
        {"width 1", 1, 17, 40, 200, 3, false, {17}},
        {"width 1, v", 1, 17, 40, 200, 3, true, {40}},
        {"width 3, u 0 to 3", 3, 0, 0, 3, 0, false, {0, 0, 1}},
        {"width 7, v 0 to 4", 7, 0, 0, 0, 4, true, {0, 0, 0, 1, 1, 2, 2}},
        {"width 7, v 4 to 0", 7, 0, 4, 0, 0, true, {4, 3, 2, 2, 1, 1, 0}},
        {"width 4, v 0 to 2", 4, 0, 0, 0, 2, true, {0, 0, 0, 0}},
        {"width 4, v 0 to 5", 4, 0, 0, 0, 5, true, {0, 1, 2, 3}},
        {"width 9, v 0 to 9", 9, 0, 0, 0, 9, true, {0, 0, 0, 1, 2, 3, 4, 5, 6}},
        {"width 10, u 250 to 5", 10, 250, 0, 5, 0, false, {250, 227, 205, 183, 160, 138, 116, 94, 71, 49}},
        {"equal ends", 12, 33, 77, 33, 77, true, std::vector<int>(12, 77)},
        {"u 2 to 0", 5, 2, 0, 0, 0, false, {2, 1, 1, 1, 0}},
        // v's late carry can take it one below the right end's value, modulo 256:
        // dv = -1/4 is I = -1 and F = 3/4, so v_2 = 1 - 2 + floor(3/4) = -1.
        {"v 1 to 0, late carry wraps", 3, 0, 1, 0, 0, true, {1, 0, 255}},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 300> row;
        row.fill(Untouched);
        const auto xl = std::int16_t{10};
        const auto xr = static_cast<std::int16_t>(10 + c.width);
        fill_span(xl, xr, uv(c.ul, c.vl), uv(c.ur, c.vr), row.data(), (c.show_v ? v_texels : u_texels).data());
        for (std::size_t x = 0; x < row.size(); ++x) {
            const std::size_t k = x - 10;
            if (x >= 10 && k < c.expected.size()) {
                EXPECT_EQ(row[x], c.expected[k]) << c.name << ", pixel " << k;
            } else {
                EXPECT_EQ(row[x], Untouched) << c.name << ", column " << x;
            }
        }
    }
}

TEST(RenderSpan, VCarriesOnePixelLateButUAtOnce) {
    // The same fraction on u and on v: u = 0.5k steps at k = 2, 4, ...; v one later.
    const auto u_texels = coordinate_texture(false);
    const auto v_texels = coordinate_texture(true);
    std::array<std::uint8_t, 7> u_row{}, v_row{};
    fill_span(0, 7, uv(0, 0), uv(4, 4), u_row.data(), u_texels.data());
    fill_span(0, 7, uv(0, 0), uv(4, 4), v_row.data(), v_texels.data());
    EXPECT_EQ(u_row, (std::array<std::uint8_t, 7>{0, 0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(v_row, (std::array<std::uint8_t, 7>{0, 0, 0, 1, 1, 2, 2}));
}

// Texels that differ in u and in v, so that both coordinates show in each byte.
std::vector<std::uint8_t> mixed_texture() {
    std::vector<std::uint8_t> texels(65536);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<std::uint8_t>((i & 0xFF) * 7 + (i >> 8) * 151 + ((i >> 8) & 0xF0) / 16);
    }
    return texels;
}

using ClippedFiller = void (*)(int, int, std::uint16_t, std::uint16_t, std::uint8_t*, const std::uint8_t*, int, int);

struct NamedFiller {
    const char* name;
    ClippedFiller fill;
};

// Every fast filler this target builds, and the one the scanner calls.
constexpr NamedFiller FastFillers[] = {
    {"fill_span_clipped", detail::fill_span_clipped},
    {"fill_span_clipped_portable", detail::fill_span_clipped_portable},
#ifdef __SSE2__
    {"fill_span_clipped_sse2", detail::fill_span_clipped_sse2},
#endif
#ifdef ECHOCUBE_WIDE_SPAN_FILLER
    {"fill_span_clipped_wide", detail::fill_span_clipped_wide},
#endif
};

TEST(RenderSpan, FastFillersMatchTheReference) {
    // One texture where every (u, v) is told apart by the pair of lookups.
    const auto u_texels = coordinate_texture(false);
    const auto v_texels = coordinate_texture(true);
    const auto mixed = mixed_texture();
    // The mixed texture again at an origin off four bytes, which no texture of the
    // show has.
    std::vector<std::uint8_t> shifted(65537);
    std::copy(mixed.begin(), mixed.end(), shifted.begin() + 1);
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255), width(-4, 300), start(-300, 300), clip(-50, 600);
    for (int trial = 0; trial < 200000; ++trial) {
        const int w = trial % 4 == 0 ? width(random) % 12 : width(random);
        const int xl = start(random);
        const int xr = xl + w;
        // Every third span unclipped, the others clipped to a random window.
        int clip_left = xl, clip_right = xr;
        if (trial % 3 != 0) {
            clip_left = clip(random) - 100;
            clip_right = clip_left + clip(random) / 2;
        }
        const std::uint16_t left = uv(byte(random), byte(random));
        const std::uint16_t right = trial % 5 == 0 ? left : uv(byte(random), byte(random));
        const std::uint8_t* const textures[] = {u_texels.data(), v_texels.data(), mixed.data(), shifted.data() + 1};
        for (const std::uint8_t* texels : textures) {
            std::vector<std::uint8_t> plain(1300, Untouched);
            // Column 0 of the row is at byte 650, so columns -650..649 are in the buffer.
            detail::reference::fill_span_clipped(xl, xr, left, right, plain.data() + 650, texels, clip_left,
                                                 clip_right);
            for (const NamedFiller& filler : FastFillers) {
                std::vector<std::uint8_t> fast(1300, Untouched);
                filler.fill(xl, xr, left, right, fast.data() + 650, texels, clip_left, clip_right);
                ASSERT_EQ(fast, plain) << filler.name << ", trial " << trial << ": xl " << xl << " xr " << xr << " uv "
                                       << left << " -> " << right << ", clip " << clip_left << ".." << clip_right;
            }
        }
    }
}

// Spans wider than any frame (the fast fillers may divide for their steps otherwise
// than for narrow ones'), each clipped to 200 columns at its start, middle and end.
TEST(RenderSpan, FastFillersMatchTheReferenceOnVeryWideSpans) {
    const auto mixed = mixed_texture();
    for (const int w : {509, 510, 511, 512, 513, 1000, 4095, 32767, 65535}) {
        for (const auto& [left, right] : {std::pair{uv(0, 0), uv(255, 255)},
                                          {uv(255, 255), uv(0, 0)},
                                          {uv(3, 250), uv(200, 1)},
                                          {uv(17, 17), uv(18, 16)}}) {
            // The span starts `skipped` columns left of column 0 and is clipped to columns 0..199.
            for (const int skipped : {0, w / 2, w - 200}) {
                std::vector<std::uint8_t> plain(300, Untouched);
                detail::reference::fill_span_clipped(-skipped, w - skipped, left, right, plain.data() + 50,
                                                     mixed.data(), 0, 200);
                for (const NamedFiller& filler : FastFillers) {
                    std::vector<std::uint8_t> fast(300, Untouched);
                    filler.fill(-skipped, w - skipped, left, right, fast.data() + 50, mixed.data(), 0, 200);
                    ASSERT_EQ(fast, plain) << filler.name << ", width " << w << ", skipped " << skipped;
                }
            }
        }
    }
}

// A texture window whose last byte is the last before a page that cannot be read:
// a filler reading past the window, even by a byte, ends the test.
TEST(RenderSpan, NoFillerReadsPastTheTextureWindow) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t window = 65536;
    void* mapped = mmap(nullptr, window + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* texels = static_cast<std::uint8_t*>(mapped);
    const auto mixed = mixed_texture();
    std::copy(mixed.begin(), mixed.end(), texels);
    ASSERT_EQ(mprotect(texels + window, page, PROT_NONE), 0);
    // Spans that end at the window's last texel, (255, 255), and run along its last row
    // and column, at every width up to the limit.
    for (int w = 1; w <= 255; ++w) {
        for (const auto& [left, right] : {std::pair{uv(0, 255), uv(255, 255)},
                                          {uv(255, 0), uv(255, 255)},
                                          {uv(200, 200), uv(255, 255)},
                                          {uv(255, 255), uv(255, 255)}}) {
            std::vector<std::uint8_t> plain(300, Untouched);
            detail::reference::fill_span_clipped(0, w, left, right, plain.data(), texels, 0, w);
            for (const NamedFiller& filler : FastFillers) {
                std::vector<std::uint8_t> fast(300, Untouched);
                filler.fill(0, w, left, right, fast.data(), texels, 0, w);
                ASSERT_EQ(fast, plain) << filler.name << ", width " << w;
            }
        }
    }
    munmap(mapped, window + page);
}

}  // namespace
}  // namespace echocube::render
