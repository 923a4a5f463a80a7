// `echocube record` with ranges, single pictures and the native GIF, held to the raw
// stream of the same refreshes: each output read back by a reader of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif_check.hpp"
#include "machine/bus.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"
#include "show/schedule.hpp"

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
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "echocube-formats-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so `folder` may be set from
        // `pattern` only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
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
    // --to is inclusive: 2500 to 2500 is one refresh, 64,000 Screen bytes and 256 * 3 DAC bytes,
    // 64,768 in all.
    ASSERT_EQ(record({"--from", "2500", "--to", "2500", raw.string()}), 0) << messages();
    const auto stream = read_bytes(raw);
    ASSERT_EQ(stream.size(), 64768u);

    std::FILE* file = std::fopen(shot.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no handlers given above, libpng reports an error by jumping back here, so this must
    // stand before the first call that reads.
    if (setjmp(png_jmpbuf(png))) FAIL() << "libpng could not read the picture";
    png_init_io(png, file);
    png_read_info(png, info);
    EXPECT_EQ(png_get_image_width(png, info), 320u);
    EXPECT_EQ(png_get_image_height(png, info), 200u);
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png_get_bit_depth(png, info), 8);
    png_uint_32 across = 0, down = 0;
    int unit = -1;
    EXPECT_TRUE(png_get_pHYs(png, info, &across, &down, &unit));
    EXPECT_EQ(across, 6u);  // 6 pixels across and 5 down to the unit: each 5 wide, 6 tall
    EXPECT_EQ(down, 5u);
    EXPECT_EQ(unit, PNG_RESOLUTION_UNKNOWN);
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &palette, &entries);
    ASSERT_EQ(entries, 256);
    for (int e = 0; e < 256; ++e) {
        // The DAC follows the Screen in the stream, three levels to an entry. Adding 31 before
        // dividing by 63 rounds to the nearest: level 32 gives 8191 / 63 = 130, level 63 gives
        // 255.
        const std::uint8_t* levels = stream.data() + machine::ScreenBytes + 3 * e;
        EXPECT_EQ(palette[e].red, (levels[0] * 255 + 31) / 63) << e;
        EXPECT_EQ(palette[e].green, (levels[1] * 255 + 31) / 63) << e;
        EXPECT_EQ(palette[e].blue, (levels[2] * 255 + 31) / 63) << e;
    }
    std::vector<std::uint8_t> indices(machine::ScreenBytes);
    // No transformation is set, so an 8-bit paletted row arrives as 320 palette indices, one byte
    // each, and can be held directly against the Screen bytes.
    for (int y = 0; y < 200; ++y) png_read_row(png, indices.data() + 320 * y, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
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
