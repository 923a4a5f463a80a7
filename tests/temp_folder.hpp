// A new, empty folder of a test's own under the system's temporary folder.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace echocube::testing {

// "echocube-NAME-" and six random characters; the test removes it when done. A folder
// that cannot be made throws, which fails the test where it is set up.
inline std::filesystem::path new_temp_folder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("echocube-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make a folder like " + pattern);
    }
    return pattern;
}

}  // namespace echocube::testing
