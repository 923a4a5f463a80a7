// The recorders of headless runs: what each format writes, the temporary name and
// rename, failures of the output and of ffmpeg, the stream digest and the progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "machine/vga.hpp"
#include "os/error.hpp"
#include "png_read.hpp"
#include "record/progress.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"
#include "show/schedule.hpp"
#include "temp_folder.hpp"

// Feeds synthetic refreshes to the recorders and compares what lands on disk, in a FIFO or on
// standard output with bytes computed here. Refresh derives a Screen and a DAC from a number, so a
// test can rebuild the expected content of refresh n at any time without keeping it. The recorder
// tests share a temporary folder per test and mostly go through record(), which sends refreshes 0
// to count-1 and then finishes. Listings of that folder show whether a hidden temporary was left
// behind. Video tests call the real ffmpeg and ffprobe through run(), while FakeFfmpegTest points
// PATH at shell scripts instead. The progress tests need no folder: they pass times in by hand and
// read the text back from a temporary file.
extern char** environ;

namespace echocube::record {
namespace {

namespace fs = std::filesystem;

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// A synthetic refresh: a Screen pattern and a DAC that both depend on its number.
struct Refresh {
    std::array<std::uint8_t, machine::ScreenBytes> screen{};
    machine::Dac dac;

    // Hands a recorder the same three things a real refresh carries. The tests keep the Refresh in
    // a named variable while its view is in use.
    machine::Refresh view() const { return {screen, dac.levels(), dac.colours()}; }

    explicit Refresh(unsigned number) {
        // Blocks of 8 by 25 pixels, 40 to a row, each one step up from its left neighbour, and the
        // whole moved by 3 per refresh. Offset 321 is x=1, y=1, so in refresh 1 it holds 0 + 0 + 3
        // = 3. The cast wraps values above 255.
        for (std::size_t i = 0; i < screen.size(); ++i) {
            const std::size_t x = i % 320, y = i / 320;
            screen[i] = static_cast<std::uint8_t>(x / 8 + 40 * (y / 25) + number * 3);
        }
        Palette palette{};
        // Levels are 6 bits, 0 to 63, hence the masks. For e above 63 the blue expression wraps
        // below zero as an unsigned number, which the mask turns into the right value modulo 64: e
        // = 64 in refresh 0 gives 63.
        for (std::size_t e = 0; e < 256; ++e) {
            palette[e] = {static_cast<std::uint8_t>((e + number) & 63), static_cast<std::uint8_t>((e / 4) & 63),
                          static_cast<std::uint8_t>((63 - e + 5 * number) & 63)};
        }
        dac.load(palette);
    }

