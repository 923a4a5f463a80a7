// export-assets: every table's exact bytes, a PNG of every image, errors, and the
// generator that makes the artwork (deterministic, and its checks catch faults).
#include "app/export_assets.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/artwork.hpp"
#include "assets/tables.hpp"
#include "machine/bus.hpp"
#include "os/error.hpp"

namespace {

namespace fs = std::filesystem;
using namespace echocube;

// A file that cannot be opened gives an empty vector and no exception, so callers notice a missing
// file through their size checks.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh, empty folder for one test, removed afterwards.
class ExportTest : public ::testing::Test {
protected:
    ExportTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests that run side by side out of each other's folders.
        // This only picks the path and clears what may be there: a test that puts its own files in
        // root must create it first, unless an export has already done so.
        root = fs::temp_directory_path() / ("echocube_export_" + std::string(info->name()) + "_" +
                                            std::to_string(static_cast<unsigned long>(::getpid())));
        fs::remove_all(root);
    }
    ~ExportTest() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(ExportTest, WritesEveryTableWithItsExactSize) {
    const fs::path dir = root / "nested" / "assets";  // created, parents too
    ASSERT_NO_THROW(app::export_assets(dir));
    const std::pair<const char*, std::uintmax_t> files[] = {
        {"TitlePalette.bin", 768},    {"PictureTargetColours.bin", 96},
        {"ShadeBaseColours.bin", 96}, {"TextureSheet.bin", 16384},
        {"BigTexture.bin", 65536},    {"TitlePicture.bin", 64080},
        {"Logo.bin", 21600},          {"BackdropTile.bin", 640},
        {"SineTable.bin", 2560},      {"CubeModel.bin", 48},
        {"ClipPath.bin", 256},
    };
    for (const auto& [name, size] : files) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_EQ(fs::file_size(dir / name), size) << name;
    }
    // Nothing but the finished files is left behind.
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
    }
}

TEST_F(ExportTest, RawFilesHoldTheTablesBytesLittleEndian) {
    ASSERT_NO_THROW(app::export_assets(root));
    // The size comparison must come first: std::equal is given no end for the table and would read
    // past it if the file were longer. This suits tables of single bytes; the tables of 16-bit
    // values are checked by hand below.
    auto same = [&](const char* name, const auto& table) {
        const auto bytes = read_bytes(root / name);
        return bytes.size() == table.size() && std::equal(bytes.begin(), bytes.end(), table.begin());
    };
    EXPECT_TRUE(same("TitlePalette.bin", assets::TitlePalette));
    EXPECT_TRUE(same("PictureTargetColours.bin", assets::PictureTargetColours));
    EXPECT_TRUE(same("ShadeBaseColours.bin", assets::ShadeBaseColours));
    EXPECT_TRUE(same("TextureSheet.bin", assets::TextureSheet));
    EXPECT_TRUE(same("BigTexture.bin", assets::BigTexture));
    EXPECT_TRUE(same("TitlePicture.bin", assets::TitlePicture));
    EXPECT_TRUE(same("Logo.bin", assets::Logo));
    EXPECT_TRUE(same("BackdropTile.bin", assets::BackdropTile));

    const auto sine = read_bytes(root / "SineTable.bin");
    ASSERT_EQ(sine.size(), 2560u);
    // Entry i sits at bytes 2i and 2i + 1, low byte first, and the cast brings back the sign.
    // Entry 768 is 0x01 | 0xFF << 8 = 0xFF01, which becomes -255.
    auto sine_entry = [&](int i) { return static_cast<std::int16_t>(sine[2 * i] | sine[2 * i + 1] << 8); };
    EXPECT_EQ(sine[512], 0xFF);  // entry 256 = 255: FF 00
    EXPECT_EQ(sine[513], 0x00);
    EXPECT_EQ(sine[1536], 0x01);  // entry 768 = -255: 01 FF
    EXPECT_EQ(sine[1537], 0xFF);
    for (int i = 0; i < 1280; ++i) ASSERT_EQ(sine_entry(i), assets::SineTable[i]) << i;

    const auto cube = read_bytes(root / "CubeModel.bin");
    // As 16-bit words -2048 is 0xF800 and 2048 is 0x0800, each stored low byte first. Six bytes a
    // vertex make the 48-byte file eight vertices.
    const std::vector<std::uint8_t> first_vertex{0x00, 0xF8, 0x00, 0x08, 0x00, 0xF8};  // -2048, 2048, -2048
    ASSERT_EQ(cube.size(), 48u);
    EXPECT_TRUE(std::equal(first_vertex.begin(), first_vertex.end(), cube.begin()));

    const auto clip = read_bytes(root / "ClipPath.bin");
    ASSERT_EQ(clip.size(), 256u);
    // The file is 128 words of 16 bits; offsets 0, 126 and 254 pick the first word, word 63 and
    // the last.
    EXPECT_EQ(clip[0] | clip[1] << 8, 9918);
    EXPECT_EQ(clip[126] | clip[127] << 8, 12352);
    EXPECT_EQ(clip[254] | clip[255] << 8, 17696);
}

