#include "picture/picture.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace echocube::picture {

namespace {

constexpr int ceil_div(int a, int b) { return (a + b - 1) / b; }

// The whole Screen as one area.
constexpr ScreenArea Whole{0, ScreenHeight, 0, ScreenWidth, ScreenWidth* ScreenHeight};

}  // namespace

PictureRect fit_picture(int window_width, int window_height) {
    // The picture's shape, across : down = 4 : 3.
    constexpr int across = machine::PictureShape::num;
    constexpr int down = machine::PictureShape::den;
    const int w = std::max(window_width, 1);
    const int h = std::max(window_height, 1);
    PictureRect rect;
    if (w * down > h * across) {  // wider than the picture: bars left and right
        rect.height = h;
        rect.width = std::max((h * across + down / 2) / down, 1);
    } else {  // taller: bars above and below
        rect.width = w;
        rect.height = std::max((w * down + across / 2) / across, 1);
    }
    rect.x = (w - rect.width) / 2;
    rect.y = (h - rect.height) / 2;
    return rect;
}

ScaleFactors integer_factors(int window_width, int window_height) {
    constexpr int across = machine::PixelShape::num;
    constexpr int down = machine::PixelShape::den;
    for (int y = std::max(window_height / ScreenHeight, 1); y > 1; --y) {
        // The pixel's shape times y, rounded half up (5/6: 3 -> 3, 4 -> 3, 5 -> 4, 6 -> 5, 10 -> 8).
        const int x = std::max((y * across + down / 2) / down, 1);
        if (x * ScreenWidth <= window_width) return {x, y};
    }
    return {1, 1};
}

PictureRect integer_picture(int window_width, int window_height) {
    const ScaleFactors f = integer_factors(window_width, window_height);
    PictureRect rect{0, 0, ScreenWidth * f.x, ScreenHeight * f.y};
    rect.x = (std::max(window_width, 1) - rect.width) / 2;
    rect.y = (std::max(window_height, 1) - rect.height) / 2;
    return rect;
}

ScaleFactors upscale_factors(int picture_width, int picture_height, int max_texture_width, int max_texture_height) {
    ScaleFactors f{std::max(ceil_div(picture_width, ScreenWidth), 1),
                   std::max(ceil_div(picture_height, ScreenHeight), 1)};
    if (max_texture_width > 0) f.x = std::clamp(max_texture_width / ScreenWidth, 1, f.x);
    if (max_texture_height > 0) f.y = std::clamp(max_texture_height / ScreenHeight, 1, f.y);
    return f;
}

std::vector<SharpTap> sharp_taps(int source, int output) {
    std::vector<SharpTap> taps(static_cast<std::size_t>(std::max(output, 0)));
    // In units of 1/output of a Screen pixel, window pixel i covers [i * source,
    // (i + 1) * source); Screen pixel s covers [s * output, (s + 1) * output).
    for (int i = 0; i < output; ++i) {
        const std::int64_t begin = static_cast<std::int64_t>(i) * source;
        const std::int64_t end = begin + source;
        const auto s = static_cast<int>(begin / output);
        const std::int64_t edge = static_cast<std::int64_t>(s + 1) * output;
        SharpTap tap{static_cast<std::uint16_t>(s), 0};
        if (end > edge && s + 1 < source) {
            if (end - edge >= output) {
                // Smaller than the Screen: a window pixel spans whole Screen pixels;
                // show the nearest.
                tap.source = static_cast<std::uint16_t>((begin + source / 2) / output);
            } else {
                // Straddles one edge: the share of it the next Screen pixel covers.
                const auto weight = static_cast<int>(((end - edge) * 256 + source / 2) / source);
                if (weight >= 256) tap.source = static_cast<std::uint16_t>(s + 1);
                else tap.next_weight = static_cast<std::uint16_t>(weight);
            }
        }
        taps[static_cast<std::size_t>(i)] = tap;
    }
    return taps;
}

void blend_row_plain(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, std::size_t count,
                     std::uint32_t weight_b) {
    for (std::size_t x = 0; x < count; ++x) out[x] = blend(a[x], b[x], weight_b);
}

