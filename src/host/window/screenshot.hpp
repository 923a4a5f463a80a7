// F12's screenshot: the refresh on show as a PNG in the working folder, what
// `echocube record --refresh N` writes for the same refresh (1600x1200, each pixel 5
// wide and 6 tall), named by its refresh's number, never replacing a file.
#pragma once

#include <cstdint>
#include <string>

#include "machine/refresh.hpp"

namespace echocube::host {

// The name of a screenshot of refresh `refresh` ("echocube-refresh-02500.png"), or
// with `copy` > 1 of a later one of the same refresh ("echocube-refresh-02500-2.png").
std::string screenshot_name(std::uint64_t refresh, int copy = 1);

// Writes the PNG under a unique temporary name in the working folder, then gives it
// its own name without ever replacing a file: an earlier screenshot of the same
// refresh keeps its name and this one takes the next copy number. Nothing is left
// behind on failure. Says where it went, or why it could not be written, on standard
// error. Made to run on a thread of its own, so the show never waits for it.
void write_screenshot(std::uint64_t refresh, const machine::KeptRefresh& picture);

}  // namespace echocube::host
