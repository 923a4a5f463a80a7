// The digest of a refresh stream: SHA-256 over exactly the bytes the raw format
// writes, 64,768 a refresh. SHA-256 is defined byte-wise, so the digest is the same on
// every machine, and it is the same value `sha256sum` prints for a raw recording. The
// whole-show regression tests compare it with a golden value; `record --format hash`
// prints it. OpenSSL's libcrypto computes it, with the CPU's SHA instructions where
// there are any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "machine/bus.hpp"
#include "machine/refresh.hpp"

namespace echocube::record {

class StreamDigest {
public:
    StreamDigest();
    ~StreamDigest();
    StreamDigest(StreamDigest&&) noexcept;
    StreamDigest& operator=(StreamDigest&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);
    // One refresh as the raw format writes it: the Screen bytes, then the DAC's 256
    // entries as red, green, blue 6-bit values.
    void update_refresh(const machine::Refresh& refresh);

    // The digest of everything so far (the stream may continue afterwards).
    std::array<std::uint8_t, 32> digest() const;
    // digest() as 64 lower-case hex digits.
    std::string hex() const;

    std::uint64_t bytes_seen() const { return length_; }

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::uint64_t length_ = 0;
};

// The line `record --format hash` ends with, without its newline: the stream's 64 hex
// digits, two spaces and the number of refreshes ("1 refresh", "4018 refreshes").
std::string digest_line(const StreamDigest& digest, std::uint64_t refreshes);

// 32 digest bytes as 64 lower-case hex digits.
std::string hex_digits(const std::array<std::uint8_t, 32>& digest);

}  // namespace echocube::record
