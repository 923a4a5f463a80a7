// `echocube export-assets DIR`: every built-in table as its raw bytes (16-bit values
// little-endian) and every image as a paletted PNG with the colours it is shown with.
#pragma once

#include <filesystem>

namespace echocube::app {

// Creates DIR if needed and writes each file under a temporary name, renamed when
// whole. Throws os::Failure ("cannot write DIR: reason") if it cannot.
void export_assets(const std::filesystem::path& dir);

}  // namespace echocube::app
