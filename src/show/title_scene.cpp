#include "show/title_scene.hpp"

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "history/intro_clip.hpp"
#include "platform/bytes.hpp"
#include "platform/palette.hpp"
#include "platform/platform.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"

namespace echocube::show {

namespace {

constexpr int Width = 320;
constexpr int Height = 200;
constexpr int LogoWidth = assets::LogoWidth;    // 240
constexpr int LogoHeight = assets::LogoHeight;  // 90
constexpr std::uint8_t Transparent = assets::LogoTransparent;

// The scene's counted stages.
constexpr std::uint8_t FadeSteps = 64;
constexpr int WaitsPerFadeStep = 5;
constexpr int StillWaits = 5;
constexpr int StillLogoFrames = 100;
constexpr std::uint8_t LogoWaveFrames = 128;
constexpr std::uint8_t ClipFrames = 128;
constexpr std::uint8_t BrighteningFrames = 8;

// Each call moves a wave on by 8 phase units, that is 4 table entries.
constexpr std::uint8_t PhaseStep = 8;

// Draws `rows` rows of a 240-wide image onto a 320-wide one at (40, 55), skipping 255.
void draw_transparent(const std::uint8_t* source, int rows, Image320 target) {
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* from = source + static_cast<std::size_t>(r) * LogoWidth;
        std::uint8_t* to = target.data() + static_cast<std::size_t>(LogoTop + r) * Width + LogoLeft;
        for (int c = 0; c < LogoWidth; ++c) {
            if (from[c] != Transparent) to[c] = from[c];
        }
    }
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
        logo_wave_table[k] = static_cast<std::int16_t>((wave_table[k] - 50) * 240);
    }
}

void copy_picture_to_screen(Image320 screen, PictureImage picture) {
    platform::copy_bytes(screen.data(), picture.data(), screen.size());
}

void present_back_buffer(std::span<const std::uint8_t, 64000> back_buffer, Image320 screen) {
    platform::copy_bytes(screen.data(), back_buffer.data(), screen.size());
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

void draw_logo(Image320 target, LogoImage logo) {
    draw_transparent(logo.data(), LogoHeight, target);
}

void wave_logo(LogoWaveImage logo_wave_image, LogoImage logo, const LogoWaveTable& logo_wave_table,
               std::uint8_t& logo_wave_phase) {
    const unsigned first_entry = logo_wave_phase / 2u;
    for (int c = 0; c < LogoWidth; ++c) {
        // -1 to 29 rows; the table holds exact multiples of 240.
        const int shift = logo_wave_table[(first_entry + c) % 128u] / LogoWaveWidth;
        for (int r = 0; r < LogoHeight; ++r) {
            const int target_row = shift + r;
            if (target_row < 0) continue;
            logo_wave_image[static_cast<std::size_t>(target_row) * LogoWaveWidth + c] =
                logo[static_cast<std::size_t>(r) * LogoWidth + c];
        }
    }
    logo_wave_phase = static_cast<std::uint8_t>(logo_wave_phase + PhaseStep);
}

void draw_logo_wave(std::span<const std::uint8_t, LogoWaveImageBytes> logo_wave_image,
                    Image320 back_buffer) {
    draw_transparent(logo_wave_image.data(), LogoWaveHeight, back_buffer);
}

LogoWaveImage logo_wave_image(ShowState& state) {
    return LogoWaveImage{state.window_save_storage.data(), LogoWaveImageBytes};
}

void title_scene(platform::Platform& platform, ShowState& state) {
    platform::Display& display = platform.display;
    const Image320 back_buffer{state.back_buffer};
    const LogoWaveImage waving_logo = logo_wave_image(state);

    // The picture's colours as they are before the fade: the brightening starts there.
    platform::fill_palette_staging(state.palette);
    platform::load_title_palette(display, state.palette);
    display.wait_next_retrace();

    // The still picture with the logo, straight on the Screen.
    copy_picture_to_screen(display.screen(), assets::TitlePicture);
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
    for (int frame = 0; frame < StillLogoFrames; ++frame) {
        wobble_picture(back_buffer, assets::TitlePicture, state.wave_table, state.wobble_phase);
        draw_logo(back_buffer, assets::Logo);
        display.wait_retrace();
        present_back_buffer(back_buffer, display.screen());
    }

    // The logo starts to wave; Esc cuts this stage short after the frame just shown.
    build_logo_wave_table(state.wave_table, state.logo_wave_table);
    steps = LogoWaveFrames;
    do {
        wobble_picture(back_buffer, assets::TitlePicture, state.wave_table, state.wobble_phase);
        wave_logo(waving_logo, assets::Logo, state.logo_wave_table, state.logo_wave_phase);
        draw_logo_wave(waving_logo, back_buffer);
        display.wait_retrace();
        present_back_buffer(back_buffer, display.screen());
        if (display.esc_pressed()) break;
    } while (--steps != 0);

    // The clip slides in over both, one clip frame per shown frame.
    state.clip.clip_frame_address = state.arena_base;
    steps = ClipFrames;
    do {
        wobble_picture(back_buffer, assets::TitlePicture, state.wave_table, state.wobble_phase);
        wave_logo(waving_logo, assets::Logo, state.logo_wave_table, state.logo_wave_phase);
        draw_logo_wave(waving_logo, back_buffer);
        history::overlay_clip_frame(platform.arena, state.arena_base, state.clip, back_buffer);
        display.wait_retrace();
        present_back_buffer(back_buffer, display.screen());
    } while (--steps != 0);

    // Picture and logo brighten to white; the clip has ended and draws nothing.
    steps = BrighteningFrames;
    do {
        wobble_picture(back_buffer, assets::TitlePicture, state.wave_table, state.wobble_phase);
        wave_logo(waving_logo, assets::Logo, state.logo_wave_table, state.logo_wave_phase);
        draw_logo_wave(waving_logo, back_buffer);
        history::overlay_clip_frame(platform.arena, state.arena_base, state.clip, back_buffer);
        platform::brighten_title_colours(display, state.palette);
        display.wait_retrace();
        present_back_buffer(back_buffer, display.screen());
    } while (--steps != 0);
}

}  // namespace echocube::show
