// The title scene's per-frame pieces: the picture's wobble, the logo's wave and the
// transparent copy of the waving logo, each as one frame of the scene does it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "assets/artwork.hpp"
#include "show/title_scene.hpp"

namespace {

using namespace echocube;

struct TitleImages {
    // The wave table must be built first, since the logo's table is made from it. The members
    // below are already zeroed when this body runs.
    TitleImages() {
        show::build_wave_table(wave);
        show::build_logo_wave_table(wave, logo_wave);
        waving.fill(255);
        back_buffer.fill(0);
    }
    show::WaveTable wave{};
    show::LogoWaveTable logo_wave{};
    std::array<std::uint8_t, show::LogoWaveImageBytes> waving{};
    std::array<std::uint8_t, machine::ScreenBytes> back_buffer{};
};

void BM_WobblePicture(benchmark::State& state) {
    // Each benchmark builds its own images before its loop, so the tables' cost stays out of the
    // figure and no benchmark sees another's pixels.
    TitleImages images;
    std::uint8_t phase = 0;
    for (auto _ : state) {
        show::wobble_picture(images.back_buffer, assets::TitlePicture, images.wave, phase);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WobblePicture);

void BM_WaveLogo(benchmark::State& state) {
    TitleImages images;
    std::uint8_t phase = 0;
    for (auto _ : state) {
        show::wave_logo(images.waving, assets::Logo, images.logo_wave, phase);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WaveLogo);

void BM_DrawLogoWave(benchmark::State& state) {
    TitleImages images;
    std::uint8_t phase = 0;
    // Waved once, untimed, so that the loop copies a waved logo and not the constructor's even
    // fill of 255.
    show::wave_logo(images.waving, assets::Logo, images.logo_wave, phase);
    for (auto _ : state) {
        // The buffer is not cleared in between: each copy lands on the one before.
        show::draw_logo_wave(images.waving, images.back_buffer);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawLogoWave);

}  // namespace