    // The expected raw stream of one refresh, built without the recorder: 64,000 Screen bytes,
    // then 256 entries of red, green and blue as 6-bit levels, 768 bytes, together 64,768.
    std::vector<std::uint8_t> raw_bytes() const {
        std::vector<std::uint8_t> bytes(screen.begin(), screen.end());
        for (std::size_t e = 0; e < 256; ++e) {
            for (int c = 0; c < 3; ++c) bytes.push_back(dac.entry(e)[c]);
        }
        return bytes;
    }
};

// Reads through streambuf iterators, which keep whitespace and newlines as they are. A file that
// cannot be opened gives an empty vector, so a missing output shows up as a wrong size or content.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Hidden names are listed too, which is how the tests notice a temporary left behind. The order of
// a directory_iterator is unspecified, so the names are sorted to compare with a fixed list.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a program (no shell) and returns its standard output, or nothing if it failed.
std::optional<std::string> run(std::vector<std::string> arguments) {
    int ends[2];
    if (pipe(ends) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output into the pipe. Its standard error is left alone and
    // goes wherever the test's own goes.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::vector<char*> argv;
    // The pointers lead into the strings of the by-value parameter, which live until run()
    // returns. The argument list must end with a null pointer.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    // The spawn functions return the error number itself instead of setting errno, and child is
    // only meaningful when that number is 0.
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the output.
    close(ends[1]);
    std::string output;
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // in its write, and waiting for it first would never end.
    if (error == 0) {
        char chunk[65536];
        ssize_t got;
        while ((got = read(ends[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    if (error != 0) return std::nullopt;
    int status = 0;
    waitpid(child, &status, 0);
    // A program ended by a signal counts as failed, just like one with a nonzero exit status.
    // Output already collected is then dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Present means that it can be found through PATH, starts, and exits with status 0 when asked for
// its version.
bool have_program(const char* name) { return run({name, "-version"}).has_value(); }

class RecordersTest : public ::testing::Test {
protected:
    // Every test gets its folder here and loses it in TearDown with all that is in it, so the
    // tests can assert on the complete listing.
    void SetUp() override { folder = testing::new_temp_folder("recorders"); }
    void TearDown() override { fs::remove_all(folder); }

    // Records refreshes 0 .. count-1 and finishes.
    static void record(Recorder& recorder, unsigned count) {
        for (unsigned n = 0; n < count; ++n) {
            const Refresh refresh(n);
            recorder.refresh(refresh.view());
        }
        // Errors are not caught here: a Failure from refresh() or from finish() reaches the
        // calling test, so either call may be the one that reports a failed output.
        recorder.finish();
    }

    fs::path folder;
};

TEST_F(RecordersTest, RawWritesScreenThenDacPerRefresh) {
    // 40 refreshes: more than one buffer's worth, and not a whole number of them,
    // into a file (through its temporary) and into a FIFO (in place).
    const fs::path out = folder / "show.raw";
    const fs::path fifo = folder / "fifo.raw";
    // Opening a FIFO for reading blocks until someone opens it for writing, and the other way
    // round. Reader and recorder therefore need two threads.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::uint8_t> from_fifo;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<std::uint8_t> chunk(100'000);
        ssize_t got;
        // The loop ends when read returns 0, which happens once the last writer has closed the
        // FIFO and its contents are used up.
        while (fd >= 0 && (got = ::read(fd, chunk.data(), chunk.size())) > 0) {
            from_fifo.insert(from_fifo.end(), chunk.begin(), chunk.begin() + got);
        }
        if (fd >= 0) close(fd);
    });
    // The recorder is a temporary and is destroyed at the end of this statement, before the join.
    // Were it still alive and holding the FIFO open, the reader would wait for an end that never
    // comes.
    record(*make_recorder(RecordFormat::raw, fifo), 40);
    // After the join from_fifo belongs to this thread alone, so it can be compared without a lock.
    reader.join();
    auto recorder = make_recorder(RecordFormat::raw, out);
    record(*recorder, 40);
    const auto bytes = read_bytes(out);
    // The size is asserted, not just expected, because the comparisons below index up to 40 times
    // 64,768 = 2,590,720 bytes.
    ASSERT_EQ(bytes.size(), 40u * RefreshBytes);
    for (unsigned n = 0; n < 40; ++n) {
        const auto expected = Refresh(n).raw_bytes();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + n * RefreshBytes)) << "refresh " << n;
    }
    EXPECT_TRUE(from_fifo == bytes) << "the FIFO's reader got " << from_fifo.size() << " bytes";
    // The FIFO lives in the same folder and has to go before the listing at the end, which must
    // show nothing but the finished recording.
    fs::remove(fifo);
    // The layout itself: entry 2's green of refresh 1 is at 64,768 + 64,000 + 3 * 2 + 1.
    EXPECT_EQ(bytes[RefreshBytes + ScreenBytes + 7], Refresh(1).dac.entry(2)[1]);
    // Offset 321 is the second pixel of the second row, so this fails if rows were padded or
    // stored in another order.
    EXPECT_EQ(bytes[RefreshBytes + 321], Refresh(1).screen[321]);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"show.raw"});
}

TEST_F(RecordersTest, OutputAppearsOnlyOnFinishAndNothingIsLeftOtherwise) {
    const bool ffmpeg = have_program("ffmpeg");
    for (const auto format : {RecordFormat::raw, RecordFormat::hash, RecordFormat::png, RecordFormat::mp4,
                              RecordFormat::mkv, RecordFormat::gif}) {
        // These three formats need ffmpeg. Without it they are left out, and the others are still
        // checked instead of the whole test being skipped.
        if (!ffmpeg && (format == RecordFormat::mp4 || format == RecordFormat::mkv || format == RecordFormat::gif)) {
            continue;
        }
        SCOPED_TRACE(static_cast<int>(format));
        const fs::path out = folder / "out";
        const Refresh refresh(0);
        // A new recorder for each ending, with the same output path. Each ending has to leave the
        // folder empty for the next one, which the check after reset() confirms.
        for (const int ending : {0, 1, 2}) {  // finish, abort, destroy unfinished
            auto recorder = make_recorder(format, out);
            recorder->refresh(refresh.view());
            recorder->refresh(refresh.view());
            if (format == RecordFormat::png) {
                // The folder is filled in place: nothing in it has its own name yet.
                ASSERT_EQ(folder_names(folder), std::vector<std::string>{"out"});
                // A picture already written or being written carries a name starting with a dot
                // until finish() gives it its own.
                for (const auto& name : folder_names(out)) EXPECT_EQ(name[0], '.') << name;
            } else {
                EXPECT_FALSE(fs::exists(out));
                // The temporary output: unnamed, or hidden.
                for (const auto& name : folder_names(folder)) EXPECT_TRUE(name.starts_with(".echocube-")) << name;
            }
            if (ending == 0) {
                recorder->finish();
                EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out"});
                // Removed while the recorder still exists, so the check after reset() also shows
                // that destroying a finished recorder does not bring anything back.
                fs::remove_all(out);
            } else if (ending == 1) {
                recorder->abort();
                EXPECT_TRUE(folder_names(folder).empty());
            }
            // For ending 2 this is the whole test: destruction without finish() or abort() has to
            // clean up like an abort. After the other two endings it must change nothing.
            recorder.reset();
            EXPECT_TRUE(folder_names(folder).empty()) << "ending " << ending;
        }
    }
}

TEST_F(RecordersTest, FinishReplacesAnOldFileAndAbortLeavesItAlone) {
    const fs::path out = folder / "show.raw";
    std::ofstream(out) << "old";
    // The old file has 3 bytes and must still have them: starting a recording may not truncate
    // what is there, since it could yet be aborted.
    make_recorder(RecordFormat::raw, out)->abort();
    EXPECT_EQ(read_bytes(out).size(), 3u);
    auto recorder = make_recorder(RecordFormat::raw, out);
    record(*recorder, 1);
    // One refresh of 64,000 + 768 bytes, with nothing of the old content before or after it.
    EXPECT_EQ(read_bytes(out).size(), 64768u);
}

TEST_F(RecordersTest, UnwritableOutputIsARecorderError) {
    std::ofstream(folder / "a file") << "x";
    fs::create_directory(folder / "a folder");
    struct Case {
        RecordFormat format;
        fs::path out;
        const char* says;
    };
    // The path ending in an empty component has a trailing slash and is still recognised as a
    // folder. The last case is about the format: pictures go to a folder, so "-" is refused for
    // them.
    const Case cases[] = {
        {RecordFormat::raw, folder / "missing" / "show.raw", "does not exist"},
        {RecordFormat::hash, folder / "a file" / "show.hash", "not a folder"},
        {RecordFormat::raw, folder / "a folder", "is a folder"},
        {RecordFormat::hash, folder / "a folder" / "", "is a folder"},
        {RecordFormat::png, folder / "a file", "not a folder"},
        {RecordFormat::png, folder / "missing" / "pictures", "does not exist"},
        {RecordFormat::mp4, folder / "missing" / "show.mp4", "does not exist"},
        {RecordFormat::png, "-", "standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out.string());
        try {
            // The error has to come from making the recorder, before any refresh is recorded, so
            // that a long run does not fail only at its end.
            make_recorder(c.format, c.out);
            ADD_FAILURE() << "no error";
        } catch (const os::Failure& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
    // Only the two entries made above remain: no missing folder was created on the way and no
    // temporary stayed behind.
    EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"a file", "a folder"}));
}

TEST_F(RecordersTest, AFailedWriteIsARecorderErrorWithTheReason) {
    // A file size limit makes writes fail (EFBIG) as a full disk would (ENOSPC).
    struct sigaction ignore {
    }, old{};
    // SIGXFSZ ends the process by default when a write goes over the limit. Ignored, it lets the
    // write return EFBIG, which the recorder can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // At 100,000 bytes the first raw refresh of 64,768 fits and the second would reach 129,536.
    // The picture already fails at 1,000 bytes.
    for (const auto& [format, limit, says] : {std::tuple{RecordFormat::raw, 100000, "File too large"},
                                              std::tuple{RecordFormat::png, 1000, "cannot write"}}) {
        std::string message;
        rlimit small = saved;
        // Only the soft limit is lowered. The hard one stays as it was, so the saved value can be
        // put back without privileges.
        small.rlim_cur = static_cast<rlim_t>(limit);
        setrlimit(RLIMIT_FSIZE, &small);
        {
            // The inner block destroys the recorder while the limit still holds and before the
            // folder is listed, so its cleanup has to work under the same condition that made it
            // fail.
            auto recorder = make_recorder(format, folder / "out");
            try {
                record(*recorder, 3);
            } catch (const os::Failure& error) {
                message = error.what();
            }
        }
        // The limit applies to the whole process, so it is restored before anything else here
        // could write a file.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_NE(message.find(says), std::string::npos) << message;
        // OUT, or the picture in it, by its own name: never a temporary's.
        EXPECT_NE(message.find("cannot write '" + (folder / "out").string()), std::string::npos) << message;
        EXPECT_EQ(message.find(".echocube-"), std::string::npos) << message;
        EXPECT_TRUE(folder_names(folder).empty());
    }
    sigaction(SIGXFSZ, &old, nullptr);
}

using testing::PngRead;
using testing::read_png;

TEST_F(RecordersTest, PngWritesAFolderOfPalettedPicturesAt5By6) {
    const fs::path out = folder / "pictures";
    auto recorder = make_recorder(RecordFormat::png, out);
    record(*recorder, 3);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"pictures"});
    EXPECT_EQ(folder_names(out),
              (std::vector<std::string>{"refresh-00000.png", "refresh-00001.png", "refresh-00002.png"}));

