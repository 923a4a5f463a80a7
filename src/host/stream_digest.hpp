// The digest of a refresh stream: SHA-256 (FIPS 180-4) over exactly the bytes the raw
// format writes, 64,768 a refresh. SHA-256 is defined byte-wise (big-endian words,
// fixed padding), so the digest is the same on every machine, and it is the same
// value `sha256sum` prints for a raw recording. The whole-show regression tests
// compare it with a golden value; `record --format hash` prints it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "machine/bus.hpp"
#include "machine/vga.hpp"

namespace echocube::host {

class StreamDigest {
public:
    StreamDigest();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);
    // One refresh as the raw format writes it: the Screen bytes, then the DAC's 256
    // entries as red, green, blue 6-bit values.
    void update_refresh(machine::ScreenView screen, const machine::Dac& dac);

    // The digest of everything so far (the stream may continue afterwards).
    std::array<std::uint8_t, 32> digest() const;
    // digest() as 64 lower-case hex digits.
    std::string hex() const;

    std::uint64_t bytes_seen() const { return length_; }

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t block_fill_ = 0;
    std::uint64_t length_ = 0;
};

// The 768 DAC bytes of one refresh in the raw format's order.
std::array<std::uint8_t, machine::DacBytes> dac_bytes(const machine::Dac& dac);

}  // namespace echocube::host
