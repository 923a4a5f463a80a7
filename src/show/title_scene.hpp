// The title scene's pieces: the picture and logo copies, the sideways wobble of the
// picture row by row, the up-and-down wave of the logo column by column, and the
// two wave tables they read. title_scene itself (stages.hpp) strings them together.
//
// Images are 8-bit palette indices, rows top to bottom, no gaps:
//   TitlePicture   320 x 200 plus an 80-byte tail (64 x 0, 16 x 255) that the wobble
//                  reads on the last row
//   Logo           240 x 90, 255 transparent, drawn at columns 40-279, rows 55-144
//   LogoWaveImage  240 x 120, the waving logo, the first 28,800 bytes of
//                  WindowSaveStorage; drawn at columns 40-279, rows 55-174
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "assets/artwork.hpp"
#include "platform/display.hpp"
#include "show/logo_runs.hpp"

namespace echocube::show {

struct ShowState;

inline constexpr int LogoLeft = 40;
inline constexpr int LogoTop = 55;
inline constexpr int LogoWaveWidth = assets::LogoWidth;
inline constexpr int LogoWaveHeight = 120;
inline constexpr std::size_t LogoWaveImageBytes = LogoWaveWidth * 120;  // 28,800

using WaveTable = std::array<std::int16_t, 128>;
using LogoWaveTable = std::array<std::int16_t, 128>;
using Image320 = platform::Screen;
using LogoWaveImage = std::span<std::uint8_t, LogoWaveImageBytes>;
// The TitlePicture with its 80-byte tail, and the Logo.
using PictureImage = std::span<const std::uint8_t, assets::TitlePictureBytes>;
using LogoImage = std::span<const std::uint8_t, 21600>;

// Entry j (0..63) is 64 + SineTable[8j] / 16, entry 64 + j is 64 - SineTable[8j] / 16:
// one period of a wave around 64 with an amplitude of 15 (values 49 to 79).
void build_wave_table(WaveTable& wave_table);

// Entry k is (WaveTable[k] - 50) * 240: a column's shift of -1 to 29 rows, in bytes of
// the 240-wide LogoWaveImage.
void build_logo_wave_table(const WaveTable& wave_table, LogoWaveTable& logo_wave_table);

// The first 64,000 bytes of the TitlePicture to the Screen.
void copy_picture_to_screen(platform::Display& display, PictureImage picture);

// The whole BackBuffer to the Screen.
void present_back_buffer(platform::ScreenView back_buffer, platform::Display& display);

// Every BackBuffer row r is the 320 picture bytes from r * 320 + w, w being WaveTable
// entry (wobble_phase / 2 + r) mod 128; then the phase moves on by 8 (mod 256).
void wobble_picture(Image320 back_buffer, PictureImage picture, const WaveTable& wave_table,
                    std::uint8_t& wobble_phase);

// The Logo onto a 320-wide image at (40, 55), its 255 bytes skipped.
void draw_logo(Image320 target, LogoImage logo);

// Writes each Logo column c into LogoWaveImage shifted down by LogoWaveTable entry
// (logo_wave_phase / 2 + c) mod 128 (in rows), all 90 bytes including 255; a target
// row above the image is skipped. Then the phase moves on by 8 (mod 256).
void wave_logo(LogoWaveImage logo_wave_image, LogoImage logo, const LogoWaveTable& logo_wave_table,
               std::uint8_t& logo_wave_phase);

// LogoWaveImage onto the BackBuffer at (40, 55), its 255 bytes skipped.
void draw_logo_wave(std::span<const std::uint8_t, LogoWaveImageBytes> logo_wave_image, Image320 back_buffer);

// LogoWaveImage: the start of WindowSaveStorage.
LogoWaveImage logo_wave_image(ShowState& state);

// The Logo's opaque bytes as column runs (logo_runs.hpp).
void build_logo_runs(LogoRuns& runs, LogoImage logo);

// Each LogoWaveTable entry's shift in rows, and whether the runs drawn at those shifts
// give what wave_logo and draw_logo_wave give: they do when every column's shift
// changes from one call to the next by no more rows than the column has transparent
// rows at its top (when it moves down) or at its bottom (when it moves up), so that
// what wave_logo leaves behind in the LogoWaveImage is transparent; and when no shift
// puts an opaque byte above or below the image.
void set_logo_wave_shifts(LogoRuns& runs, const LogoWaveTable& logo_wave_table);

// The logo by its runs onto a 320-wide image at (40, 55), each column shifted down by
// `shift_rows` entry (first_entry + c) mod 128, or not at all (the still logo).
void draw_logo_runs(Image320 target, LogoImage logo, const LogoRuns& runs, bool waving, unsigned first_entry);

// The forms of the inner loops; the routines above use the fastest the target has,
// and the tests hold each to the plain one.
namespace detail {

// `rows` rows of a 240-wide image onto a 320-wide one at (40, 55), 255 skipped: the
// plain form, byte by byte, and one that takes four bytes a step.
void draw_transparent_plain(const std::uint8_t* source, int rows, Image320 target);
void draw_transparent_words(const std::uint8_t* source, int rows, Image320 target);

// wave_logo walking the logo row by row (stores scattered over the columns), or
// column by column (89 stores at constant offsets each).
void wave_logo_rows(LogoWaveImage logo_wave_image, LogoImage logo, const LogoWaveTable& logo_wave_table,
                    std::uint8_t& logo_wave_phase);
void wave_logo_columns(LogoWaveImage logo_wave_image, LogoImage logo, const LogoWaveTable& logo_wave_table,
                       std::uint8_t& logo_wave_phase);

}  // namespace detail

}  // namespace echocube::show