TEST_F(ExportTest, WritesAPngOfEveryImage) {
    ASSERT_NO_THROW(app::export_assets(root));
    struct Png {
        const char* name;
        std::uint32_t width, height;
    };
    const Png pngs[] = {
        {"TitlePicture.png", 320, 200}, {"TitlePicture-second-colouring.png", 320, 200},
        {"Logo.png", 240, 90},          {"BackdropTile.png", 32, 20},
        {"TextureSheet.png", 256, 64},  {"BigTexture.png", 256, 256},
    };
    for (const auto& png : pngs) {
        const auto bytes = read_bytes(root / png.name);
        // The PNG signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13,
        // checksum 4). With 33 bytes present, every fixed offset read below is in range, so this
        // has to be an ASSERT.
        ASSERT_GE(bytes.size(), 33u) << png.name;
        EXPECT_EQ(bytes[1], 'P') << png.name;
        EXPECT_EQ(bytes[2], 'N') << png.name;
        EXPECT_EQ(bytes[3], 'G') << png.name;
        // PNG stores its numbers high byte first, unlike the raw tables: a width of 320 is 00 00
        // 01 40, or 1 << 8 | 0x40.
        auto be32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                              bytes[at + 3]);
        };
        EXPECT_EQ(be32(16), png.width) << png.name;   // IHDR width
        EXPECT_EQ(be32(20), png.height) << png.name;  // IHDR height
        EXPECT_EQ(bytes[24], 8) << png.name;          // 8 bits per index
        EXPECT_EQ(bytes[25], 3) << png.name;          // paletted
    }
}

TEST_F(ExportTest, UnwritableFolderIsAHostError) {
    fs::create_directories(root);
    const fs::path file = root / "a-file";
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // export starts.
    std::ofstream(file) << "x";
    const fs::path dir = file / "assets";  // a folder cannot be made under a file
    // Stays empty if nothing is thrown, and then the prefix check below fails. That is how a
    // missing exception is noticed without a FAIL inside the try.
    std::string message;
    try {
        app::export_assets(dir);
    } catch (const os::Failure& failure) {
        EXPECT_EQ(failure.exit_code(), machine::ExitCode::host_failed);
        message = failure.what();
    }
    // rfind with position 0 tests for a prefix. The system's own reason follows the colon and is
    // left open, as its wording varies.
    EXPECT_EQ(message.rfind("cannot write '" + dir.string() + "': ", 0), 0u) << message;
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ExportTest, CommandLineExportsAndReportsFailure) {
    const fs::path dir = root / "cli";
    const std::string binary = ECHOCUBE_BINARY;
    EXPECT_EQ(std::system((binary + " export-assets '" + dir.string() + "'").c_str()), 0);
    EXPECT_EQ(fs::file_size(dir / "TitlePicture.bin"), 64080u);
    std::ofstream(root / "plain") << "x";
    // std::system returns a wait status, not an exit code, so it has to be unpacked with WIFEXITED
    // and WEXITSTATUS. The error text goes to a file in root, which keeps it out of the test's
    // output.
    const int status = std::system(
        (binary + " export-assets '" + (root / "plain" / "x").string() + "' 2>'" + (root / "messages").string() + "'")
            .c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), machine::exit_status(machine::ExitCode::host_failed));
}