void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, std::size_t count,
               std::uint32_t weight_b) {
    std::size_t x = 0;
#if defined(__SSE2__)
    // Each 8-bit channel widened to 16 bits: a * (256 - w) + b * w is at most
    // 255 * 256, so the sum and its top byte are blend()'s, channel by channel.
    const __m128i zero = _mm_setzero_si128();
    const __m128i weight_a16 = _mm_set1_epi16(static_cast<short>(256 - weight_b));
    const __m128i weight_b16 = _mm_set1_epi16(static_cast<short>(weight_b));
    const auto mix = [&](__m128i pa, __m128i pb) {
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(pa, weight_a16), _mm_mullo_epi16(pb, weight_b16));
        return _mm_srli_epi16(sum, 8);
    };
    // Up to 16-byte alignment of `out`, then stores that bypass the cache, as
    // copy_row's do.
    while (x < count && (reinterpret_cast<std::uintptr_t>(out + x) & 15) != 0) {
        out[x] = blend(a[x], b[x], weight_b);
        ++x;
    }
    for (; x + 4 <= count; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i low = mix(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i high = mix(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
    _mm_sfence();
#endif
    blend_row_plain(a + x, b + x, out + x, count - x, weight_b);
}

namespace {

// Copies a scaled row into the window's buffer. With SSE2 the stores bypass this
// core's cache: the buffer is read next by the window system, not by the program,
// and its lines need not be fetched only to be overwritten whole.
void copy_row(const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
    std::size_t x = 0;
#if defined(__SSE2__)
    while (x < count && (reinterpret_cast<std::uintptr_t>(to + x) & 15) != 0) {
        to[x] = from[x];
        ++x;
    }
    for (; x + 4 <= count; x += 4) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + x),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)));
    }
#endif
    std::copy(from + x, from + count, to + x);
}

}  // namespace

void PictureScaler::configure(int window_width, int window_height, bool integer) {
    window_width_ = std::max(window_width, 1);
    window_height_ = std::max(window_height, 1);
    picture_ = integer ? integer_picture(window_width_, window_height_) : fit_picture(window_width_, window_height_);
    // A window smaller than the Screen cannot hold whole factors: fit it instead.
    if (picture_.width > window_width_ || picture_.height > window_height_) {
        picture_ = fit_picture(window_width_, window_height_);
    }
    columns_ = sharp_taps(ScreenWidth, picture_.width);
    whole_columns_ = picture_.width % ScreenWidth == 0 ? picture_.width / ScreenWidth : 0;
    rows_ = sharp_taps(ScreenHeight, picture_.height);
    row_a_.assign(static_cast<std::size_t>(picture_.width), 0);
    row_b_.assign(static_cast<std::size_t>(picture_.width), 0);
}

namespace {

// The first window pixel of a picture axis that shows Screen pixel `first` (alone
// or blended), and one past the last that shows Screen pixel `last - 1`.
std::pair<int, int> window_span(const std::vector<SharpTap>& taps, int first, int last) {
    const auto shows_at_or_after = [&](const SharpTap& tap) {
        return tap.source + (tap.next_weight != 0 ? 1 : 0) >= first;
    };
    const auto begin = std::find_if(taps.begin(), taps.end(), shows_at_or_after);
    auto end = begin;
    while (end != taps.end() && end->source < last) ++end;
    return {static_cast<int>(begin - taps.begin()), static_cast<int>(end - taps.begin())};
}

}  // namespace

void PictureScaler::scale_row(const std::uint8_t* indices, const machine::DacColours& colours, int begin, int end,
                              std::uint32_t* out) const {
    if (whole_columns_ > 0) {
        // Each Screen pixel is exactly whole_columns_ window pixels: no blends.
        const int k = whole_columns_;
        for (int x = begin / k; x < end / k; ++x) out = std::fill_n(out, k, colours[indices[x]]);
        return;
    }
    for (int i = begin; i < end; ++i) {
        const SharpTap tap = columns_[static_cast<std::size_t>(i)];
        const std::uint32_t a = colours[indices[tap.source]];
        *out++ = tap.next_weight == 0 ? a : blend(a, colours[indices[tap.source + 1]], tap.next_weight);
    }
}

