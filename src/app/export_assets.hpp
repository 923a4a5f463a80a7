// `echocube export-assets DIR`: every built-in table as its raw bytes (16-bit values
// little-endian) and every image as a paletted PNG with the colours it is shown with.
#pragma once

#include <filesystem>

#include "record/other_runs.hpp"

namespace echocube::app {

// Creates DIR (and its parents) if needed and writes each file into it under a
// hidden temporary name; when all are written they take their own names, all of
// them or none. Waits while another run writes into DIR, unless `other` says to
// fail. Throws os::Failure ("cannot write DIR: reason") if it cannot, and
// os::ShowStopped if a stop signal comes first (os/stop.hpp), DIR as it was.
void export_assets(const std::filesystem::path& dir, record::OtherRun other = record::OtherRun::wait);

}  // namespace echocube::app
