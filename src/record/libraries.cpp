/*
 * Lists three libraries with their versions and uses, built anew on each call.
 */
#include "record/libraries.hpp"

#include <gif_lib.h>
#include <openssl/crypto.h>
#include <png.h>

namespace echocube::record {

std::vector<LibraryVersion> library_versions() {
    // giflib's version is joined from its header's macros; libpng ignores the pointer passed here,
    // so null will do.
    return {
        {"libcrypto", OpenSSL_version(OPENSSL_VERSION), "the SHA-256 of the hash format"},
        {"giflib",
         std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." + std::to_string(GIFLIB_RELEASE),
         "the gif format"},
        {"libpng", png_get_libpng_ver(nullptr), "the png format and screenshots"},
    };
}

}  // namespace echocube::record
