// The stream digest's SHA-256 engine in the web page, which has no libcrypto:
// SHA-256 written out as FIPS 180-4 gives it. Held to the same cases as the native
// engine (tests/stream_digest_test.cpp), and to the native program's digest of the
// whole show by the page's own test.
#include <bit>
#include <cstring>

#include "record/stream_digest.hpp"

namespace echocube::record {

namespace {

// One constant for each of compress()'s 64 rounds.
constexpr std::array<std::uint32_t, 64> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The state before any block; each new Context starts from it.
constexpr std::array<std::uint32_t, 8> InitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// SHA-256 reads its words most significant byte first on every machine: 61 62 63 80 becomes
// 0x61626380. Widening before the shift keeps a high first byte out of the sign bit of an int.
std::uint32_t load_big_endian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

// The hash state, and the bytes of the block not yet complete.
struct StreamDigest::Context {
    std::array<std::uint32_t, 8> state = InitialState;
    std::array<std::uint8_t, 64> block{};
    // Between updates this is 0 to 63; bytes of `block` from here on are stale.
    std::size_t block_fill = 0;

    void compress(const std::uint8_t* data);
    void update(const std::uint8_t* data, std::size_t size);
};

// Mixes one 64-byte block into the state. `data` may be the caller's own bytes or `block`.
void StreamDigest::Context::compress(const std::uint8_t* data) {
    std::array<std::uint32_t, 64> w;
    for (std::size_t i = 0; i < 16; ++i) w[i] = load_big_endian(data + 4 * i);
    // Extends the block's 16 words to one per round, each from earlier words only.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + RoundConstants[i] + w[i];
        const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        // The order matters: each variable takes its neighbour's old value before that neighbour
        // is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + s0 + majority;
    }
    // Adding to the previous state, modulo 2^32, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Tops up a partial block, compresses whole blocks straight from the input, and keeps the rest.
// With 50 bytes held, 100 more give 14 to complete the block, 64 compressed directly and 22 kept.
void StreamDigest::Context::update(const std::uint8_t* data, std::size_t size) {
    if (block_fill > 0) {
        const std::size_t take = std::min(size, block.size() - block_fill);
        std::memcpy(block.data() + block_fill, data, take);
        block_fill += take;
        data += take;
        size -= take;
        // Going on would set block_fill to the remaining size, 0, and lose the bytes held.
        if (block_fill < block.size()) return;
        compress(block.data());
        block_fill = 0;
    }
    for (; size >= 64; data += 64, size -= 64) compress(data);
    if (size > 0) std::memcpy(block.data(), data, size);
    block_fill = size;
}

// These are defined here because unique_ptr needs the complete Context to delete it.
StreamDigest::StreamDigest() : context_(std::make_unique<Context>()) {}
StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&&) noexcept = default;
StreamDigest& StreamDigest::operator=(StreamDigest&&) noexcept = default;

void StreamDigest::update(std::span<const std::uint8_t> bytes) {
    context_->update(bytes.data(), bytes.size());
    length_ += bytes.size();
}

std::array<std::uint8_t, 32> StreamDigest::digest() const {
    // Padding, on a copy so that the stream can go on: a 1 bit, zeros to 56 bytes
    // mod 64, then the length in bits, big-endian.
    Context copy = *context_;
    // Taken from the stream's own count, which the padding fed to the copy does not change.
    const std::uint64_t length_bits = length_ * 8;
    std::array<std::uint8_t, 72> padding{};
    padding[0] = 0x80;
    // The count includes the 0x80 byte. With 3 bytes held it is 53, and 3 + 53 + 8 fills one
    // block; with 60 held the length no longer fits, so it is 60 and fills two. The most is 64, at
    // 56 held, which with the length needs all 72 bytes of `padding`.
    const std::size_t zeros = (copy.block_fill < 56 ? 56 : 120) - copy.block_fill;
    for (std::size_t i = 0; i < 8; ++i) padding[zeros + i] = static_cast<std::uint8_t>(length_bits >> (56 - 8 * i));
    copy.update(padding.data(), zeros + 8);
    std::array<std::uint8_t, 32> out;
    // The padding ended on a block boundary, so the copy's state is final; its words go out most
    // significant byte first.
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(copy.state[i] >> (24 - 8 * j));
    }
    return out;
}

}  // namespace echocube::record
