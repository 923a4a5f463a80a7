// The stream digest's SHA-256 engine in the native build: OpenSSL's libcrypto, with
// the CPU's SHA instructions where there are any.
#include <openssl/evp.h>

#include <new>

#include "record/stream_digest.hpp"

namespace echocube::record {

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

}  // namespace echocube::record
