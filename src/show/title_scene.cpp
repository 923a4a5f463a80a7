#include "show/title_scene.hpp"

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "history/intro_clip.hpp"
#include "platform/bytes.hpp"
#include "platform/palette.hpp"
#include "platform/platform.hpp"
#include "show/schedule.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"

namespace echocube::show {

namespace {

constexpr int Width = platform::ScreenWidth;
constexpr int Height = platform::ScreenHeight;
constexpr int LogoWidth = assets::LogoWidth;    // 240
constexpr int LogoHeight = assets::LogoHeight;  // 90
constexpr std::uint8_t Transparent = assets::LogoTransparent;

// Each call moves a wave on by 8 phase units, that is 4 table entries.
constexpr std::uint8_t PhaseStep = 8;

std::uint32_t load_word(const std::uint8_t* bytes) {
    std::uint32_t word;
    __builtin_memcpy(&word, bytes, sizeof word);
    return word;
}

void store_word(std::uint8_t* bytes, std::uint32_t word) { __builtin_memcpy(bytes, &word, sizeof word); }

// Bit 7 of each byte of `word` that is not 0, the other bits clear. It is exact
// for every byte (nothing carries between them), unlike the quicker test for whether
// any byte is 0.
std::uint32_t nonzero_bytes(std::uint32_t word) { return (((word & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | word) & 0x80808080u; }

// 255 in each byte where bit 7 is set, 0 elsewhere.
std::uint32_t whole_bytes(std::uint32_t high_bits) { return high_bits | (high_bits - (high_bits >> 7)); }

// One word of the logo onto the target: skipped when all four bytes are transparent,
// stored whole when none is, and else blended: a transparent byte (255) of the
// source ANDed with the target's byte gives the target's, so each byte is the
// source's AND the target's where transparent, the source's elsewhere.
[[gnu::always_inline]] inline void draw_transparent_word(const std::uint8_t* from, std::uint8_t* to) {
    const std::uint32_t word = load_word(from);
    if (word == 0xFFFFFFFFu) return;
    // The quick test for a zero byte, on the complement: exact for the word as a whole.
    if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
        store_word(to, word);
        return;
    }
    const std::uint32_t opaque = whole_bytes(nonzero_bytes(~word));
    store_word(to, word & (load_word(to) | opaque));
}

}  // namespace

namespace detail {

// Each byte is chosen by a mask instead of a branch (the logo's transparent bytes
// come and go too irregularly for a branch to be predicted), which also lets the
// compiler copy many bytes at once.
void draw_transparent_plain(const std::uint8_t* source, int rows, Image320 target) {
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* from = source + static_cast<std::size_t>(r) * LogoWidth;
        std::uint8_t* to = target.data() + static_cast<std::size_t>(LogoTop + r) * Width + LogoLeft;
        for (int c = 0; c < LogoWidth; ++c) {
            // All ones where the source byte is transparent, else zero.
            const auto keep = static_cast<std::uint8_t>(0u - static_cast<unsigned>(from[c] == Transparent));
            to[c] = static_cast<std::uint8_t>((to[c] & keep) | (from[c] & ~keep));
        }
    }
}

// Eight bytes a step, as two words: both all transparent (the waving logo's wide
// margins) is skipped at once, else each word on its own: stored whole if none of its
// bytes is transparent, blended if some are.
void draw_transparent_words(const std::uint8_t* source, int rows, Image320 target) {
    static_assert(LogoWidth % 8 == 0);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* from = source + static_cast<std::size_t>(r) * LogoWidth;
        std::uint8_t* to = target.data() + static_cast<std::size_t>(LogoTop + r) * Width + LogoLeft;
        for (int c = 0; c < LogoWidth; c += 8) {
            if ((load_word(from + c) & load_word(from + c + 4)) == 0xFFFFFFFFu) continue;
            draw_transparent_word(from + c, to + c);
            draw_transparent_word(from + c + 4, to + c + 4);
        }
    }
}

}  // namespace detail

