/*
 * Puts system errors and outside text into a form fit for a terminal. The three public text
 * functions share shown(), which consumes its input from the front: the quoting and line-break
 * rules come first, then printable_character() measures a whole character to copy, and a byte it
 * rejects goes to append_escape(). Each turn removes at least one byte, so the loop ends.
 */
#include "os/error.hpp"

#include <cstdint>
#include <cstring>

namespace echocube::os {

std::string describe(const std::error_code& error) {
    if (error == std::errc::broken_pipe) return "the reader closed the pipe";
    return std::strerror(error.value());
}

namespace {

// The length of the printable UTF-8 character at the start of `text` (0 if it is
// not one: a broken or overlong sequence, a surrogate, a C1 control character).
std::size_t printable_character(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass 10FFFF, so neither
    // range is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    // Two-byte codes below A0 are the C1 controls: C2 9B decodes to 9B and is refused.
    if (overlong || code < 0xA0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

void append_escape(std::string& out, std::uint8_t byte) {
    switch (byte) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    // Three digits every time, so a digit that follows in the text cannot be read as part of the
    // escape: byte 27 gives \033. The array has no terminating zero, hence the explicit length
    // below.
    const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                          static_cast<char>('0' + (byte & 7))};
    out.append(octal, sizeof octal);
}

// `text` with what cannot be shown escaped; `quoting` also escapes \ and ', `lines`
// keeps line breaks.
std::string shown(std::string_view text, bool quoting, bool lines) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const char c = text.front();
        if (quoting && (c == '\\' || c == '\'')) {
            out += '\\';
            out += c;
            text.remove_prefix(1);
            continue;
        }
        if (lines && c == '\n') {
            out += c;
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = printable_character(text);
        if (length == 0) {
            // Only one byte is given up, so reading resumes at the very next one: E2 followed by
            // "A" becomes \342A, with the letter kept.
            append_escape(out, static_cast<std::uint8_t>(c));
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace

std::string escaped(std::string_view text) { return shown(text, true, false); }

std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out += escaped(text);
    out += '\'';
    return out;
}

std::string printable(std::string_view message) { return shown(message, false, true); }

}  // namespace echocube::os
