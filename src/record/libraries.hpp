// The libraries the recorders are built with, and the versions in use, for
// `echocube --version`.
#pragma once

#include <string>
#include <vector>

namespace echocube::record {

struct LibraryVersion {
    std::string name;     // "libcrypto"
    std::string version;  // as the library says it, e.g. "OpenSSL 3.0.15 3 Sep 2024"
    std::string use;      // what the program uses it for
};

// libcrypto, giflib and libpng: the versions loaded where the library can say (libcrypto,
// libpng), the one built with where it cannot (giflib).
std::vector<LibraryVersion> library_versions();

}  // namespace echocube::record
