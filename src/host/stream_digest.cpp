#include "host/stream_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace echocube::host {

namespace {

// The SHA-256 implementation, looked up once.
const EVP_MD* sha256_method() {
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!method) throw std::bad_alloc();
    return method;
}

}  // namespace

struct StreamDigest::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Context() {
        if (!context || EVP_DigestInit_ex(context, sha256_method(), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            throw std::bad_alloc();
        }
    }
    ~Context() { EVP_MD_CTX_free(context); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

StreamDigest::StreamDigest() : context_(std::make_unique<Context>()) {}
StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&&) noexcept = default;
StreamDigest& StreamDigest::operator=(StreamDigest&&) noexcept = default;

void StreamDigest::update(std::span<const std::uint8_t> bytes) {
    // SHA-256 in libcrypto cannot fail on memory it is given; its status is for
    // engines and providers that this program does not use.
    EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
    length_ += bytes.size();
}

void StreamDigest::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void StreamDigest::update_refresh(machine::ScreenView screen, const machine::Dac& dac) {
    update(screen);
    update(dac_levels(dac));
}

std::array<std::uint8_t, 32> StreamDigest::digest() const {
    // Finishing ends a context, so finish a copy and let the stream go on.
    Context copy;
    std::array<std::uint8_t, 32> out{};
    unsigned int size = 0;
    if (EVP_MD_CTX_copy_ex(copy.context, context_->context) != 1 ||
        EVP_DigestFinal_ex(copy.context, out.data(), &size) != 1 || size != out.size()) {
        throw std::bad_alloc();
    }
    return out;
}

std::string StreamDigest::hex() const { return hex_digits(digest()); }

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

std::span<const std::uint8_t, machine::DacBytes> dac_levels(const machine::Dac& dac) {
    // The DAC keeps its entries as 256 arrays of three bytes, one after the other.
    static_assert(sizeof(std::array<std::array<std::uint8_t, 3>, 256>) == machine::DacBytes);
    const auto* first = reinterpret_cast<const std::uint8_t*>(&dac.entry(0));
    return std::span<const std::uint8_t, machine::DacBytes>(first, machine::DacBytes);
}

std::array<std::uint8_t, machine::DacBytes> dac_bytes(const machine::Dac& dac) {
    std::array<std::uint8_t, machine::DacBytes> bytes;
    const auto levels = dac_levels(dac);
    std::copy(levels.begin(), levels.end(), bytes.begin());
    return bytes;
}

}  // namespace echocube::host