void PictureScaler::draw_area(const ScreenArea& area, machine::ScreenView screen, const machine::DacColours& colours,
                              std::uint32_t* pixels, int pitch_bytes) {
    const auto [row_begin, row_end] = window_span(rows_, area.row_begin, area.row_end);
    const auto [column_begin, column_end] = window_span(columns_, area.column_begin, area.column_end);
    if (row_begin >= row_end || column_begin >= column_end) return;
    const auto width = static_cast<std::size_t>(column_end - column_begin);

    // row_a_ holds Screen row `a` scaled across, row_b_ row `b`; rows go down the
    // Screen in order, so each is scaled once.
    int a = -1;
    int b = -1;
    // The columns captured by value: a structured binding cannot be named inside a
    // lambda before C++20 compilers all allow it (Emscripten's clang does not).
    auto scale = [&, first = column_begin, last = column_end](int source, std::vector<std::uint32_t>& into) {
        scale_row(&screen[static_cast<std::size_t>(source) * ScreenWidth], colours, first, last, into.data());
    };
    for (int y = row_begin; y < row_end; ++y) {
        const SharpTap& tap = rows_[static_cast<std::size_t>(y)];
        if (a != tap.source) {
            if (b == tap.source) {
                std::swap(row_a_, row_b_);
                std::swap(a, b);
            } else {
                scale(tap.source, row_a_);
                a = tap.source;
            }
        }
        auto* out = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) +
                                                     static_cast<std::ptrdiff_t>(picture_.y + y) * pitch_bytes) +
                    picture_.x + column_begin;
        if (tap.next_weight == 0) {
            copy_row(row_a_.data(), out, width);
            continue;
        }
        if (b != tap.source + 1) {
            scale(tap.source + 1, row_b_);
            b = tap.source + 1;
        }
        blend_row(row_a_.data(), row_b_.data(), out, width, tap.next_weight);
    }
    drawn_.push_back(
        {picture_.x + column_begin, picture_.y + row_begin, column_end - column_begin, row_end - row_begin});
}

std::span<const PictureRect> PictureScaler::draw(machine::ScreenView screen, const machine::DacColours& colours,
                                                 const RefreshChanges& changes, std::uint32_t* pixels, int pitch_bytes,
                                                 bool everything) {
    drawn_.clear();
    everything = everything || changes.everything();
    const std::span<const ScreenArea> areas = everything ? std::span<const ScreenArea>(&Whole, 1) : changes.areas();
    if (everything) {
        const std::uint32_t border = colours[0];
        for (int y = 0; y < window_height_; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch_bytes);
            if (y < picture_.y || y >= picture_.y + picture_.height) {
                std::fill_n(row, window_width_, border);
            } else {
                std::fill_n(row, picture_.x, border);
                std::fill(row + picture_.x + picture_.width, row + window_width_, border);
            }
        }
    }
    for (const ScreenArea& area : areas) draw_area(area, screen, colours, pixels, pitch_bytes);
    if (everything) drawn_.assign(1, PictureRect{0, 0, window_width_, window_height_});
#if defined(__SSE2__)
    _mm_sfence();  // the streamed stores are done before the window system reads them
#endif
    return drawn_;
}

std::span<const PictureRect> PictureScaler::draw_under(const PictureRect& rect, machine::ScreenView screen,
                                                       const machine::DacColours& colours, std::uint32_t* pixels,
                                                       int pitch_bytes) {
    const int left = std::max(rect.x, picture_.x) - picture_.x;
    const int top = std::max(rect.y, picture_.y) - picture_.y;
    const int right = std::min(rect.x + rect.width, picture_.x + picture_.width) - picture_.x;
    const int bottom = std::min(rect.y + rect.height, picture_.y + picture_.height) - picture_.y;
    if (right <= left || bottom <= top || rows_.empty() || columns_.empty()) return drawn_;
    // The Screen pixels those window pixels show, the blended next ones included.
    const auto last = [](const std::vector<SharpTap>& taps, int i) {
        const SharpTap& tap = taps[static_cast<std::size_t>(i)];
        return tap.source + (tap.next_weight != 0 ? 2 : 1);
    };
    const ScreenArea area{rows_[static_cast<std::size_t>(top)].source, std::min(last(rows_, bottom - 1), ScreenHeight),
                          columns_[static_cast<std::size_t>(left)].source,
                          std::min(last(columns_, right - 1), ScreenWidth), 0};
    draw_area(area, screen, colours, pixels, pitch_bytes);
#if defined(__SSE2__)
    _mm_sfence();
#endif
    return drawn_;
}

}  // namespace echocube::picture