namespace {

// The fastest form the target has: the plain loop vectorises with SSE2 (every x86-64);
// elsewhere (the 386, the web) four bytes a step do far less work.
void draw_transparent(const std::uint8_t* source, int rows, Image320 target) {
#ifdef __SSE2__
    detail::draw_transparent_plain(source, rows, target);
#else
    detail::draw_transparent_words(source, rows, target);
#endif
}

}  // namespace

void build_wave_table(WaveTable& wave_table) {
    for (int j = 0; j < 64; ++j) {
        wave_table[j] = static_cast<std::int16_t>(64 + (assets::SineTable[8 * j] >> 4));
    }
    for (int j = 0; j < 64; ++j) {
        wave_table[64 + j] = static_cast<std::int16_t>(64 - (assets::SineTable[8 * j] >> 4));
    }
}

void build_logo_wave_table(const WaveTable& wave_table, LogoWaveTable& logo_wave_table) {
    for (std::size_t k = 0; k < logo_wave_table.size(); ++k) {
        logo_wave_table[k] = static_cast<std::int16_t>((wave_table[k] - 50) * LogoWaveWidth);
    }
}

void copy_picture_to_screen(platform::Display& display, PictureImage picture) {
    display.write_screen(0, picture.first<platform::ScreenBytes>());
}

void present_back_buffer(platform::ScreenView back_buffer, platform::Display& display) {
    display.write_screen(0, back_buffer);
}

void wobble_picture(Image320 back_buffer, PictureImage picture, const WaveTable& wave_table,
                    std::uint8_t& wobble_phase) {
    const unsigned first_entry = wobble_phase / 2u;
    for (int r = 0; r < Height; ++r) {
        // w is 49..79: row 199 reads up to 79 bytes of the tail behind the picture.
        const auto w = static_cast<std::size_t>(wave_table[(first_entry + r) % 128u]);
        platform::copy_bytes(back_buffer.data() + static_cast<std::size_t>(r) * Width,
                             picture.data() + static_cast<std::size_t>(r) * Width + w, Width);
    }
    wobble_phase = static_cast<std::uint8_t>(wobble_phase + PhaseStep);
}

void draw_logo(Image320 target, LogoImage logo) { draw_transparent(logo.data(), LogoHeight, target); }

void wave_logo(LogoWaveImage logo_wave_image, LogoImage logo, const LogoWaveTable& logo_wave_table,
               std::uint8_t& logo_wave_phase) {
    // A build whose runtime draws the logo's runs (the DOS build) waves it through the
    // LogoWaveImage only for a logo the runs cannot stand in for: there the compact
    // form is enough.
#if defined(__SSE2__) || defined(ECHOCUBE_RUNTIME_LOGO_RUNS)
    detail::wave_logo_rows(logo_wave_image, logo, logo_wave_table, logo_wave_phase);
#else
    detail::wave_logo_columns(logo_wave_image, logo, logo_wave_table, logo_wave_phase);
#endif
}

