// The stream digest's SHA-256, whichever engine computes it: this file is built into
// the tests with the native engine (libcrypto) and on its own with the page's
// (src/record/stream_digest_sha256.cpp).
#include "record/stream_digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace echocube::record {
namespace {

TEST(StreamDigestTest, KnownVectors) {
    struct Case {
        std::string input;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        StreamDigest digest;
        digest.update(c.input);
        EXPECT_EQ(digest.hex(), c.sha256) << c.input.size() << " bytes";
    }
}

TEST(StreamDigestTest, PiecesGiveTheDigestOfTheWhole) {
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
    StreamDigest whole;
    whole.update(bytes);
    for (const std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 1000u}) {
        StreamDigest pieces;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            pieces.update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        }
        EXPECT_EQ(pieces.hex(), whole.hex()) << "pieces of " << piece;
    }
    EXPECT_EQ(whole.bytes_seen(), 5000u);
}

}  // namespace
}  // namespace echocube::record
