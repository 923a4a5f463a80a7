// What every build's stream digest shares; the SHA-256 engine itself is in
// stream_digest_libcrypto.cpp (native) or stream_digest_sha256.cpp (the page).
#include "record/stream_digest.hpp"

#include <algorithm>

namespace echocube::record {

void StreamDigest::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void StreamDigest::update_refresh(const machine::Refresh& refresh) {
    update(refresh.screen);
    update(refresh.levels);
}

std::string StreamDigest::hex() const { return hex_digits(digest()); }

std::string digest_line(const StreamDigest& digest, std::uint64_t refreshes) {
    return digest.hex() + "  " + std::to_string(refreshes) + (refreshes == 1 ? " refresh" : " refreshes");
}

std::string hex_digits(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char HexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t byte : digest) {
        text += HexDigits[byte >> 4];
        text += HexDigits[byte & 15];
    }
    return text;
}

}  // namespace echocube::record