namespace detail {

void wave_logo_rows(LogoWaveImage logo_wave_image, LogoImage logo, const LogoWaveTable& logo_wave_table,
                    std::uint8_t& logo_wave_phase) {
    // Where each column's logo row 0 lands in the image, a shift of -1 to 29 rows:
    // the table holds exact multiples of 240, so the entry plus the column is the
    // byte offset. Then the logo is walked row by row, in the order it is stored.
    const unsigned first_entry = logo_wave_phase / 2u;
    std::array<int, LogoWidth> column_start;
    for (int c = 0; c < LogoWidth; ++c) {
        column_start[c] = logo_wave_table[(first_entry + c) % 128u] + c;
    }
    // Row 0 lands above the image (offset below 0) in the columns shifted by -1 row;
    // those bytes are not written. Every later row lands inside.
    for (int c = 0; c < LogoWidth; ++c) {
        if (column_start[c] >= 0) logo_wave_image[static_cast<std::size_t>(column_start[c])] = logo[c];
    }
    for (int r = 1; r < LogoHeight; ++r) {
        const std::uint8_t* from = logo.data() + static_cast<std::size_t>(r) * LogoWidth;
        std::uint8_t* to = logo_wave_image.data() + static_cast<std::size_t>(r) * LogoWaveWidth;
        // Eight columns a pass (240 is a multiple of 8), so that the loop's own counting
        // is a small part of the work.
        static_assert(LogoWidth % 8 == 0);
        for (int c = 0; c < LogoWidth; c += 8) {
            for (int k = 0; k < 8; ++k) to[column_start[c + k]] = from[c + k];
        }
    }
    logo_wave_phase = static_cast<std::uint8_t>(logo_wave_phase + PhaseStep);
}

namespace {

// Rows 0 to 88 of a strip of sizeof(Piece) columns from one 240-wide image to another:
// a load and a store a row at constant offsets.
template <typename Piece>
[[gnu::always_inline]] inline void copy_strip(const std::uint8_t* from, std::uint8_t* to) {
#pragma GCC unroll 89
    for (int r = 0; r < LogoHeight - 1; ++r) {
        Piece piece;
        __builtin_memcpy(&piece, from + r * LogoWidth, sizeof piece);
        __builtin_memcpy(to + r * LogoWidth, &piece, sizeof piece);
    }
}

// Columns c to c + sizeof(Piece) - 1, which all have the shift `entry` (a LogoWaveTable
// entry): logo row 0 (unless it lands above the image), then rows 1 to 89.
template <typename Piece>
void wave_strip(std::uint8_t* image, const std::uint8_t* logo, int c, int entry) {
    const int row_1 = entry + LogoWaveWidth + c;  // the image offset of logo row 1
    const std::uint8_t* from = logo + c;
    if (row_1 >= LogoWaveWidth) __builtin_memcpy(image + row_1 - LogoWaveWidth, from, sizeof(Piece));
    copy_strip<Piece>(from + LogoWidth, image + row_1);
}

}  // namespace

void wave_logo_columns(LogoWaveImage logo_wave_image, LogoImage logo, const LogoWaveTable& logo_wave_table,
                       std::uint8_t& logo_wave_phase) {
    // Column by column: both images have rows of 240 bytes, so a column's rows lie at
    // the same strides in each, and a column's rows unroll into a load and a store
    // apiece. Neighbouring columns often share a shift (the wave is flat near its crests),
    // and then they move together: four columns with one shift as 32-bit pieces, two
    // as 16-bit ones.
    static_assert(LogoWaveWidth == LogoWidth && LogoWidth % 4 == 0);
    const unsigned first_entry = logo_wave_phase / 2u;
    std::uint8_t* const image = logo_wave_image.data();
    for (int c = 0; c < LogoWidth; c += 4) {
        int entry[4];
        for (int k = 0; k < 4; ++k) entry[k] = logo_wave_table[(first_entry + c + k) % 128u];
        if (entry[0] == entry[1] && entry[1] == entry[2] && entry[2] == entry[3]) {
            wave_strip<std::uint32_t>(image, logo.data(), c, entry[0]);
            continue;
        }
        for (int k = 0; k < 4; k += 2) {
            if (entry[k] == entry[k + 1]) {
                wave_strip<std::uint16_t>(image, logo.data(), c + k, entry[k]);
            } else {
                wave_strip<std::uint8_t>(image, logo.data(), c + k, entry[k]);
                wave_strip<std::uint8_t>(image, logo.data(), c + k + 1, entry[k + 1]);
            }
        }
    }
    logo_wave_phase = static_cast<std::uint8_t>(logo_wave_phase + PhaseStep);
}

}  // namespace detail

void draw_logo_wave(std::span<const std::uint8_t, LogoWaveImageBytes> logo_wave_image, Image320 back_buffer) {
    draw_transparent(logo_wave_image.data(), LogoWaveHeight, back_buffer);
}

LogoWaveImage logo_wave_image(ShowState& state) {
    return LogoWaveImage{state.window_save_storage.data(), LogoWaveImageBytes};
}

