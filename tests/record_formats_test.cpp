// `echocube record` with ranges, single pictures and the native GIF, held to the raw
// stream of the same refreshes: each output read back by a reader of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif_check.hpp"
#include "machine/bus.hpp"
#include "machine/vga.hpp"
#include "png_read.hpp"
#include "record/gif_writer.hpp"
#include "record/png_writer.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"
#include "show/schedule.hpp"
#include "temp_folder.hpp"

namespace echocube::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program with `arguments` (no shell), its output to /dev/null's stand-in
// (a file in the test's folder), and returns its exit status.
int run_echocube(const std::vector<std::string>& arguments, const fs::path& messages) {
    // posix_spawn takes this word as a path and does not search PATH, so the binary named at build
    // time is the one that runs.
    std::vector<std::string> words = {ECHOCUBE_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `words`, which must not change or go away before the
    // spawn; the list has to end with a null.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard error goes to the file, and O_TRUNC empties it first, so it holds the messages
    // of the latest run alone.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    // A failed spawn and a death by signal both come out as -1, which no exit status can equal, so
    // neither can pass for an expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty instead of throwing, so a missing output shows up in
// the size or content checks of the tests.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class RecordFormats : public ::testing::Test {
protected:
    void SetUp() override { folder = new_temp_folder("formats"); }
    void TearDown() override { fs::remove_all(folder); }

    // The messages land in the same folder as the outputs, so a test that lists or empties the
    // folder has to reckon with messages.txt.
    int record(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "record");
        return run_echocube(arguments, folder / "messages.txt");
    }
    std::string messages() const {
        const auto bytes = read_bytes(folder / "messages.txt");
        return {bytes.begin(), bytes.end()};
    }

    fs::path folder;
};

TEST_F(RecordFormats, ScreenshotOfOneRefreshIsItsScreenAndDacAtTheNativeSize) {
    const fs::path shot = folder / "x.png";
    const fs::path raw = folder / "x.raw";
    ASSERT_EQ(record({"--scale", "1", "--refresh", "2500", shot.string()}), 0) << messages();
    ASSERT_EQ(record({"--from", "2500", "--to", "2500", raw.string()}), 0) << messages();
    const auto stream = read_bytes(raw);
    ASSERT_EQ(stream.size(), 64768u);

    const PngRead picture = read_png(shot);
    ASSERT_TRUE(picture.read) << "libpng could not read the picture";
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 200u);
    EXPECT_EQ(picture.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(picture.bit_depth, 8);
    EXPECT_EQ(picture.ppu_x, 6u);  // 6 pixels across and 5 down to the unit: each 5 wide, 6 tall
    EXPECT_EQ(picture.ppu_y, 5u);
    EXPECT_EQ(picture.unit, PNG_RESOLUTION_UNKNOWN);
    ASSERT_EQ(picture.palette.size(), 256u);
    for (int e = 0; e < 256; ++e) {
        const std::uint8_t* levels = stream.data() + machine::ScreenBytes + 3 * e;
        EXPECT_EQ(picture.palette[e].red, (levels[0] * 255 + 31) / 63) << e;
        EXPECT_EQ(picture.palette[e].green, (levels[1] * 255 + 31) / 63) << e;
        EXPECT_EQ(picture.palette[e].blue, (levels[2] * 255 + 31) / 63) << e;
    }
    std::vector<std::uint8_t> indices;
    for (const auto& row : picture.rows) indices.insert(indices.end(), row.begin(), row.end());
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), stream.begin()));
}

TEST_F(RecordFormats, GifShowsTheRawStreamsColoursAtEveryRefreshItShows) {
    const fs::path gif = folder / "clip.gif";
    const fs::path raw = folder / "clip.raw";
    // Both recordings run before the check for a decoder, so their exit status and the count of
    // 121 refreshes (600 to 720, both included) are tested even where the comparison is skipped.
    ASSERT_EQ(record({"--from", "600", "--to", "720", gif.string()}), 0) << messages();
    ASSERT_EQ(record({"--from", "600", "--to", "720", raw.string()}), 0) << messages();
    const auto pictures = pictures_of_raw(read_bytes(raw));
    ASSERT_EQ(pictures.size(), 121u);
    const auto decoded = decode_gif(gif);
    if (!decoded) GTEST_SKIP() << "no Python with Pillow to decode the GIF";
    EXPECT_EQ(decoded->width, 320);
    EXPECT_EQ(decoded->height, 200);
    check_gif_against(*decoded, pictures, record::NativeScale);
}

