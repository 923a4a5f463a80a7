// The DOS build's MZ header: its fields for a flat image with no relocations, the
// layouts it refuses, and the tool that writes the EXE.
#include "dos/tool/mz_header.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using echocube::dos_tool::ImageLayout;
using echocube::dos_tool::make_mz_header;

std::uint16_t word(const std::vector<std::uint8_t>& header, std::size_t at) {
    return static_cast<std::uint16_t>(header[at] | (header[at + 1] << 8));
}

TEST(MzHeader, FieldsForAFlatImage) {
    struct Case {
        ImageLayout layout;
        std::uint16_t last_page_bytes, pages, extra_paragraphs, sp, ip;
    };
    const Case cases[] = {
        // 32 + 480 bytes: exactly one full page, so the last page counts as 0. Nothing
        // beyond the file still asks for a paragraph: 0 in both fields would have DOS
        // load the image at the top of its memory, not after the PSP.
        {{0x100, 480, 0x100, 0x200, 0x2E0}, 0, 1, 1, 0x100, 0},
        // One byte more starts a second page holding one byte.
        {{0x100, 481, 0x100, 0x200, 0x2E1}, 1, 2, 1, 0x100, 0},
        // Memory beyond the file rounds up to whole paragraphs; the entry may lie inside.
        {{0x100, 0x1000, 0x120, 0xF000, 0xF001}, (32 + 0x1000) % 512, (32 + 0x1000 + 511) / 512, 0xDF1, 0xEF00, 0x20},
        // The show's shape: 200 KB of image and 300 KB beyond it.
        {{0x100, 200000, 0x100, 0xFFF0, 0x100 + 200000 + 300000},
         (32 + 200000) % 512,
         (32 + 200000 + 511) / 512,
         18750,
         0xFEF0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.image_bytes);
        std::string error;
        const auto header = make_mz_header(c.layout, error);
        ASSERT_EQ(header.size(), 32u) << error;
        EXPECT_EQ(header[0], 'M');
        EXPECT_EQ(header[1], 'Z');
        EXPECT_EQ(word(header, 0x02), c.last_page_bytes);
        EXPECT_EQ(word(header, 0x04), c.pages);
        EXPECT_EQ(word(header, 0x06), 0);  // no relocations
        EXPECT_EQ(word(header, 0x08), 2);  // 32 bytes of header
        EXPECT_EQ(word(header, 0x0A), c.extra_paragraphs);
        EXPECT_EQ(word(header, 0x0C), c.extra_paragraphs);
        EXPECT_EQ(word(header, 0x0E), 0);
        EXPECT_EQ(word(header, 0x10), c.sp);
        EXPECT_EQ(word(header, 0x14), c.ip);
        EXPECT_EQ(word(header, 0x16), 0);
        EXPECT_EQ(word(header, 0x18), 0x1C);
    }
}

TEST(MzHeader, RefusesLayoutsThatCannotRun) {
    const ImageLayout cases[] = {
        {0x100, 0, 0x100, 0x200, 0x200},             // empty image
        {0x108, 0x100, 0x108, 0x200, 0x300},         // origin off a paragraph
        {0x100, 0x100, 0x300, 0x200, 0x300},         // entry beyond the image
        {0x100, 0x20000, 0x10200, 0x1000, 0x30000},  // entry beyond 64 KB
        {0x100, 0x100, 0x100, 0x10200, 0x20000},     // stack beyond 64 KB
        {0x100, 0x100, 0x100, 0x201, 0x300},         // odd stack
        {0x100, 0x1000, 0x100, 0x800, 0x900},        // memory ends inside the image
        {0x100, 0x1000, 0x100, 0x800, 0xA0001},      // beyond conventional memory
    };
    for (const ImageLayout& layout : cases) {
        std::string error;
        EXPECT_TRUE(make_mz_header(layout, error).empty()) << layout.entry << " " << layout.stack_top;
        EXPECT_FALSE(error.empty());
    }
}

TEST(MzHeader, ToolWritesHeaderAndImage) {
    const fs::path dir = fs::temp_directory_path() / ("echocube_mz_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<char> image(1000, 'x');
    std::ofstream(dir / "image.bin", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    const std::string tool = ECHOCUBE_MKEXE;
    const std::string base = tool + " " + (dir / "image.bin").string() + " " + (dir / "OUT.EXE").string();

    EXPECT_EQ(std::system((base + " --origin 0x100 --entry 0x100 --stack-top 0x1000 --memory-end 0x2000").c_str()), 0);
    std::ifstream in(dir / "OUT.EXE", std::ios::binary);
    const std::vector<std::uint8_t> exe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(exe.size(), 1032u);
    EXPECT_EQ(exe[0], 'M');
    EXPECT_EQ(exe[32], 'x');
    EXPECT_EQ(exe.back(), 'x');

    // A layout it refuses, or a wrong command line, leaves no file behind.
    fs::remove(dir / "OUT.EXE");
    EXPECT_NE(std::system((base + " --origin 0x100 --entry 0x100 --stack-top 0x20000 --memory-end 0x30000 2>" +
                           (dir / "messages").string())
                              .c_str()),
              0);
    EXPECT_NE(std::system((base + " --origin 0x100 --entry nowhere --stack-top 0x1000 --memory-end 0x2000 2>" +
                           (dir / "messages").string())
                              .c_str()),
              0);
    EXPECT_FALSE(fs::exists(dir / "OUT.EXE"));
    EXPECT_FALSE(fs::exists(dir / "OUT.EXE.tmp"));
    fs::remove_all(dir);
}

}  // namespace
