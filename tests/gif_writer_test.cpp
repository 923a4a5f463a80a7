// The GIF writer, checked through a decoder of its own (Pillow): the colours of each
// frame, the frames' timing against the show's clock, and what is merged.
#include "record/gif_writer.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gif_check.hpp"
#include "machine/vga.hpp"
#include "os/error.hpp"
#include "record/recorder.hpp"
#include "temp_folder.hpp"

namespace echocube::testing {
namespace {

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// One synthetic refresh, and the picture it shows as 0xFFRRGGBB a pixel.
struct Refresh {
    std::array<std::uint8_t, machine::ScreenBytes> screen{};
    machine::Dac dac;

    machine::Refresh view() const { return {screen, dac.levels(), dac.colours()}; }

    std::vector<std::uint32_t> colours() const {
        std::vector<std::uint32_t> out(machine::ScreenBytes);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = dac.colour(screen[i]);
        return out;
    }
};

// A run with the cases the writer tells apart: still stretches, changes confined
// to a small block, a palette change alone, a picture drawn with other indices and
// a permuted palette (the same colours), and a stretch changing every refresh.
std::vector<Refresh> sample_run() {
    std::vector<Refresh> run;
    Palette palette{};
    for (std::size_t e = 0; e < 256; ++e) {
        palette[e] = {static_cast<std::uint8_t>(e & 63), static_cast<std::uint8_t>((e >> 2) & 63),
                      static_cast<std::uint8_t>((e * 7) & 63)};
    }
    Refresh base;
    for (std::size_t i = 0; i < machine::ScreenBytes; ++i)
        base.screen[i] = static_cast<std::uint8_t>((i % 320) / 5 + (i / 320) / 4);
    base.dac.load(palette);
    for (int n = 0; n < 3; ++n) run.push_back(base);  // still
    Refresh block = base;
    for (int y = 50; y < 60; ++y) {
        for (int x = 100; x < 110; ++x) block.screen[y * 320 + x] = 200;
    }
    run.push_back(block);
    run.push_back(block);
    Refresh faded = block;
    Palette darker = palette;
    for (auto& entry : darker) entry[0] = static_cast<std::uint8_t>(entry[0] / 2);
    faded.dac.load(darker);
    run.push_back(faded);
    // The same colours through other indices: entry e moves to 255 - e.
    Refresh permuted = faded;
    Palette reversed{};
    for (std::size_t e = 0; e < 256; ++e) reversed[255 - e] = darker[e];
    permuted.dac.load(reversed);
    for (auto& index : permuted.screen) index = static_cast<std::uint8_t>(255 - index);
    run.push_back(permuted);
    for (int n = 0; n < 25; ++n) {
        Refresh moving = faded;
        for (int y = 120; y < 140; ++y) {
            for (int x = 10 * n; x < 10 * n + 16; ++x) moving.screen[y * 320 + x] = static_cast<std::uint8_t>(n);
        }
        run.push_back(moving);
    }
    for (int n = 0; n < 4; ++n) run.push_back(run.back());  // still at the end
    return run;
}

std::vector<std::uint8_t> write_gif(const std::vector<Refresh>& run, record::ScreenScale scale,
                                    unsigned workers = record::output_workers()) {
    std::vector<std::uint8_t> bytes;
    record::GifWriter writer(
        scale, [&](std::span<const std::uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); },
        workers);
    for (const auto& refresh : run) writer.refresh(refresh.view());
    writer.finish();
    return bytes;
}

class GifWriterTest : public ::testing::Test {
protected:
    void SetUp() override { folder = new_temp_folder("gif"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
};

TEST_F(GifWriterTest, EveryFrameShowsTheRefreshOnScreenAtItsStartInExactColours) {
    const auto run = sample_run();
    std::vector<std::vector<std::uint32_t>> pictures;
    for (const auto& refresh : run) pictures.push_back(refresh.colours());
    for (const record::ScreenScale scale : {record::NativeScale, record::LargeScale}) {
        const auto path = folder / "run.gif";
        const auto bytes = write_gif(run, scale);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const auto gif = decode_gif(path);
        if (!gif) GTEST_SKIP() << "no Python with Pillow to decode the GIF";
        ASSERT_EQ(gif->width, scale.width());
        ASSERT_EQ(gif->height, scale.height());
        check_gif_against(*gif, pictures, scale);
    }
}

TEST_F(GifWriterTest, StillAndRepeatedPicturesAddNoFrames) {
    // Six refreshes of one picture, then one other picture for six: two frames.
    const auto run = sample_run();
    std::vector<Refresh> two(6, run[0]);
    two.insert(two.end(), 6, run[3]);
    std::uint64_t frames = 0;
    record::GifWriter writer(record::NativeScale, [](std::span<const std::uint8_t>) {});
    for (const auto& refresh : two) writer.refresh(refresh.view());
    writer.finish();
    frames = writer.frames_written();
    EXPECT_EQ(frames, 2u);
}

TEST_F(GifWriterTest, FramesEncodedOnWorkersAreTheBytesOfOneThread) {
    const auto run = sample_run();
    for (const auto scale : {record::NativeScale, record::LargeScale}) {
        const auto alone = write_gif(run, scale, 0);
        EXPECT_EQ(write_gif(run, scale, 1), alone);
        EXPECT_EQ(write_gif(run, scale, 5), alone);
    }
}

TEST_F(GifWriterTest, AnEmptyRunIsAnError) {
    record::GifWriter writer(record::NativeScale, [](std::span<const std::uint8_t>) {});
    EXPECT_THROW(writer.finish(), os::Failure);
}

TEST_F(GifWriterTest, TheSinksFailureStopsTheWriter) {
    const auto run = sample_run();
    record::GifWriter writer(record::LargeScale, [](std::span<const std::uint8_t>) { throw os::Failure("disk full"); });
    EXPECT_THROW(
        {
            for (const auto& refresh : run) writer.refresh(refresh.view());
            writer.finish();
        },
        os::Failure);
}

}  // namespace
}  // namespace echocube::testing