    const Refresh expected(1);
    const PngRead picture = read_png(out / "refresh-00001.png");
    // By default each Screen pixel becomes 5 by 6 picture pixels: 320 * 5 = 1600 and 200 * 6 =
    // 1200, which is 4:3 with square pixels.
    ASSERT_EQ(picture.width, 1600u);
    ASSERT_EQ(picture.height, 1200u);
    EXPECT_EQ(picture.colour_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(picture.palette.size(), 256u);
    // PNG palettes hold 8-bit values, so the 6-bit levels of the DAC are compared after expansion.
    for (const std::size_t e : {0u, 7u, 200u, 255u}) {
        const auto& levels = expected.dac.entry(e);
        EXPECT_EQ(picture.palette[e].red, machine::expand_6_to_8(levels[0]));
        EXPECT_EQ(picture.palette[e].green, machine::expand_6_to_8(levels[1]));
        EXPECT_EQ(picture.palette[e].blue, machine::expand_6_to_8(levels[2]));
    }
    // The two middle points touch: (89, 599) is the last pixel of the block for column 17, row 99,
    // and (90, 600) the first of column 18, row 100. An error of one in the scaling shows there.
    for (const auto& [x, y] : {std::pair{0, 0}, {1599, 1199}, {5 * 17 + 4, 6 * 99 + 5}, {5 * 17 + 5, 6 * 100}}) {
        EXPECT_EQ(picture.rows[y][x], expected.screen[(y / 6) * 320 + x / 5]) << x << "," << y;
    }
}

TEST_F(RecordersTest, PngIntoAnExistingFolderKeepsOtherFilesAndDropsOldPictures) {
    const fs::path out = folder / "pictures";
    fs::create_directory(out);
    // Three files, three fates: the foreign one stays, picture 0 is replaced by the new one, and
    // picture 7, beyond the two new refreshes, is dropped.
    std::ofstream(out / "notes.txt") << "mine";
    std::ofstream(out / "refresh-00000.png") << "old";
    std::ofstream(out / "refresh-00007.png") << "old";
    auto recorder = make_recorder(RecordFormat::png, out);
    record(*recorder, 2);
    EXPECT_EQ(folder_names(out), (std::vector<std::string>{"notes.txt", "refresh-00000.png", "refresh-00001.png"}));
    EXPECT_EQ(read_png(out / "refresh-00000.png").width, 1600u);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"pictures"});
}

