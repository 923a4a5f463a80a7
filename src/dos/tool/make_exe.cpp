// echocube_mkexe: makes a DOS EXE from the DOS build's flat image.
//
//   echocube_mkexe IMAGE OUT --origin ADDR --entry ADDR --stack-top ADDR --memory-end ADDR
//
// Addresses are link addresses (decimal or 0x hex). OUT is written beside itself
// under a temporary name and renamed when complete.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos/tool/mz_header.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: echocube_mkexe IMAGE OUT --origin ADDR --entry ADDR --stack-top ADDR --memory-end ADDR\n");
    return 2;
}

// Base 0 lets the prefix choose the radix: 256 and 0x100 both give 256, and a leading 0 means
// octal, so 010 gives 8. On failure value keeps what it held.
bool parse_address(const char* text, std::uint32_t& value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 0);
    // errno catches a number too large for strtoull, end == text catches text with no digits, and
    // *end catches trailing characters as in 100h. The minus sign needs its own test because
    // strtoull accepts one and negates the result as unsigned.
    if (errno != 0 || end == text || *end != '\0' || parsed > 0xFFFFFFFFull || text[0] == '-') return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // 11 is the program name, the two paths and four pairs of option and address.
    if (argc != 11) return usage();
    echocube::dos_tool::ImageLayout layout;
    const char* names[] = {"--origin", "--entry", "--stack-top", "--memory-end"};
    std::uint32_t* fields[] = {&layout.origin, &layout.entry, &layout.stack_top, &layout.memory_end};
    bool seen[4] = {};
    for (int i = 3; i < argc; i += 2) {
        int which = -1;
        for (int k = 0; k < 4; ++k) {
            if (std::strcmp(argv[i], names[k]) == 0) which = k;
        }
        // With exactly four pairs, refusing unknown and repeated names means that all four options
        // have been given once the loop ends, in whatever order.
        if (which < 0 || seen[which]) return usage();
        if (!parse_address(argv[i + 1], *fields[which])) {
            std::fprintf(stderr, "echocube_mkexe: %s: not an address: '%s'\n", argv[i], argv[i + 1]);
            return 2;
        }
        seen[which] = true;
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "echocube_mkexe: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The one layout field that comes from the file and not from the command line.
    layout.image_bytes = static_cast<std::uint32_t>(image.size());

    std::string error;
    const std::vector<std::uint8_t> header = echocube::dos_tool::make_mz_header(layout, error);
    // An empty header means the layout was refused. This is settled before the output is opened,
    // so a bad layout leaves no file behind.
    if (header.empty()) {
        std::fprintf(stderr, "echocube_mkexe: %s: %s\n", argv[1], error.c_str());
        return 1;
    }

    const std::string out = argv[2];
    const std::string temporary = out + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        file.close();
        // Tested after close, so that an error in flushing the last buffered bytes counts too. A
        // failed open also ends up here, because the writes then do nothing and the stream stays
        // failed.
        if (!file) {
            std::fprintf(stderr, "echocube_mkexe: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    // Until this call OUT has not been touched, so a failed write leaves an earlier EXE as it was.
    if (std::rename(temporary.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "echocube_mkexe: cannot rename %s to %s: %s\n", temporary.c_str(), out.c_str(),
                     std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
