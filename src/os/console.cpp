/*
 * Drops the CR of a CR LF pair but keeps a lone CR, then sends the text to stderr in one fwrite
 * and flushes.
 */
#include "os/console.hpp"

#include <cstdio>
#include <string>

namespace echocube::os {

void write_console(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace echocube::os
