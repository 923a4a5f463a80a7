#include "host/stream_digest.hpp"

#include <bit>
#include <cstring>

namespace echocube::host {

namespace {

constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> initial_state = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

std::uint32_t load_big_endian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

StreamDigest::StreamDigest() : state_(initial_state) {}

void StreamDigest::compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w;
    for (std::size_t i = 0; i < 16; ++i) w[i] = load_big_endian(block + 4 * i);
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + round_constants[i] + w[i];
        const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void StreamDigest::update(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    if (block_fill_ > 0) {
        const std::size_t take = std::min(left, block_.size() - block_fill_);
        std::memcpy(block_.data() + block_fill_, data, take);
        block_fill_ += take;
        data += take;
        left -= take;
        if (block_fill_ < block_.size()) return;
        compress(block_.data());
        block_fill_ = 0;
    }
    for (; left >= 64; data += 64, left -= 64) compress(data);
    if (left > 0) std::memcpy(block_.data(), data, left);
    block_fill_ = left;
}

void StreamDigest::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void StreamDigest::update_refresh(machine::ScreenView screen, const machine::Dac& dac) {
    update(screen);
    const auto palette = dac_bytes(dac);
    update(palette);
}

std::array<std::uint8_t, 32> StreamDigest::digest() const {
    // Padding: a 1 bit, zeros to 56 bytes mod 64, then the length in bits, big-endian.
    StreamDigest copy = *this;
    const std::uint64_t length_bits = length_ * 8;
    std::array<std::uint8_t, 72> padding{};
    padding[0] = 0x80;
    const std::size_t zeros = (block_fill_ < 56 ? 56 : 120) - block_fill_;
    for (std::size_t i = 0; i < 8; ++i) {
        padding[zeros + i] = static_cast<std::uint8_t>(length_bits >> (56 - 8 * i));
    }
    copy.update(std::span(padding.data(), zeros + 8));
    std::array<std::uint8_t, 32> out;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            out[4 * i + j] = static_cast<std::uint8_t>(copy.state_[i] >> (24 - 8 * j));
        }
    }
    return out;
}

std::string StreamDigest::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest()) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::array<std::uint8_t, machine::DacBytes> dac_bytes(const machine::Dac& dac) {
    std::array<std::uint8_t, machine::DacBytes> bytes;
    for (std::size_t i = 0; i < 256; ++i) {
        const auto& levels = dac.entry(i);
        bytes[3 * i] = levels[0];
        bytes[3 * i + 1] = levels[1];
        bytes[3 * i + 2] = levels[2];
    }
    return bytes;
}

}  // namespace echocube::host