void build_logo_runs(LogoRuns& runs, LogoImage logo) {
    std::size_t count = 0;
    runs.complete = true;
    for (int c = 0; c < LogoWidth; ++c) {
        runs.column_first[c] = static_cast<std::uint16_t>(count);
        int r = 0;
        while (r < LogoHeight) {
            if (logo[static_cast<std::size_t>(r * LogoWidth + c)] == Transparent) {
                ++r;
                continue;
            }
            const int top = r;
            while (r < LogoHeight && logo[static_cast<std::size_t>(r * LogoWidth + c)] != Transparent) ++r;
            if (count == LogoRuns::Capacity) {
                runs.complete = false;
                continue;
            }
            runs.top[count] = static_cast<std::uint8_t>(top);
            runs.length[count] = static_cast<std::uint8_t>(r - top);
            ++count;
        }
    }
    runs.column_first[LogoWidth] = static_cast<std::uint16_t>(count);
}

void set_logo_wave_shifts(LogoRuns& runs, const LogoWaveTable& logo_wave_table) {
    bool exact = runs.complete;
    for (std::size_t k = 0; k < logo_wave_table.size(); ++k) {
        exact &= logo_wave_table[k] % LogoWaveWidth == 0;
        runs.shift_rows[k] = static_cast<std::int8_t>(logo_wave_table[k] / LogoWaveWidth);
    }
    // The fewest transparent rows any column has at its top and at its bottom: above
    // its first run and below its last.
    int top_margin = LogoHeight, bottom_margin = LogoHeight;
    for (int c = 0; c < LogoWidth; ++c) {
        const unsigned first = runs.column_first[c], end = runs.column_first[c + 1];
        if (first == end) continue;
        const int top = runs.top[first];
        const int bottom = LogoHeight - (runs.top[end - 1] + runs.length[end - 1]);
        if (top < top_margin) top_margin = top;
        if (bottom < bottom_margin) bottom_margin = bottom;
    }
    // From one call to the next a column moves on by four entries (8 phase units).
    for (std::size_t k = 0; k < runs.shift_rows.size(); ++k) {
        const int shift = runs.shift_rows[k];
        const int change = runs.shift_rows[(k + PhaseStep / 2) % runs.shift_rows.size()] - shift;
        exact &= change <= top_margin && -change <= bottom_margin;
        exact &= shift + top_margin >= 0 && shift + LogoHeight - 1 - bottom_margin < LogoWaveHeight;
    }
    runs.waves_exactly = exact;
}

namespace {

// `length` bytes down a column of the Logo onto a column of a 320-wide image.
[[maybe_unused, gnu::always_inline]] inline void copy_column(const std::uint8_t* from, std::uint8_t* to, int length) {
#pragma GCC unroll 8
    for (int k = 0; k < length; ++k) to[k * Width] = from[k * LogoWidth];
}

}  // namespace

#ifdef ECHOCUBE_RUNTIME_LOGO_RUNS
// A build may supply this loop by hand, in its runtime (the DOS build does, for the
// 386: src/dos/logo_runs.cpp): the same copies, `shifts` null for the still logo.
extern "C" void echocube_draw_logo_runs(std::uint8_t* target, const std::uint8_t* logo,
                                        const std::uint16_t* column_first, const std::uint8_t* tops,
                                        const std::uint8_t* lengths, const std::int8_t* shifts, unsigned first_entry);
#endif

void draw_logo_runs(Image320 target, LogoImage logo, const LogoRuns& runs, bool waving, unsigned first_entry) {
#ifdef ECHOCUBE_RUNTIME_LOGO_RUNS
    echocube_draw_logo_runs(target.data(), logo.data(), runs.column_first.data(), runs.top.data(), runs.length.data(),
                            waving ? runs.shift_rows.data() : nullptr, first_entry);
#else
    for (int c = 0; c < LogoWidth; ++c) {
        const int shift = waving ? runs.shift_rows[(first_entry + static_cast<unsigned>(c)) % 128u] : 0;
        std::uint8_t* const column = target.data() + (LogoTop + shift) * Width + LogoLeft + c;
        const std::uint8_t* const source = logo.data() + c;
        for (unsigned run = runs.column_first[c]; run < runs.column_first[c + 1]; ++run) {
            const int top = runs.top[run];
            copy_column(source + top * LogoWidth, column + top * Width, runs.length[run]);
        }
    }
#endif
}