// Many old pictures, replaced and dropped several at once: exactly the new recording is
// left, nothing hidden, every picture its own.
TEST_F(RecordersTest, PngOverALongerOldRecordingLeavesExactlyTheNewOne) {
    const fs::path out = folder / "pictures";
    fs::create_directory(out);
    char name[40];
    // Pictures 0 to 599 have to be replaced and 600 to 1199 removed, so both paths run over
    // hundreds of files.
    for (int n = 0; n < 1200; ++n) {
        std::snprintf(name, sizeof name, "refresh-%05d.png", n);
        std::ofstream(out / name) << "old";
    }
    RecordOptions options;
    options.scale = NativeScale;
    auto recorder = make_recorder(RecordFormat::png, out, options);
    record(*recorder, 600);
    std::vector<std::string> expected;
    for (int n = 0; n < 600; ++n) {
        std::snprintf(name, sizeof name, "refresh-%05d.png", n);
        expected.push_back(name);
    }
    EXPECT_EQ(folder_names(out), expected);
    int old = 0;
    // The old files are exactly 3 bytes long, and no PNG can be, as its signature alone takes 8. A
    // count of 0 means every one was replaced.
    for (const std::string& picture : expected) old += fs::file_size(out / picture) == 3;
    EXPECT_EQ(old, 0);
}

TEST_F(RecordersTest, PngNamesPicturesFromTheFirstRefreshAndTakesTheScale) {
    const fs::path out = folder / "pictures";
    RecordOptions options;
    options.first_refresh = 600;
    options.scale = NativeScale;
    auto recorder = make_recorder(RecordFormat::png, out, options);
    record(*recorder, 2);
    // Numbering starts at first_refresh, not at 0: the first refresh recorded is 600 and the
    // second 601.
    EXPECT_EQ(folder_names(out), (std::vector<std::string>{"refresh-00600.png", "refresh-00601.png"}));
    const PngRead picture = read_png(out / "refresh-00601.png");
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 200u);
    // At native scale the pixels are not square: 6 per unit across and 5 down make each one 5 wide
    // by 6 high, so 320 by 200 is shown as 1600 to 1200, or 4:3.
    EXPECT_EQ(picture.ppu_x, 6u);
    EXPECT_EQ(picture.ppu_y, 5u);
}