TEST_F(ExportTest, ConcurrentRunsIntoOneFolderAllSucceed) {
    const fs::path dir = root / "shared";
    const std::string binary = ECHOCUBE_BINARY;
    std::vector<pid_t> runs;
    for (int i = 0; i < 8; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(binary.c_str(), binary.c_str(), "export-assets", dir.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child at once; returning instead would
            // carry on with the test in a second process, whose fixture destructor would delete
            // root under the other runs.
            _exit(127);
        }
        runs.push_back(pid);
    }
    // All eight are started before the first is waited for, so that their writes can overlap.
    for (const pid_t pid : runs) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_bytes(dir / "TitlePicture.bin").size(), 64080u);
    // The 11 raw tables and 6 PNGs listed in the tests above, with no duplicates or temporary
    // files from any of the eight runs.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 17);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no temporary folders
}

// A failed run leaves DIR exactly as it was: what was there before, and nothing new.
TEST_F(ExportTest, AFailedRunLeavesTheFolderAsItWas) {
    const fs::path dir = root / "assets";
    fs::create_directories(dir);
    std::ofstream(dir / "Logo.bin") << "an older logo";
    std::ofstream(dir / "notes.txt") << "mine";
    fs::create_directory(dir / "BigTexture.png");  // a folder where a file would go
    const std::string binary = ECHOCUBE_BINARY;
    // Runs the program in a child, because the size limit must not apply to the test process
    // itself. Returns its exit code, or -1 if a signal ended it.
    auto run = [&](bool small_files) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (small_files) {
                // A file size limit fails the larger writes as a full disk would.
                signal(SIGXFSZ, SIG_IGN);
                // BigTexture.bin (65536 bytes) and TitlePicture.bin (64080) exceed this limit,
                // while Logo.bin (21600) fits. Going over it would normally kill the process with
                // SIGXFSZ; with the signal ignored the write fails with an error that the program
                // can report. Both settings survive execl.
                rlimit limit{40000, 40000};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            // Descriptor 2 is inherited through execl, so the program's messages land here. The
            // file lies beside DIR and not in it, or unchanged() would count it as a new entry.
            freopen((root / "stderr.txt").c_str(), "w", stderr);
            execl(binary.c_str(), binary.c_str(), "export-assets", dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto unchanged = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted before comparing; capitals sort
        // ahead of small letters.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"BigTexture.png", "Logo.bin", "notes.txt"}));
        const auto logo = read_bytes(dir / "Logo.bin");
        // The name alone would not show a Logo.bin that had been replaced, so its contents are
        // compared too.
        EXPECT_EQ(std::string(logo.begin(), logo.end()), "an older logo");
    };
    EXPECT_EQ(run(true), machine::exit_status(machine::ExitCode::host_failed));  // the disk fills
    unchanged();
    EXPECT_EQ(run(false),
              machine::exit_status(machine::ExitCode::host_failed));  // every file written, one cannot go in
    unchanged();
    // The folder was the one obstacle left, so the same command now succeeds and replaces the
    // older Logo.bin.
    fs::remove(dir / "BigTexture.png");
    EXPECT_EQ(run(false), 0);
    EXPECT_EQ(read_bytes(dir / "Logo.bin").size(), 21600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);  // DIR and stderr.txt
}

// The generator sits beside the program in the build folder.
fs::path generator() { return fs::path(ECHOCUBE_BINARY).parent_path() / "echocube_assetgen"; }

TEST_F(ExportTest, GeneratorWritesTheSameBytesEveryRun) {
    ASSERT_TRUE(fs::exists(generator())) << generator();
    fs::create_directories(root);
    const fs::path first = root / "first.cpp", second = root / "second.cpp";
    ASSERT_EQ(std::system((generator().string() + " '" + first.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system((generator().string() + " '" + second.string() + "'").c_str()), 0);
    const auto a = read_bytes(first), b = read_bytes(second);
    // Two missing files would both read as empty and compare equal; the minimum size rules that
    // out.
    EXPECT_GT(a.size(), 200000u);
    EXPECT_TRUE(a == b);
    // And they are the tables this build compiled in.
    const auto built = read_bytes(fs::path(ECHOCUBE_BINARY).parent_path() / "generated" / "artwork_tables.cpp");
    EXPECT_TRUE(a == built);
}

TEST_F(ExportTest, GeneratorChecksCatchBrokenArtwork) {
    ASSERT_TRUE(fs::exists(generator())) << generator();
    // The shell opens the report file before the generator starts, so root has to exist by then.
    fs::create_directories(root);
    const fs::path report = root / "self-test.txt";
    // The verdict is the exit status; the report is not read and goes away with root.
    EXPECT_EQ(std::system((generator().string() + " --self-test >'" + report.string() + "'").c_str()), 0);
}

}  // namespace
