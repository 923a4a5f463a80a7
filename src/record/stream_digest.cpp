// What every build's stream digest shares; the SHA-256 engine itself is in
// stream_digest_libcrypto.cpp (native) or stream_digest_sha256.cpp (the page).
#include "record/stream_digest.hpp"

#include <algorithm>

namespace echocube::record {

void StreamDigest::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void StreamDigest::update_refresh(machine::ScreenView screen, const machine::Dac& dac) {
    update(screen);
    update(dac_levels(dac));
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

machine::DacLevels dac_levels(const machine::Dac& dac) {
    // The DAC keeps its entries as 256 arrays of three bytes, one after the other.
    static_assert(sizeof(std::array<std::array<std::uint8_t, 3>, 256>) == machine::DacBytes);
    const auto* first = reinterpret_cast<const std::uint8_t*>(&dac.entry(0));
    return machine::DacLevels(first, machine::DacBytes);
}

std::array<std::uint8_t, machine::DacBytes> dac_bytes(const machine::Dac& dac) {
    std::array<std::uint8_t, machine::DacBytes> bytes;
    const auto levels = dac_levels(dac);
    std::copy(levels.begin(), levels.end(), bytes.begin());
    return bytes;
}

}  // namespace echocube::record
