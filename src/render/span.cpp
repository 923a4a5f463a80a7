// The textured span filler: the innermost loop of the renderer.
//
// u and v run as 32-bit accumulators, 8.16 in the low 24 bits (integer part in bits
// 16..23, higher bits ignored), each advanced by its 16.16 step once per pixel.
// v's accumulator starts one fraction F (dv's fraction bits) below vL, which delays
// each carry out of v's fraction by one pixel: v_k = (vL * 65536 + k * dv - F) >> 16
// equals vL + k * I + floor((k - 1) * F / 65536) for every k >= 1. Pixel 0 is
// vL itself and is drawn before the loop. The texel offset is 256 * v + u.
//
// Two fast forms share the set-up and the last pixels: a portable one for any target
// (the 386, the web), and one for SSE2 (every x86-64) that computes eight offsets at
// once. Both give exactly the reference filler's bytes (span.hpp). A build whose
// runtime supplies the inner loop by hand (ECHOCUBE_RUNTIME_SPAN_KERNEL: the DOS
// build's, see span.hpp) hands it the pixels after the first.
#include "render/span.hpp"

#include <cstdint>

#include "render/render.hpp"

namespace echocube::render {

namespace detail {

namespace {

inline std::uint32_t texel_offset(std::uint32_t u_acc, std::uint32_t v_acc) {
    return ((v_acc >> 8) & 0xFF00u) | ((u_acc >> 16) & 0xFFu);
}

// One span's accumulators after its first drawn pixel, shared by both fillers.
struct SpanStart {
    std::uint8_t* out;
    std::uint8_t* out_end;
    std::uint32_t u_acc, v_acc;
    std::uint32_t du, dv;
};

// Sets up the span, draws pixel 0 if it is inside the clip window (v's accumulator is
// one fraction below vL there), and says whether anything is left to draw.
inline bool start_span(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                       const std::uint8_t* texture_origin, int clip_left, int clip_right, SpanStart& span) {
    const int w = xr - xl;
    if (w < 1) return false;
    const int first = xl > clip_left ? xl : clip_left;
    const int end = xr < clip_right ? xr : clip_right;
    if (end <= first) return false;

    const int ul = left_uv & 0xFF, vl = left_uv >> 8;
    const int ur = right_uv & 0xFF, vr = right_uv >> 8;
    // Plain differences of the 8-bit values: never the short way across 255 to 0.
    const std::int32_t du = (ur - ul) * 65536 / (w + 1);
    const std::int32_t dv = (vr - vl) * 65536 / (w + 1);
    span.du = static_cast<std::uint32_t>(du);
    span.dv = static_cast<std::uint32_t>(dv);
    const std::uint32_t dv_fraction = span.dv & 0xFFFFu;

    // Skipped (clipped) pixels advance the coordinates as if they had been drawn.
    const auto skipped = static_cast<std::uint32_t>(first - xl);
    span.u_acc = (static_cast<std::uint32_t>(ul) << 16) + skipped * span.du;
    span.v_acc = (static_cast<std::uint32_t>(vl) << 16) - dv_fraction + skipped * span.dv;
    span.out = row + first;
    span.out_end = row + end;
    if (skipped == 0) {
        *span.out++ = texture_origin[(static_cast<std::uint32_t>(vl) << 8) | static_cast<std::uint32_t>(ul)];
        span.u_acc += span.du;
        span.v_acc += span.dv;
    }
    return span.out != span.out_end;
}

// The last pixels one by one.
inline void finish_span(SpanStart& span, const std::uint8_t* texture_origin) {
    while (span.out != span.out_end) {
        *span.out++ = texture_origin[texel_offset(span.u_acc, span.v_acc)];
        span.u_acc += span.du;
        span.v_acc += span.dv;
    }
}

}  // namespace

void fill_span_clipped_portable(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                                const std::uint8_t* texture_origin, int clip_left, int clip_right) {
    SpanStart span;
    if (!start_span(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right, span)) return;
    // Eight pixels a pass, in two interleaved chains (even and odd pixels, each
    // stepping by twice the step) so that consecutive pixels do not wait on each other.
    if (span.out_end - span.out >= 8) {
        const std::uint32_t du2 = 2 * span.du, dv2 = 2 * span.dv;
        std::uint32_t u_even = span.u_acc, v_even = span.v_acc;
        std::uint32_t u_odd = u_even + span.du, v_odd = v_even + span.dv;
        std::uint8_t* out = span.out;
        do {
            for (int k = 0; k < 8; k += 2) {
                out[k] = texture_origin[texel_offset(u_even, v_even)];
                out[k + 1] = texture_origin[texel_offset(u_odd, v_odd)];
                u_even += du2, v_even += dv2;
                u_odd += du2, v_odd += dv2;
            }
            out += 8;
        } while (span.out_end - out >= 8);
        span.out = out;
        span.u_acc = u_even, span.v_acc = v_even;
    }
    finish_span(span, texture_origin);
}

#ifdef __SSE2__

namespace {

// Four 32-bit lanes of one SSE2 register, as the compiler's own vector type (GCC and
// Clang): element-wise + & | and shifts, with no header to include.
using Lanes32 = std::uint32_t __attribute__((vector_size(16)));

}  // namespace

// Eight pixels a pass: the even pixels' accumulators in one register and the odd
// pixels' in another, each lane stepping by eight pixels. The offsets of all eight
// come out as one register of eight 16-bit lanes in pixel order (an even pixel's in
// the low half of a 32-bit lane, the next odd pixel's in the high half); then eight
// scalar texel loads and byte stores (which measure faster than gathering the eight
// bytes into one 8-byte store). The last pixels of a span go one by one.
void fill_span_clipped_sse2(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                            const std::uint8_t* texture_origin, int clip_left, int clip_right) {
    SpanStart span;
    if (!start_span(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right, span)) return;
    if (span.out_end - span.out >= 8) {
        const std::uint32_t du = span.du, dv = span.dv;
        const Lanes32 steps_u = {8 * du, 8 * du, 8 * du, 8 * du};
        const Lanes32 steps_v = {8 * dv, 8 * dv, 8 * dv, 8 * dv};
        const std::uint32_t u = span.u_acc, v = span.v_acc;
        Lanes32 u_even = {u, u + 2 * du, u + 4 * du, u + 6 * du};
        Lanes32 v_even = {v, v + 2 * dv, v + 4 * dv, v + 6 * dv};
        Lanes32 u_odd = u_even + du;
        Lanes32 v_odd = v_even + dv;
        std::uint8_t* out = span.out;
        do {
            // An even pixel's offset in bits 0..15: v in 8..15, u in 0..7; the odd
            // pixel's in bits 16..31: v in 24..31, u in 16..23.
            const Lanes32 even = ((v_even >> 8) & 0xFF00u) | ((u_even >> 16) & 0xFFu);
            const Lanes32 odd = ((v_odd << 8) & 0xFF000000u) | (u_odd & 0xFF0000u);
            const Lanes32 both = even | odd;
            std::uint16_t offsets[8];
            __builtin_memcpy(offsets, &both, sizeof offsets);
            for (int k = 0; k < 8; ++k) out[k] = texture_origin[offsets[k]];
            out += 8;
            u_even += steps_u, v_even += steps_v;
            u_odd += steps_u, v_odd += steps_v;
        } while (span.out_end - out >= 8);
        span.out = out;
        span.u_acc = u_even[0], span.v_acc = v_even[0];
    }
    finish_span(span, texture_origin);
}

#endif

#ifdef ECHOCUBE_RUNTIME_SPAN_KERNEL

void fill_span_clipped_runtime(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                               const std::uint8_t* texture_origin, int clip_left, int clip_right) {
    SpanStart span;
    if (!start_span(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right, span)) return;
    echocube_span_kernel(span.out, static_cast<std::uint32_t>(span.out_end - span.out), texture_origin, span.u_acc,
                         span.v_acc, span.du, span.dv);
}

#endif

void fill_span_clipped(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                       const std::uint8_t* texture_origin, int clip_left, int clip_right) {
#if defined(ECHOCUBE_WIDE_SPAN_FILLER)
    fill_span_clipped_wide(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right);
#elif defined(__SSE2__)
    fill_span_clipped_sse2(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right);
#elif defined(ECHOCUBE_RUNTIME_SPAN_KERNEL)
    fill_span_clipped_runtime(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right);
#else
    fill_span_clipped_portable(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right);
#endif
}

}  // namespace detail

void fill_span(std::int16_t xl, std::int16_t xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
               const std::uint8_t* texture_origin) {
    detail::fill_span_clipped(xl, xr, left_uv, right_uv, row, texture_origin, xl, xr);
}

}  // namespace echocube::render
