// The span filler sixteen pixels a step, for x86-64 processors with AVX-512: the
// native build's filler (ECHOCUBE_WIDE_SPAN_FILLER, render/span.hpp). This folder is
// outside the show's core: only the native build compiles it, so the freestanding
// check, the DOS build and the web build never see it, and their fillers are the
// ones in render/span.cpp.
//
// The accumulators are span.cpp's: u and v 8.16 in the low 24 bits of 32-bit lanes,
// v's starting one fraction F below vL so that its carries come a pixel late, pixel
// 0 taking vL itself. Sixteen lanes hold sixteen consecutive pixels and give their
// sixteen texel offsets at once. A whole step reads its sixteen texels with plain
// byte loads, one at each lane's offset; the last, shorter step of a span
// gathers them with eight-lane gathers under a mask (the second only where more
// than eight pixels are left), so that nothing past the span is read or written. On
// the AMD EPYC this was measured on, sixteen byte loads and stores take less time
// than one sixteen-lane gather, and two eight-lane gathers less than one of sixteen
// (docs/speed.md). A gather reads four bytes a texel, at the texel's offset rounded
// down to four and shifted into place: with a texture origin on four bytes (the
// TextureBlock is aligned so), every read stays inside the 65,536-byte window, as
// the byte loads do. Where the processor lacks AVX-512 with its 256-bit forms (or
// its system does not keep the registers), or an origin is not on four bytes, the
// SSE2 filler draws the span.
// GCC 12's AVX-512 headers start some results from an undefined register, which its
// own -Wmaybe-uninitialized then reports inside the headers (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>

#include "render/span.hpp"

