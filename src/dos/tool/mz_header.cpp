#include "dos/tool/mz_header.hpp"

#include <algorithm>

namespace echocube::dos_tool {

namespace {

// Low byte first; bits above the 16th are dropped, so the value must already fit.
void put16(std::vector<std::uint8_t>& header, std::size_t at, std::uint32_t value) {
    header[at] = static_cast<std::uint8_t>(value);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::vector<std::uint8_t> make_mz_header(const ImageLayout& layout, std::string& error) {
    const std::uint32_t image_end = layout.origin + layout.image_bytes;
    if (layout.image_bytes == 0) {
        error = "the image is empty";
    } else if (layout.origin % 16 != 0) {
        error = "the origin must lie on a paragraph boundary";
    } else if (layout.entry < layout.origin || layout.entry >= image_end || layout.entry - layout.origin > 0xFFFF) {
        error = "the entry point must lie in the image's first 64 KB";
    } else if (layout.stack_top <= layout.origin || layout.stack_top - layout.origin > 0xFFFE ||
               layout.stack_top % 2 != 0 || layout.stack_top > layout.memory_end) {
        error = "the stack top must be even, inside the program and in its first 64 KB";
    } else if (layout.memory_end < image_end) {
        error = "the memory end lies before the end of the image";
    } else if (layout.memory_end > 0xA0000) {
        error = "the program needs more than the 640 KB of conventional memory";
    }
    if (!error.empty()) return {};

    const std::uint32_t file_bytes = static_cast<std::uint32_t>(HeaderBytes) + layout.image_bytes;
    // At least one paragraph: 0 as both the least and the most memory beyond the file
    // asks DOS to load the program at the top of its memory block, away from its PSP,
    // where an image linked at PSP:0100h cannot run.
    const std::uint32_t beyond_paragraphs = std::max<std::uint32_t>((layout.memory_end - image_end + 15) / 16, 1);
    std::vector<std::uint8_t> header(HeaderBytes, 0);
    header[0] = 'M';
    header[1] = 'Z';
    put16(header, 0x02, file_bytes % 512);
    put16(header, 0x04, (file_bytes + 511) / 512);
    put16(header, 0x06, 0);
    put16(header, 0x08, HeaderBytes / 16);
    put16(header, 0x0A, beyond_paragraphs);
    put16(header, 0x0C, beyond_paragraphs);
    put16(header, 0x0E, 0);
    put16(header, 0x10, layout.stack_top - layout.origin);
    put16(header, 0x12, 0);
    put16(header, 0x14, layout.entry - layout.origin);
    put16(header, 0x16, 0);
    put16(header, 0x18, HeaderBytes - 4);  // no entries: the table's offset lies inside the header
    put16(header, 0x1A, 0);
    return header;
}

}  // namespace echocube::dos_tool
