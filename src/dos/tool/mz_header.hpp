// The DOS EXE ("MZ") header for a program that is one flat image with no
// relocations: the image is the load module, DOS places it right after the PSP
// (so a link origin of 100h makes offsets relative to the PSP's segment), and the
// header says how much memory beyond the file the program needs, where its stack
// starts and where it is entered.
//
// Header fields (16-bit little-endian words; a page is 512 bytes, a paragraph 16):
//   00h "MZ"   02h bytes in the last page (0: a full page)   04h pages in the file
//   06h relocations (0)   08h header size in paragraphs   0Ah, 0Ch the memory needed
//   beyond the load module, at least and at most, in paragraphs   0Eh SS and 10h SP
//   at entry (SS relative to the load module)   12h checksum (0)   14h IP and 16h CS
//   at entry (CS relative)   18h the relocation table's offset   1Ah overlay (0).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace echocube::dos_tool {

struct ImageLayout {
    std::uint32_t origin = 0x100;  // the link address of the image's first byte
    std::uint32_t image_bytes = 0;
    std::uint32_t entry = 0;  // link addresses
    std::uint32_t stack_top = 0;
    std::uint32_t memory_end = 0;  // one past the last byte the program uses
};

inline constexpr std::size_t HeaderBytes = 32;

// The header for `layout`, or an empty vector and `error` set if the layout cannot
// be an EXE of this kind (entry or stack outside the first 64 KB, memory beyond 1 MB...).
std::vector<std::uint8_t> make_mz_header(const ImageLayout& layout, std::string& error);

}  // namespace echocube::dos_tool