namespace echocube::render::detail {

namespace {

// AVX-512 Foundation (32-bit lanes, the narrowing store) and its 256-bit forms (the
// eight-lane gathers under a mask) are all the filler uses. GCC's check also asks
// the system whether it saves the registers.
bool has_avx512() {
    __builtin_cpu_init();  // the check may run before the run-time library's own start-up
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
const bool HasAvx512 = has_avx512();

// The steps' divisions by w + 1, as a multiplication where w + 1 is below 512 (every
// span of a frame): by ceil(2^40 / d) and a shift of 40. For a numerator of at most
// 2^24 in size that gives the truncated quotient exactly (the multiplier's excess
// over 2^40 / d, below one, adds less than 2^24 / 2^40 to the quotient, and a
// quotient's fraction is at most 1 - 1 / d, so never reaches the next integer), as
// the check below confirms for every numerator the filler divides. The two integer
// divisions it saves were a good part of a short span's set-up.
constexpr std::uint32_t ReciprocalLimit = 512;

struct Reciprocals {
    std::uint64_t of[ReciprocalLimit]{};
    constexpr Reciprocals() {
        for (std::uint64_t d = 1; d < ReciprocalLimit; ++d) of[d] = ((std::uint64_t{1} << 40) + d - 1) / d;
    }
};
constexpr Reciprocals StepReciprocals{};

constexpr std::int32_t divide(std::int32_t numerator, std::int32_t divisor) {
    if (divisor >= static_cast<std::int32_t>(ReciprocalLimit)) return numerator / divisor;
    const std::uint64_t size = static_cast<std::uint32_t>(numerator < 0 ? -numerator : numerator);
    const auto quotient = static_cast<std::int32_t>((size * StepReciprocals.of[divisor]) >> 40);
    return numerator < 0 ? -quotient : quotient;
}

// Every numerator of a step, (right - left) * 65536 with 8-bit ends, by every divisor
// the table serves (w + 1 >= 2).
constexpr bool divides_as_the_division_does() {
    for (std::int32_t divisor = 2; divisor < static_cast<std::int32_t>(ReciprocalLimit); ++divisor) {
        for (std::int32_t difference = -255; difference <= 255; ++difference) {
            if (divide(difference * 65536, divisor) != difference * 65536 / divisor) return false;
        }
    }
    return true;
}
static_assert(divides_as_the_division_does());

__attribute__((target("avx512f,avx512vl"))) void fill_span_clipped_avx512(int xl, int xr, std::uint16_t left_uv,
                                                                          std::uint16_t right_uv, std::uint8_t* row,
                                                                          const std::uint8_t* texture_origin,
                                                                          int clip_left, int clip_right) {
    const int w = xr - xl;
    if (w < 1) return;
    const int first = xl > clip_left ? xl : clip_left;
    const int end = xr < clip_right ? xr : clip_right;
    if (end <= first) return;
    const int ul = left_uv & 0xFF, vl = left_uv >> 8;
    const int ur = right_uv & 0xFF, vr = right_uv >> 8;
    // Plain differences of the 8-bit values: never the short way across 255 to 0.
    const auto du = static_cast<std::uint32_t>(divide((ur - ul) * 65536, w + 1));
    const auto dv = static_cast<std::uint32_t>(divide((vr - vl) * 65536, w + 1));
    // Skipped (clipped) pixels advance the coordinates as if they had been drawn.
    const auto skipped = static_cast<std::uint32_t>(first - xl);
    const std::uint32_t u_acc = (static_cast<std::uint32_t>(ul) << 16) + skipped * du;
    const std::uint32_t v_acc = (static_cast<std::uint32_t>(vl) << 16) - (dv & 0xFFFFu) + skipped * dv;

    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i u = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(u_acc)),
                                 _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<int>(du))));
    __m512i v = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(v_acc)),
                                 _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<int>(dv))));
    const __m512i step_u = _mm512_set1_epi32(static_cast<int>(16 * du));
    const __m512i step_v = _mm512_set1_epi32(static_cast<int>(16 * dv));
    const __m512i v_bits = _mm512_set1_epi32(0xFF00);
    const __m512i u_bits = _mm512_set1_epi32(0xFF);
    const __m512i within_four = _mm512_set1_epi32(3);
    const auto* texels = reinterpret_cast<const int*>(texture_origin);

    // Pixel 0, when drawn, takes vL itself: its lane, in the first step only.
    __m512i v_now = skipped == 0 ? _mm512_mask_blend_epi32(1, v, _mm512_set1_epi32(vl << 16)) : v;
    std::uint8_t* out = row + first;
    auto count = static_cast<unsigned>(end - first);
    while (true) {
        // The texel offsets 256 * v + u.
        const __m512i offsets = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v_now, 8), v_bits),
                                                _mm512_and_si512(_mm512_srli_epi32(u, 16), u_bits));
        if (count >= 16) {
            alignas(64) std::uint32_t lane_offsets[16];
            _mm512_store_si512(lane_offsets, offsets);
            for (int k = 0; k < 16; ++k) out[k] = texture_origin[lane_offsets[k]];
            out += 16;
            count -= 16;
            if (count == 0) return;
            u = _mm512_add_epi32(u, step_u);
            v = _mm512_add_epi32(v, step_v);
            v_now = v;
        } else {
            // The four-byte words holding the texels, and where in each word the texel is.
            const __m512i words = _mm512_andnot_si512(within_four, offsets);
            const __m512i shifts = _mm512_slli_epi32(_mm512_and_si512(offsets, within_four), 3);
            const auto lanes = static_cast<__mmask16>((1u << count) - 1u);
            const __m256i low = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), static_cast<__mmask8>(lanes),
                                                             _mm512_castsi512_si256(words), texels, 1);
            __m256i high = _mm256_setzero_si256();
            if (count > 8) {
                high = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), static_cast<__mmask8>(lanes >> 8),
                                                    _mm512_extracti64x4_epi64(words, 1), texels, 1);
            }
            const __m512i gathered = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
            _mm512_mask_cvtepi32_storeu_epi8(out, lanes, _mm512_srlv_epi32(gathered, shifts));
            return;
        }
    }
}

}  // namespace

void fill_span_clipped_wide(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                            const std::uint8_t* texture_origin, int clip_left, int clip_right) {
    if (HasAvx512 && (reinterpret_cast<std::uintptr_t>(texture_origin) & 3) == 0) {
        fill_span_clipped_avx512(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right);
    } else {
        fill_span_clipped_sse2(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right);
    }
}

}  // namespace echocube::render::detail