// The whole show's GIF, byte for byte the one the program has always written (its
// SHA-256, from before the frames were found and encoded on workers): a change here
// is a change of what every frame stores, made on purpose or not at all.
TEST_F(RecordFormats, TheWholeShowsGifIsTheOneItHasAlwaysBeen) {
    constexpr char WholeShowGifDigest[] = "6fb7d2203a79bd7aad16e5ffa9cb3b8c1c94aac82600c890152781cba8d9451a";
    const fs::path gif = folder / "show.gif";
    ASSERT_EQ(record({gif.string()}), 0) << messages();
    record::StreamDigest digest;
    digest.update(read_bytes(gif));
    EXPECT_EQ(digest.hex(), WholeShowGifDigest);
}

// The program's GIF, its frames found and encoded on its workers, against the writer
// on one thread fed the raw stream of the same refreshes: byte for byte. The range
// holds the title's fades (every colour changing), its wobble and the clip sliding
// in, the backdrop's start.
TEST_F(RecordFormats, TheGifIsTheBytesOfTheWriterOnOneThread) {
    const fs::path gif = folder / "part.gif";
    const fs::path raw = folder / "part.raw";
    ASSERT_EQ(record({"--from", "250", "--to", "1250", gif.string()}), 0) << messages();
    ASSERT_EQ(record({"--from", "250", "--to", "1250", raw.string()}), 0) << messages();
    const auto stream = read_bytes(raw);
    ASSERT_EQ(stream.size(), 1001 * record::RefreshBytes);
    std::vector<std::uint8_t> alone;
    record::GifWriter writer(
        record::NativeScale,
        [&](std::span<const std::uint8_t> piece) { alone.insert(alone.end(), piece.begin(), piece.end()); }, 0);
    machine::Dac dac;
    for (std::size_t at = 0; at < stream.size(); at += record::RefreshBytes) {
        machine::DacPalette palette;
        std::memcpy(palette.data(), stream.data() + at + machine::ScreenBytes, machine::DacBytes);
        dac.load(palette);
        writer.refresh({std::span<const std::uint8_t, machine::ScreenBytes>(stream.data() + at, machine::ScreenBytes),
                        dac.levels(), dac.colours()});
    }
    writer.finish();
    EXPECT_GT(writer.frames_written(), 500u);
    EXPECT_TRUE(read_bytes(gif) == alone) << "the program's GIF differs from the one-thread writer's";
}

// Every pixel of a run of 1600x1200 pictures, decoded by libpng, against the raw
// stream: each Screen byte 5 wide and 6 tall, each DAC entry in the palette.
TEST_F(RecordFormats, EveryPictureDecodesToItsRefreshsPixels) {
    const fs::path pictures = folder / "pictures";
    const fs::path raw = folder / "part.raw";
    ASSERT_EQ(record({"--from", "1690", "--to", "1697", pictures.string(), "--format", "png"}), 0) << messages();
    ASSERT_EQ(record({"--from", "1690", "--to", "1697", raw.string()}), 0) << messages();
    const auto stream = read_bytes(raw);
    ASSERT_EQ(stream.size(), 8 * record::RefreshBytes);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(1690 + n);
        const std::uint8_t* refresh = stream.data() + n * record::RefreshBytes;
        const PngRead picture = read_png(pictures / ("refresh-0" + std::to_string(1690 + n) + ".png"));
        ASSERT_TRUE(picture.read);
        ASSERT_EQ(picture.width, 1600u);
        ASSERT_EQ(picture.height, 1200u);
        ASSERT_EQ(picture.palette.size(), 256u);
        for (int e = 0; e < 256; ++e) {
            const std::uint8_t* levels = refresh + machine::ScreenBytes + 3 * e;
            EXPECT_EQ(picture.palette[e].red, machine::expand_6_to_8(levels[0])) << e;
            EXPECT_EQ(picture.palette[e].green, machine::expand_6_to_8(levels[1])) << e;
            EXPECT_EQ(picture.palette[e].blue, machine::expand_6_to_8(levels[2])) << e;
        }
        int wrong_pixels = 0;
        for (int y = 0; y < 1200; ++y) {
            for (int x = 0; x < 1600; ++x) wrong_pixels += picture.rows[y][x] != refresh[(y / 6) * 320 + x / 5];
        }
        EXPECT_EQ(wrong_pixels, 0);
    }
}

// The rows a PNG stores, each with its filter byte: the IDAT chunks joined and inflated.
std::vector<std::vector<std::uint8_t>> stored_rows(const std::vector<std::uint8_t>& png, std::size_t row_bytes) {
    std::vector<std::uint8_t> compressed;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
            compressed.insert(compressed.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        at += 12 + length;
    }
    std::vector<std::uint8_t> stored(1 << 16);
    uLongf size = stored.size();
    EXPECT_EQ(uncompress(stored.data(), &size, compressed.data(), compressed.size()), Z_OK);
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::size_t at = 0; at + row_bytes + 1 <= size; at += row_bytes + 1) {
        rows.emplace_back(stored.begin() + at, stored.begin() + at + row_bytes + 1);
    }
    return rows;
}

