// The textured span filler: the innermost loop of the renderer.
//
// u and v run as 32-bit accumulators, 8.16 in the low 24 bits (integer part in bits
// 16..23, higher bits ignored), each advanced by its 16.16 step once per pixel.
// v's accumulator starts one fraction F (dv's fraction bits) below vL, which delays
// each carry out of v's fraction by one pixel: v_k = (vL * 65536 + k * dv - F) >> 16
// equals vL + k * I + floor((k - 1) * F / 65536) for every k >= 1. Pixel 0 is
// vL itself and is drawn before the loop. The texel offset is 256 * v + u.
#include <cstdint>

#include "render/render.hpp"
#include "render/span.hpp"

namespace echocube::render {

namespace detail {

namespace {

inline std::uint32_t texel_offset(std::uint32_t u_acc, std::uint32_t v_acc) {
    return ((v_acc >> 8) & 0xFF00u) | ((u_acc >> 16) & 0xFFu);
}

}  // namespace

void fill_span_clipped(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv,
                       std::uint8_t* row, const std::uint8_t* texture_origin, int clip_left,
                       int clip_right) {
    const int w = xr - xl;
    if (w < 1) return;
    const int first = xl > clip_left ? xl : clip_left;
    const int end = xr < clip_right ? xr : clip_right;
    if (end <= first) return;

    const int ul = left_uv & 0xFF, vl = left_uv >> 8;
    const int ur = right_uv & 0xFF, vr = right_uv >> 8;
    // Plain differences of the 8-bit values: never the short way across 255 to 0.
    const std::int32_t du = (ur - ul) * 65536 / (w + 1);
    const std::int32_t dv = (vr - vl) * 65536 / (w + 1);
    const auto du_bits = static_cast<std::uint32_t>(du);
    const auto dv_bits = static_cast<std::uint32_t>(dv);
    const std::uint32_t dv_fraction = dv_bits & 0xFFFFu;

    // Skipped (clipped) pixels advance the coordinates as if they had been drawn.
    const auto skipped = static_cast<std::uint32_t>(first - xl);
    std::uint32_t u_acc = (static_cast<std::uint32_t>(ul) << 16) + skipped * du_bits;
    std::uint32_t v_acc = (static_cast<std::uint32_t>(vl) << 16) - dv_fraction + skipped * dv_bits;

    std::uint8_t* out = row + first;
    std::uint8_t* const out_end = row + end;
    if (skipped == 0) {
        *out++ = texture_origin[(static_cast<std::uint32_t>(vl) << 8) | static_cast<std::uint32_t>(ul)];
        u_acc += du_bits;
        v_acc += dv_bits;
    }
    // Eight pixels a pass, in two interleaved chains (even and odd pixels, each
    // stepping by twice the step) so that consecutive pixels do not wait on each other.
    if (out_end - out >= 8) {
        const std::uint32_t du2 = 2 * du_bits, dv2 = 2 * dv_bits;
        std::uint32_t u_odd = u_acc + du_bits, v_odd = v_acc + dv_bits;
        do {
            for (int k = 0; k < 8; k += 2) {
                out[k] = texture_origin[texel_offset(u_acc, v_acc)];
                out[k + 1] = texture_origin[texel_offset(u_odd, v_odd)];
                u_acc += du2, v_acc += dv2;
                u_odd += du2, v_odd += dv2;
            }
            out += 8;
        } while (out_end - out >= 8);
    }
    while (out != out_end) {
        *out++ = texture_origin[texel_offset(u_acc, v_acc)];
        u_acc += du_bits;
        v_acc += dv_bits;
    }
}

}  // namespace detail

void fill_span(std::int16_t xl, std::int16_t xr, std::uint16_t left_uv, std::uint16_t right_uv,
               std::uint8_t* row, const std::uint8_t* texture_origin) {
    detail::fill_span_clipped(xl, xr, left_uv, right_uv, row, texture_origin, xl, xr);
}

}  // namespace echocube::render
