// Everything the show shares between its stages: one instance for the whole run,
// made before the arena is taken; nothing is allocated after that.
#pragma once

#include <array>
#include <cstdint>

#include "history/frames.hpp"
#include "platform/display.hpp"
#include "platform/palette.hpp"
#include "render/types.hpp"
#include "show/logo_runs.hpp"

namespace echocube::show {

inline constexpr std::size_t BackBufferBytes = platform::ScreenBytes;
inline constexpr std::size_t WindowSaveStorageBytes = 31200;

struct ShowState {
    // Fills the working copies from the built-in tables: the TitlePalette with its
    // targets, the TextureBlock's sheet and BigTexture, WindowSaveStorage all 255.
    ShowState();

    std::uint32_t arena_base = 0;

    platform::PaletteState palette;
    render::TextureBlock textures;

    render::CubePose pose;
    render::ScreenVertices vertices;
    render::Quad quad;
    render::EdgeTables edges;

    history::FrameCursor frames;
    history::ClipPlayback clip;

    // The title scene's composing buffer, later the tiled backdrop.
    std::array<std::uint8_t, BackBufferBytes> back_buffer{};
    // The waving logo (240 x 120) during the title scene, then WindowSave (200 x 133).
    std::array<std::uint8_t, WindowSaveStorageBytes> window_save_storage{};

    // The title scene's wave tables and phases.
    std::array<std::int16_t, 128> wave_table{};
    std::array<std::int16_t, 128> logo_wave_table{};
    std::uint8_t wobble_phase = 0;
    std::uint8_t logo_wave_phase = 0;

    // The Logo's opaque runs, for the column-by-column drawing of the logo.
    LogoRuns logo_runs;
};

}  // namespace echocube::show