// Which filter each stored row has follows from the pixels alone (a page that makes
// the same picture depends on it): a row of one index as it is in every copy; any
// other row as it is once, then its repeats as differences from the row above, zeros.
TEST(PngRows, EachPictureRowIsStoredByOneRule) {
    const std::vector<std::uint8_t> indices = {7, 7, 7, 1, 2, 3, 0, 0, 0, 3, 3, 4};
    const std::vector<std::uint8_t> levels(3 * 8, 21);
    const struct {
        int scale_x, scale_y;
        std::vector<bool> mixed;  // the picture rows not of one index
    } cases[] = {{1, 1, {}}, {2, 3, {false, true, false, true}}, {5, 6, {false, true, false, true}}};
    for (const auto& scale : cases) {
        SCOPED_TRACE(scale.scale_y);
        record::PngImage image;
        image.width = 3;
        image.height = 4;
        image.indices = indices;
        image.palette_rgb6 = levels;
        image.scale_x = scale.scale_x;
        image.scale_y = scale.scale_y;
        const std::size_t width = 3 * scale.scale_x;
        const auto rows = stored_rows(record::encode_png(image), width);
        ASSERT_EQ(rows.size(), 4u * scale.scale_y);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::size_t y = r / scale.scale_y;
            const bool repeat_as_difference = r % scale.scale_y != 0 && scale.mixed[y];
            std::vector<std::uint8_t> expected = {std::uint8_t(repeat_as_difference ? 2 : 0)};
            for (std::size_t x = 0; x < width; ++x) {
                expected.push_back(repeat_as_difference ? 0 : indices[3 * y + x / scale.scale_x]);
            }
            EXPECT_EQ(rows[r], expected) << "stored row " << r;
        }
    }
}

TEST_F(RecordFormats, RangesCutTheStreamAndTheHash) {
    const fs::path whole = folder / "whole.raw";
    const fs::path part = folder / "part.raw";
    const fs::path hash = folder / "part.hash";
    ASSERT_EQ(record({"--to", "12", whole.string()}), 0) << messages();
    ASSERT_EQ(record({"--from", "10", "--to", "12", part.string()}), 0) << messages();
    ASSERT_EQ(record({"--from", "10", "--to", "12", hash.string()}), 0) << messages();
    const auto all = read_bytes(whole);
    const auto cut = read_bytes(part);
    // Without --from the recording starts at refresh 0, so --to 12 gives 13 refreshes. The cut
    // from 10 must then equal the last three of them, from byte 10 * RefreshBytes on.
    ASSERT_EQ(all.size(), 13u * record::RefreshBytes);
    EXPECT_TRUE(cut == std::vector<std::uint8_t>(all.begin() + 10 * record::RefreshBytes, all.end()));
    record::StreamDigest digest;
    digest.update(cut);
    const auto line = read_bytes(hash);
    // The hash covers only the refreshes in the range, and the count after it is that of the
    // range, 3, not the number of the last refresh.
    EXPECT_EQ(std::string(line.begin(), line.end()), digest.hex() + "  3 refreshes\n");
}

TEST_F(RecordFormats, ARangePastTheShowsEndIsAUsageErrorAndWritesNothing) {
    // Refreshes are numbered from 0, so ShowRefreshes itself is the first number past the end; in
    // the same way a show of 3,124 refreshes has no refresh 3124.
    const std::vector<std::vector<std::string>> cases = {
        {"--refresh", std::to_string(show::ShowRefreshes), (folder / "x.png").string()},
        {"--from", "5000", (folder / "x.raw").string()},
        {"--from", "10", "--to", std::to_string(show::ShowRefreshes), (folder / "x.gif").string()},
        // Esc at refresh 100 ends the show after 3,124 refreshes.
        {"--esc-down", "100", "--from", "3124", (folder / "x.hash").string()},
    };
    for (const auto& args : cases) {
        EXPECT_EQ(record(args), machine::exit_status(machine::ExitCode::usage)) << args.back();
        EXPECT_NE(messages().find("past its end"), std::string::npos) << messages();
        // messages.txt is the test's own file: it is read first, then removed, so that whatever is
        // still in the folder was left by the recording.
        fs::remove(folder / "messages.txt");
        EXPECT_TRUE(fs::is_empty(folder)) << args.back() << ": the run left a file behind";
    }
}

}  // namespace
}  // namespace echocube::testing