TEST_F(RecordersTest, SinglePictureIsOutItselfAtTheScaleGiven) {
    struct Case {
        std::optional<ScreenScale> scale;
        png_uint_32 width, height, ppu_x, ppu_y;  // no pHYs: 0, 0
    };
    // No scale given means the 1600 by 1200 default. Only the native size carries a pixel density;
    // the other two already have 4:3 in square pixels.
    const Case cases[] = {
        {NativeScale, 320, 200, 6, 5}, {std::nullopt, 1600, 1200, 0, 0}, {ScreenScale{10, 12}, 3200, 2400, 0, 0}};
    for (const auto& c : cases) {
        const fs::path out = folder / "shot.png";
        RecordOptions options;
        options.scale = c.scale;
        // With this option the output path names the picture file itself and no folder is made.
        options.single_picture = true;
        auto recorder = make_recorder(RecordFormat::png, out, options);
        record(*recorder, 1);
        EXPECT_EQ(folder_names(folder), std::vector<std::string>{"shot.png"});
        const PngRead picture = read_png(out);
        EXPECT_EQ(picture.colour_type, PNG_COLOR_TYPE_PALETTE);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.ppu_x, c.ppu_x);
        EXPECT_EQ(picture.ppu_y, c.ppu_y);
        const Refresh expected(0);
        // The factors come from the picture's own size, for example 3200 / 320 = 10 and 2400 / 200
        // = 12, and lead to the top left pixel of each block checked below.
        const int sx = static_cast<int>(c.width / 320), sy = static_cast<int>(c.height / 200);
        for (const auto& [x, y] : {std::pair{0, 0}, {319, 199}, {17, 99}, {160, 100}}) {
            EXPECT_EQ(picture.rows[y * sy][x * sx], expected.screen[y * 320 + x]) << x << "," << y;
        }
        fs::remove(out);
    }
}

TEST_F(RecordersTest, HashIsTheDigestOfTheRawStream) {
    const fs::path raw = folder / "show.raw";
    const fs::path hash = folder / "show.hash";
    auto raw_recorder = make_recorder(RecordFormat::raw, raw);
    record(*raw_recorder, 5);
    auto hash_recorder = make_recorder(RecordFormat::hash, hash);
    record(*hash_recorder, 5);

    // The digest is taken over the raw file in one piece, whereas the recorder got the data
    // refresh by refresh. Equal results mean the division into updates does not matter.
    StreamDigest of_file;
    of_file.update(read_bytes(raw));
    const auto line = read_bytes(hash);
    EXPECT_EQ(std::string(line.begin(), line.end()), of_file.hex() + "  5 refreshes\n");

    // The same digest from the refreshes themselves, as the whole-show tests take it.
    StreamDigest of_refreshes;
    for (unsigned n = 0; n < 5; ++n) {
        const Refresh refresh(n);
        // update_refresh must feed the Screen and then the DAC levels in the order of the raw
        // format, or the two digests would differ.
        of_refreshes.update_refresh(refresh.view());
    }
    EXPECT_EQ(of_refreshes.hex(), of_file.hex());
}

TEST_F(RecordersTest, HashPerRefreshListsEachRefreshByItsNumberThenTheWhole) {
    const fs::path hash = folder / "show.hash";
    RecordOptions options;
    options.per_refresh = true;
    options.first_refresh = 40;
    auto recorder = make_recorder(RecordFormat::hash, hash, options);
    record(*recorder, 3);
    std::string expected;
    StreamDigest whole;
    for (unsigned n = 0; n < 3; ++n) {
        // A fresh digest for each refresh, so its line depends on that refresh alone, while the
        // other one runs on over all three.
        StreamDigest one;
        one.update(Refresh(n).raw_bytes());
        whole.update(Refresh(n).raw_bytes());
        // The lines carry the show's numbers, 40 to 42, but the closing line gives how many were
        // recorded, 3.
        expected += one.hex() + "  refresh " + std::to_string(40 + n) + "\n";
    }
    expected += whole.hex() + "  3 refreshes\n";
    const auto text = read_bytes(hash);
    EXPECT_EQ(std::string(text.begin(), text.end()), expected);
}

TEST_F(RecordersTest, HashToStandardOutput) {
    ::testing::internal::CaptureStdout();
    // Capturing started before the recorder exists, so whatever it prints from its construction on
    // is caught.
    auto recorder = make_recorder(RecordFormat::hash, "-");
    record(*recorder, 1);
    // The recorder is still alive here, so the line must have been written out by finish() and not
    // merely by its destructor. A single refresh is counted in the singular.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    StreamDigest digest;
    digest.update(Refresh(0).raw_bytes());
    EXPECT_EQ(printed, digest.hex() + "  1 refresh\n");
    EXPECT_TRUE(folder_names(folder).empty());
}