namespace {

// The four stages that compose their frames in the BackBuffer, in the order they run.
// Each adds one thing to the frame of the stage before it.
enum class TitleStage {
    still_logo,   // the wobbling picture under the still logo
    logo_wave,    // the logo waves
    clip,         // the clip's frame over both
    brightening,  // the colours brighten, after the clip has ended
};

// Where the target has no SSE2 (the 386, the page), the logo is drawn by its column
// runs: the transparent copy of the whole logo, or of the waving logo's image after
// the wave has been written into it, costs far more there than the opaque bytes alone.
#ifdef __SSE2__
constexpr bool DrawLogoByRuns = false;
#else
constexpr bool DrawLogoByRuns = true;
#endif

// One frame of a BackBuffer stage: composed off screen, then shown at the retrace.
void title_frame(platform::Platform& platform, ShowState& state, TitleStage stage) {
    const Image320 back_buffer{state.back_buffer};
    const LogoRuns& runs = state.logo_runs;
    wobble_picture(back_buffer, assets::TitlePicture, state.wave_table, state.wobble_phase);
    if (stage == TitleStage::still_logo) {
        if (DrawLogoByRuns && runs.complete) {
            draw_logo_runs(back_buffer, assets::Logo, runs, false, 0);
        } else {
            draw_logo(back_buffer, assets::Logo);
        }
    } else if (DrawLogoByRuns && runs.waves_exactly) {
        // The LogoWaveImage is not written: what it would show is drawn straight away.
        draw_logo_runs(back_buffer, assets::Logo, runs, true, state.logo_wave_phase / 2u);
        state.logo_wave_phase = static_cast<std::uint8_t>(state.logo_wave_phase + PhaseStep);
    } else {
        const LogoWaveImage waving_logo = logo_wave_image(state);
        wave_logo(waving_logo, assets::Logo, state.logo_wave_table, state.logo_wave_phase);
        draw_logo_wave(waving_logo, back_buffer);
    }
    if (stage == TitleStage::clip || stage == TitleStage::brightening) {
        history::overlay_clip_frame(platform.arena, state.arena_base, state.clip, back_buffer);
    }
    if (stage == TitleStage::brightening) platform::brighten_title_colours(platform.display, state.palette);
    platform.display.wait_retrace();
    present_back_buffer(back_buffer, platform.display);
}

}  // namespace

void title_scene(platform::Platform& platform, ShowState& state) {
    platform::Display& display = platform.display;

    // The picture's colours as they are before the fade: the brightening starts there.
    platform::fill_palette_staging(state.palette);
    platform::load_title_palette(display, state.palette);
    display.wait_next_retrace();

    // The still picture with the logo, straight on the Screen.
    copy_picture_to_screen(display, assets::TitlePicture);
    draw_logo(display.screen(), assets::Logo);
    for (int i = 0; i < StillWaits; ++i) display.wait_next_retrace();

    // The picture's colours move to their second colouring, one unit every 5 refreshes.
    std::uint8_t steps = FadeSteps;
    do {
        for (int i = 0; i < WaitsPerFadeStep; ++i) display.wait_next_retrace();
        platform::step_picture_colours(display, state.palette);
    } while (--steps != 0);

    // The wobbling picture under the still logo.
    build_wave_table(state.wave_table);
    for (int frame = 0; frame < StillLogoFrames; ++frame) title_frame(platform, state, TitleStage::still_logo);

    // The logo starts to wave; Esc cuts this stage short after the frame just shown.
    build_logo_wave_table(state.wave_table, state.logo_wave_table);
    set_logo_wave_shifts(state.logo_runs, state.logo_wave_table);
    steps = LogoWaveFrames;
    do {
        title_frame(platform, state, TitleStage::logo_wave);
        if (display.esc_pressed()) break;
    } while (--steps != 0);

    // The clip slides in over both, one clip frame per shown frame.
    state.clip.clip_frame_address = state.arena_base;
    steps = ClipFrames;
    do title_frame(platform, state, TitleStage::clip);
    while (--steps != 0);

    // Picture and logo brighten to white; the clip has ended and draws nothing.
    steps = BrighteningFrames;
    do title_frame(platform, state, TitleStage::brightening);
    while (--steps != 0);
}

}  // namespace echocube::show
