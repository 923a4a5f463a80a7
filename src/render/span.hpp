// The span filler's clipped form, used by the edge scanner, and its plain reference.
//
// A span runs from column xl (texture coordinates left_uv) toward column xr
// (right_uv), u in the low byte and v in the high byte. Its steps come from the whole
// span, w = xr - xl pixels with divisor w + 1; only the columns that also lie in
// [clip_left, clip_right) are written, each with the texel it would get if the whole
// span were drawn. Pixel k of the span gets texel (u_k, v_k):
//   du, dv = (right - left) * 65536 / (w + 1), truncated toward zero (16.16)
//   u_k = floor(uL + k * du / 65536) mod 256
//   v_0 = vL;  v_k = vL + k * I + floor((k - 1) * F / 65536) mod 256 for k >= 1,
//   where I = floor(dv / 65536) and F = dv - 65536 * I: the carry out of v's
//   fraction reaches v's integer part one pixel late.
#pragma once

#include <cstdint>

namespace echocube::render::detail {

// The fastest filler the target has: fill_span_clipped_wide in the native x86-64
// build, fill_span_clipped_sse2 where the compiler may use SSE2 (every x86-64),
// fill_span_clipped_runtime where the runtime supplies the inner loop (the DOS
// build), fill_span_clipped_portable elsewhere (the web).
void fill_span_clipped(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                       const std::uint8_t* texture_origin, int clip_left, int clip_right);

// Plain C++ for any target: one pixel's texel offset at a time from two 32-bit
// accumulators, eight pixels a pass.
void fill_span_clipped_portable(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                                const std::uint8_t* texture_origin, int clip_left, int clip_right);

#ifdef ECHOCUBE_RUNTIME_SPAN_KERNEL
// A build may supply the portable filler's inner loop by hand, in its runtime beside
// memcpy (the DOS build does, for the 386: src/dos/span_kernel.cpp). It writes `count`
// pixels from `out` on, pixel k being texture[256 * v + u], u and v bits 16..23 of
// u_acc + k * du and v_acc + k * dv.
extern "C" void echocube_span_kernel(std::uint8_t* out, std::uint32_t count, const std::uint8_t* texture,
                                     std::uint32_t u_acc, std::uint32_t v_acc, std::uint32_t du, std::uint32_t dv);

// And the edge scanner's walk of one edge in 32 bits (render/scan.cpp): `rows` entries
// from x_entries and uv_entries on, entry k being (x + k * x_step) >> 16 and the high
// bytes of u + k * u_step (low byte) and v + k * v_step (high byte), u and v kept in
// 16 bits.
extern "C" void echocube_walk_edge(std::int16_t* x_entries, std::uint16_t* uv_entries, std::uint32_t rows,
                                   std::int32_t x, std::int32_t x_step, std::uint32_t u, std::uint32_t u_step,
                                   std::uint32_t v, std::uint32_t v_step);

// The portable filler's set-up and first pixel, then the runtime's inner loop.
void fill_span_clipped_runtime(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                               const std::uint8_t* texture_origin, int clip_left, int clip_right);
#endif

#ifdef ECHOCUBE_WIDE_SPAN_FILLER
// The native x86-64 build's: sixteen texel offsets a step in AVX-512 registers, the
// texels read by byte loads and a span's last pixels by masked gathers, where the
// processor has AVX-512 with its 256-bit forms and the texture origin is on four
// bytes; fill_span_clipped_sse2 otherwise. In native/span_wide.cpp, outside the
// core, which only that build compiles.
void fill_span_clipped_wide(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                            const std::uint8_t* texture_origin, int clip_left, int clip_right);
#endif

#ifdef __SSE2__
// Eight texel offsets at once in SSE2 registers, then eight scalar texel loads.
void fill_span_clipped_sse2(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                            const std::uint8_t* texture_origin, int clip_left, int clip_right);
#endif

namespace reference {

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Each pixel's texel straight from the rule above, one pixel at a time, in 64-bit
// arithmetic with explicit floors: the form that the fast filler is checked against.
inline void fill_span_clipped(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                              const std::uint8_t* texture_origin, int clip_left, int clip_right) {
    const std::int64_t w = std::int64_t{xr} - xl;
    if (w < 1) return;
    const std::int64_t ul = left_uv & 0xFF, vl = left_uv >> 8;
    const std::int64_t ur = right_uv & 0xFF, vr = right_uv >> 8;
    const std::int64_t du = (ur - ul) * 65536 / (w + 1);
    const std::int64_t dv = (vr - vl) * 65536 / (w + 1);
    const std::int64_t dv_whole = floor_div(dv, 65536);
    const std::int64_t dv_fraction = dv - 65536 * dv_whole;
    // Only the pixels inside the clip window are visited (k from its first to its last).
    const std::int64_t first = clip_left > xl ? std::int64_t{clip_left} - xl : 0;
    const std::int64_t end = std::int64_t{clip_right} - xl < w ? std::int64_t{clip_right} - xl : w;
    for (std::int64_t k = first; k < end; ++k) {
        const std::int64_t column = xl + k;
        const std::int64_t u = floor_div(ul * 65536 + k * du, 65536);
        const std::int64_t v = k == 0 ? vl : vl + k * dv_whole + floor_div((k - 1) * dv_fraction, 65536);
        const auto offset = static_cast<std::uint32_t>(((v & 0xFF) << 8) | (u & 0xFF));
        row[column] = texture_origin[offset];
    }
}

}  // namespace reference

}  // namespace echocube::render::detail
