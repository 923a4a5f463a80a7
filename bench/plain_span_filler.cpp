// The plain reference span filler in the fast one's place, for the show benchmark's
// twin (echocube_show_bench_plain_filler). Linked as an object ahead of the core
// library, this definition is the one the edge scanner finds, so the core's own span
// filler is never taken from the library. Should anything need a further symbol of
// the core's span filler, the link fails with a duplicate definition instead of
// mixing the two fillers.
#include <cstdint>

#include "render/span.hpp"

namespace echocube::render {

namespace detail {

void fill_span_clipped(int xl, int xr, std::uint16_t left_uv, std::uint16_t right_uv, std::uint8_t* row,
                       const std::uint8_t* texture_origin, int clip_left, int clip_right) {
    reference::fill_span_clipped(xl, xr, left_uv, right_uv, row, texture_origin, clip_left, clip_right);
}

}  // namespace detail

}  // namespace echocube::render