// What ffprobe says of a video's first stream: "width,height,sample aspect ratio,
// display aspect ratio,frames".
std::string probe(const fs::path& video) {
    // The frames are counted by decoding the stream, not taken from the header. The "file:" prefix
    // keeps a colon in the name from being read as a protocol.
    const auto output = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height,sample_aspect_ratio,display_aspect_ratio,nb_read_frames", "-of",
                             "csv=p=0", "file:" + video.string()});
    // Returned as text, so that the comparison in the test fails and shows the reason.
    if (!output) return "ffprobe failed";
    std::string text = *output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    return text;
}

TEST_F(RecordersTest, VideoThroughFfmpegAt1600By1200OrNativeWithItsAspect) {
    if (!have_program("ffmpeg") || !have_program("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    // 20 refreshes last 28.5/100 s: the GIF (written here, read by ffprobe) shows
    // 14 of them, each at least 2/100 s.
    struct Case {
        RecordFormat format;
        std::optional<ScreenScale> scale;
        const char* name;
        const char* expected;
    };
    // Quotes, a dollar sign, backquotes, a leading dash and a colon are in the names because they
    // would go wrong if a shell or ffmpeg's option parsing interpreted them. At native size the
    // 5:6 sample aspect gives 320 * 5 to 200 * 6, again 4:3.
    const Case cases[] = {
        {RecordFormat::mp4, std::nullopt, "it's a \"show\".mp4", "1600,1200,1:1,4:3,20"},
        {RecordFormat::mkv, std::nullopt, "show $(x) `y`.mkv", "1600,1200,1:1,4:3,20"},
        {RecordFormat::mp4, NativeScale, "native.mp4", "320,200,5:6,4:3,20"},
        {RecordFormat::mkv, NativeScale, "native.mkv", "320,200,5:6,4:3,20"},
        {RecordFormat::mp4, ScreenScale{10, 12}, "large.mp4", "3200,2400,1:1,4:3,20"},
        {RecordFormat::gif, std::nullopt, "-show:1.gif", "320,200,N/A,N/A,14"},
    };
    for (const auto& c : cases) {
        const fs::path out = folder / c.name;
        RecordOptions options;
        options.scale = c.scale;
        auto recorder = make_recorder(c.format, out, options);
        record(*recorder, 20);
        EXPECT_EQ(probe(out), c.expected) << c.name;
    }
    // One file per case and no more: each came out under exactly its own name, and no temporary or
    // stray file is next to them.
    EXPECT_EQ(folder_names(folder).size(), std::size(cases));
}

TEST_F(RecordersTest, MkvHoldsEveryRefreshExactly) {
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path out = folder / "show.mkv";
    auto recorder = make_recorder(RecordFormat::mkv, out);
    record(*recorder, 3);
    const auto decoded =
        run({"ffmpeg", "-v", "error", "-i", "file:" + out.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    ASSERT_TRUE(decoded);
    // Three bytes of red, green and blue per pixel, 5,760,000 for each frame, and the frames
    // follow one another without headers.
    const std::size_t frame_bytes = 1600 * 1200 * 3;
    ASSERT_EQ(decoded->size(), 3 * frame_bytes);
    std::size_t wrong = 0;
    for (unsigned n = 0; n < 3; ++n) {
        const Refresh refresh(n);
        for (std::size_t y = 0; y < 1200; ++y) {
            for (std::size_t x = 0; x < 1600; ++x) {
                // Back from the picture to the source: the pixel's block gives the Screen byte,
                // that byte the DAC entry, and its expanded levels the colour the decoded frame
                // must show.
                const auto& levels = refresh.dac.entry(refresh.screen[(y / 6) * 320 + x / 5]);
                const auto* pixel =
                    reinterpret_cast<const std::uint8_t*>(decoded->data()) + n * frame_bytes + (y * 1600 + x) * 3;
                // Mismatches are counted and checked once at the end, as a separate expectation
                // for each of some 17 million bytes would be slow and flood the report. A single
                // wrong byte fails the test.
                for (int c = 0; c < 3; ++c) wrong += pixel[c] != machine::expand_6_to_8(levels[c]);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Puts an ffmpeg of the test's own, or none, in the place of the real one. The base SetUp must
// come first because bin is made in its folder, and for the same reason the listings in these
// tests expect "bin".
class FakeFfmpegTest : public RecordersTest {
protected:
    void SetUp() override {
        RecordersTest::SetUp();
        // Copied into a string at once, because setenv below may invalidate the pointer getenv
        // returned.
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::create_directory(folder / "bin");
        // PATH is replaced, not extended, so an installed ffmpeg cannot be found by accident.
        setenv("PATH", (folder / "bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        RecordersTest::TearDown();
    }
    std::string saved_path;
};

TEST_F(FakeFfmpegTest, MissingFfmpegSaysToInstallIt) {
    try {
        // bin is still empty, so the search fails. The error is expected while the recorder is
        // being made, before any refresh.
        make_recorder(RecordFormat::mp4, folder / "show.mp4");
        ADD_FAILURE() << "no error";
    } catch (const os::Failure& error) {
        EXPECT_NE(std::string(error.what()).find("install"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("ffmpeg"), std::string::npos) << error.what();
    }
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"bin"});
}

// What ffmpeg did, in words, with its last lines (of however many), naming OUT where
// it names the temporary file.
TEST_F(FakeFfmpegTest, FfmpegFailingIsARecorderErrorWithWhatItDidAndItsLastLines) {
    struct Case {
        const char* script;
        std::vector<std::string> says;
    };
    // In the noise case each line takes 16 bytes with its newline, and 100,000 / 16 = 6,250, so
    // every batch ends on a full line and the last words start a new one. The script prints a real
    // escape character there, while the message must show it as the four characters \033, so it
    // cannot act on the terminal.
    const Case cases[] = {
        {"echo first >&2\necho 'Unknown encoder x' >&2\nexit 3\n",
         {"ffmpeg failed (exit status 3)", "Unknown encoder x"}},
        {"wc -c >\"$0.in\"\necho 'Conversion failed!' >&2\nexit 1\n",
         {"ffmpeg failed (exit status 1)", "Conversion failed!"}},
        {"exit 0\n", {"ffmpeg exited without reading the video"}},
        {"kill -SEGV $$\n", {"ffmpeg was ended by SIGSEGV"}},
        // Its arguments end with the file it writes: said as OUT.
        {"for last; do :; done; echo \"$last: No space left on device\" >&2\nexit 1\n",
         {"\n  " + (folder / "show.mp4").string() + ": No space left on device"}},
        // 20 MB of messages: the last lines, and no more.
        {"i=0; while [ $i -lt 200 ]; do yes 'a line of noise' | head -c 100000 >&2; i=$((i+1)); done\n"
         "printf '\\033[2Jthe last words\\n' >&2\nexit 1\n",
         {"a line of noise\n  \\033[2Jthe last words"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path program = folder / "bin" / "ffmpeg";
        // PATH holds only bin at this point, so the script sets its own to find wc, yes and head.
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before it is run.
        std::ofstream(program) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << c.script;
        fs::permissions(program, fs::perms::owner_all);
        std::string message;
        try {
            auto recorder = make_recorder(RecordFormat::mp4, folder / "show.mp4");
            // Scripts that stop without reading make the recorder's writes fail, and the message
            // must still tell what ffmpeg did.
            record(*recorder, 200);  // more than the pipe holds
        } catch (const os::Failure& error) {
            message = error.what();
        }
        for (const std::string& says : c.says) EXPECT_NE(message.find(says), std::string::npos) << message;
        EXPECT_EQ(message.find(".echocube-"), std::string::npos) << message;
        // The limits hold for every case, and the one with 20 MB of messages shows that only the
        // tail is kept.
        EXPECT_LE(std::count(message.begin(), message.end(), '\n'), 8);
        EXPECT_LT(message.size(), 4000u);
        EXPECT_EQ(folder_names(folder), std::vector<std::string>{"bin"});
    }
}

TEST(ProgressTest, LineSaysHowFarHowFastAndHowLong) {
    struct Case {
        std::uint32_t refresh, first, last;
        std::int64_t elapsed_ns;
        bool done;
        std::string line;
    };
    // Numbers are shown counting from 1. In the range case refresh 750 is the 151st of 301, so
    // 50%, and at 151 in one second the other 150 need 0.99 s, said as 0:01. A finished line
    // always has its speed, even after 0.05 s, and gives its time in tenths, with hours only when
    // needed.
    const Case cases[] = {
        // 1696 of the show's 4018 refreshes (24.2 s of show) in 11.5 s: 2.1 times the
        // show's speed, 15.7 s to go, said in whole seconds rounded up.
        {1695, 0, 4017, 11'500'000'000, false, "refresh 1696/4018  42%  2.1x  0:16 left"},
        // Before half a second of work, speed and time left would mean little.
        {9, 0, 4017, 100'000'000, false, "refresh 10/4018  0%"},
        // A range: the share is of the range, the numbers the show's.
        {750, 600, 900, 1'000'000'000, false, "refresh 751/901  50%  2.2x  0:01 left"},
        {4017, 0, 4017, 27'340'000'000, true, "refresh 4018/4018  100%  2.1x  done in 0:27.3"},
        {4017, 0, 4017, 3'725'000'000'000, true, "refresh 4018/4018  100%  0.0x  done in 1:02:05.0"},
        {0, 0, 0, 50'000'000, true, "refresh 1/1  100%  0.3x  done in 0:00.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Progress::line(c.refresh, c.first, c.last, c.elapsed_ns, c.done), c.line) << c.line;
    }
}

std::string drawn(std::FILE* file) {
    // A stream must be flushed or repositioned between writing and reading. Rewinding gives the
    // whole text from its start, control characters included.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    int c;
    while ((c = std::fgetc(file)) != EOF) text += static_cast<char>(c);
    return text;
}

// On a terminal: one line, rewritten at most five times a second, with spaces over
// what a longer line left, and ended at the end (or when it goes, before an error).
TEST(ProgressTest, OnATerminalOneLineRedrawnInPlace) {
    constexpr std::int64_t s = 1'000'000'000;
    std::FILE* file = std::tmpfile();
    {
        // The arguments after the style are the first and last refresh and the starting time. The
        // block destroys the object before the file is read, so what the destructor writes is part
        // of the comparison.
        Progress progress(file, Progress::Style::terminal, 0, 99, 0);
        progress.update(0, 0);
        progress.update(1, s / 10);  // too soon: not drawn
        progress.update(9, s);
        progress.update(10, 2 * s);
        // The closing line is for the last refresh of the range, 99, although the latest update
        // was for 10.
        progress.finish(4 * s);
        progress.update(11, 5 * s);  // after finish: nothing
    }
    EXPECT_EQ(drawn(file), "\r" + Progress::line(0, 0, 99, 0) + "\r" + Progress::line(9, 0, 99, s) + "\r" +
                               Progress::line(10, 0, 99, 2 * s) + "\r" + Progress::line(99, 0, 99, 4 * s, true) + "\n");
    std::fclose(file);

    file = std::tmpfile();
    {
        // No finish() this time: the destructor has to end the line, which the newline at the end
        // of the expected text shows.
        Progress progress(file, Progress::Style::terminal, 0, 99, 0);
        progress.update(98, s);      // "... 0:01 left"
        progress.update(99, 2 * s);  // "... 0:00 left": as long
        progress.update(5, 3 * s);   // shorter, never in a show, but covered all the same
    }
    const std::string text = drawn(file);
    const std::string longer = Progress::line(99, 0, 99, 2 * s);
    const std::string shorter = Progress::line(5, 0, 99, 3 * s);
    // Asserted first because the subtraction below is unsigned: were the second line not shorter,
    // the number of spaces would wrap to a huge value.
    ASSERT_LT(shorter.size(), longer.size());
    EXPECT_TRUE(text.ends_with("\r" + shorter + std::string(longer.size() - shorter.size(), ' ') + "\n")) << text;
    std::fclose(file);
}

// Not on a terminal: a line of its own at each tenth, the last at the end; and
// nothing at all when quiet.
TEST(ProgressTest, InALogALineAtEveryTenth) {
    std::FILE* file = std::tmpfile();
    {
        Progress progress(file, Progress::Style::log, 100, 199, 0);
        // The time is made from the refresh number. The product is computed in 32 bits without
        // sign, and its largest value, 199 * 10,000,000 = 1,990,000,000, fits.
        for (std::uint32_t refresh = 100; refresh <= 199; ++refresh) progress.update(refresh, refresh * 10'000'000);
        progress.finish(2'000'000'000);
    }
    const std::string text = drawn(file);
    std::string expected;
    for (std::uint32_t tenth = 1; tenth <= 9; ++tenth) {
        // The refresh that completes a tenth of the 100: the first is 109, the tenth one recorded,
        // at 10%. The last tenth is not among these, as finish() writes that line.
        const std::uint32_t refresh = 100 + tenth * 10 - 1;
        expected += "echocube: " + Progress::line(refresh, 100, 199, refresh * 10'000'000) + "\n";
    }
    expected += "echocube: " + Progress::line(199, 100, 199, 2'000'000'000, true) + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.find("  10%"), std::string::npos);
    EXPECT_NE(text.find("  90%"), std::string::npos);
    std::fclose(file);

    // A range shorter than ten refreshes: a line for each, never two for one tenth.
    file = std::tmpfile();
    {
        Progress progress(file, Progress::Style::log, 0, 2, 0);
        // At time 0 the lines carry no speed or time left. One of three is 33% and two are 66%,
        // cut and not rounded, and the third appears only once, from finish().
        for (std::uint32_t refresh = 0; refresh <= 2; ++refresh) progress.update(refresh, 0);
        progress.finish(1);
    }
    EXPECT_EQ(drawn(file),
              "echocube: refresh 1/3  33%\n"
              "echocube: refresh 2/3  66%\n"
              "echocube: " +
                  Progress::line(2, 0, 2, 1, true) + "\n");
    std::fclose(file);

    file = std::tmpfile();
    {
        Progress progress(file, Progress::Style::none, 0, 99, 0);
        progress.update(50, 0);
        progress.finish(1);
    }
    EXPECT_EQ(drawn(file), "");
    std::fclose(file);
}

}  // namespace
}  // namespace echocube::record
