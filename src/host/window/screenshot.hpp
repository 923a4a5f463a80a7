// F12's screenshot: the refresh on show as a PNG, what `echocube record --refresh N`
// writes for the same refresh (1600x1200, each pixel 5 wide and 6 tall), named by its
// refresh's number, never replacing a file.
//
// Where the pictures go, unless --screenshot-dir says: the working folder, when the
// program may write there and it is not the home folder (started from the desktop's
// menu, the program runs in the home folder, which is no place for pictures); else
// the user's pictures folder, as `xdg-user-dir PICTURES` names it, or ~/Pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "machine/refresh.hpp"

namespace echocube::host {

// The name of a screenshot of refresh `refresh` ("echocube-refresh-02500.png"), or
// with `copy` > 1 of a later one of the same refresh ("echocube-refresh-02500-2.png").
std::string screenshot_name(std::uint64_t refresh, int copy = 1);

// The pictures folder that user-dirs.dirs (`user_dirs`, its text) names, with $HOME
// as `home`: XDG_PICTURES_DIR's value, "$HOME/..." or an absolute path, as
// xdg-user-dir reads it. None if it names none, or the home folder itself.
std::optional<std::filesystem::path> pictures_folder_named(std::string_view user_dirs,
                                                           const std::filesystem::path& home);

// Where the pictures go when no folder is given (above), from the environment
// (HOME, XDG_CONFIG_HOME, XDG_PICTURES_DIR) and the working folder. A pictures
// folder that does not exist yet is made (not its parents). Throws os::Failure if
// there is nowhere to write.
std::filesystem::path default_screenshot_folder();

// What write_screenshot() did: the picture's path, or why there is none.
struct ScreenshotWritten {
    std::filesystem::path path;  // empty on failure
    std::string error;
};

// Writes the PNG in `folder` as a new file (record::write_new_file), giving it its own
// name without ever replacing a file: an earlier screenshot of the same refresh
// keeps its name and this one takes the next copy number. Nothing is left behind on
// failure. Says where it went, or why it could not be written (naming the picture),
// on standard error. Made to run on a thread of its own, so the show never waits for
// it.
ScreenshotWritten write_screenshot(const std::filesystem::path& folder, std::uint64_t refresh,
                                   const machine::KeptRefresh& picture);

}  // namespace echocube::host
