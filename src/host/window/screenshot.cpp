/*
 * Chooses the folder for screenshots and writes a refresh there as a PNG. The folder is found by
 * trying places in turn: the working folder, the one named in user-dirs.dirs, the one named in the
 * environment, then Pictures under the home folder. The home folder itself is turned down along
 * the way, by path and by file identity. The two halves report failure differently: the choice of
 * folder throws, while the writing catches its exceptions and returns a message.
 */
#include "host/window/screenshot.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "os/error.hpp"
#include "record/output_file.hpp"
#include "record/png_writer.hpp"

namespace echocube::host {

namespace {

namespace fs = std::filesystem;

// Screenshots of one refresh: echocube-refresh-N.png, then -2 up to -999.
constexpr int MaxScreenshotCopies = 999;

// An unset variable and an empty one look the same to the callers, which treat both as not given.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The home folder: HOME, or the user's entry in the password database.
fs::path home_folder() {
    std::string home = environment("HOME");
    if (home.empty()) {
        // The entry belongs to the C library and a later lookup may overwrite it, so its path is
        // copied at once. With no entry the home folder stays empty, and the caller must check for
        // that.
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            home = entry->pw_dir;
        }
    }
    return home;
}

// Compares device and inode, so a symbolic link or another spelling of the path still matches. If
// either folder cannot be examined, for example because it does not exist yet, the answer is
// false.
bool same_folder(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A value as user-dirs.dirs writes it: "$HOME/Pictures" or "/absolute/path".
std::optional<fs::path> folder_value(std::string_view value, const fs::path& home) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    fs::path folder;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
        // Skips "$HOME/", 6 characters; a bare "$HOME" has only 5, and substr() would throw for a
        // start beyond the end.
        folder = home / std::string(value.substr(std::min<std::size_t>(value.size(), 6)));
    } else if (value.starts_with('/')) {
        folder = std::string(value);
    } else {
        return std::nullopt;
    }
    folder = folder.lexically_normal();
    // A trailing slash survives normalising and leaves an empty filename. Without this step
    // "/home/u/" would not compare equal to "/home/u" below.
    if (folder.filename().empty()) folder = folder.parent_path();
    // The comparison of paths works even where nothing exists on disk; same_folder() adds the
    // links that lead home.
    if (folder == home.lexically_normal() || same_folder(folder, home)) return std::nullopt;
    return folder;
}

// A file that cannot be opened reads as empty text, so a missing user-dirs.dirs simply names no
// folder.
std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The number is padded to at least five digits and never cut: 2500 gives 02500, 123456 stays
// whole. The longest name, with a 20-digit refresh, fits in the 64 bytes.
std::string screenshot_name(std::uint64_t refresh, int copy) {
    char name[64];
    if (copy <= 1) {
        std::snprintf(name, sizeof name, "echocube-refresh-%05llu.png", static_cast<unsigned long long>(refresh));
    } else {
        std::snprintf(name, sizeof name, "echocube-refresh-%05llu-%d.png", static_cast<unsigned long long>(refresh),
                      copy);
    }
    return name;
}

// Reads line by line. A later assignment replaces an earlier one even when folder_value() rejects
// it, and the result is then none.
std::optional<fs::path> pictures_folder_named(std::string_view user_dirs, const fs::path& home) {
    std::optional<fs::path> found;
    constexpr std::string_view Key = "XDG_PICTURES_DIR=";
    while (!user_dirs.empty()) {
        // Without a newline find() gives npos, and min() turns that into the rest of the text; the
        // min() two lines below likewise stops at the end when there is no newline to drop.
        const std::size_t end = std::min(user_dirs.find('\n'), user_dirs.size());
        std::string_view line = user_dirs.substr(0, end);
        user_dirs.remove_prefix(std::min(end + 1, user_dirs.size()));
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        // As the file is read by a shell, the last assignment counts.
        if (line.starts_with(Key)) found = folder_value(line.substr(Key.size()), home);
    }
    return found;
}

fs::path default_screenshot_folder() {
    const fs::path home = home_folder();
    // The working folder, if the pictures may go there.
    if (::access(".", W_OK) == 0 && (home.empty() || !same_folder(".", home))) return ".";
    if (home.empty()) throw os::Failure("the working folder cannot be written, and there is no home folder (HOME)");
    // The pictures folder the user's folders name, as xdg-user-dir PICTURES does:
    // user-dirs.dirs first, then the environment; else ~/Pictures.
    const std::string config = environment("XDG_CONFIG_HOME");
    const fs::path user_dirs = (config.empty() ? home / ".config" : fs::path(config)) / "user-dirs.dirs";
    std::optional<fs::path> pictures = pictures_folder_named(file_text(user_dirs), home);
    if (!pictures) {
        if (const std::string named = environment("XDG_PICTURES_DIR"); !named.empty()) {
            pictures = folder_value(named, home);
        }
    }
    const fs::path folder = pictures.value_or(home / "Pictures");
    // An existing folder is the usual case and counts as success, so there is no separate test
    // beforehand.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        throw os::Failure("cannot make the pictures folder " + os::quoted(folder.string()) + ": " +
                          os::describe(os::last_error()));
    }
    return folder;
}

ScreenshotWritten write_screenshot(const fs::path& folder, std::uint64_t refresh, const machine::KeptRefresh& picture) {
    ScreenshotWritten result;
    // On a thread of its own: whatever fails is said here, and the show goes on.
    try {
        // What `record --refresh N` writes for the same refresh, at the recordings'
        // size (each pixel 5 wide and 6 tall, 1600x1200).
        const std::vector<std::uint8_t> bytes =
            record::encode_png(record::screen_image(picture.view(), record::LargeScale));
        // The PNG is complete in memory by now, so a failure to encode it creates no file. The
        // callback supplies the name for each copy number.
        const fs::path name = record::write_new_file([&](int copy) { return folder / screenshot_name(refresh, copy); },
                                                     MaxScreenshotCopies, bytes);
        std::error_code ignored;
        result.path = fs::absolute(name, ignored).lexically_normal();
        std::fprintf(stderr, "echocube: refresh %llu written to %s\n", static_cast<unsigned long long>(refresh),
                     os::printable(result.path.string()).c_str());
        return result;
    } catch (const os::Failure& failure) {
        result.error = failure.what();
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it. The copy
        // number is not known here, so the message gives the plain name.
        result.error = "cannot write " + (folder / screenshot_name(refresh)).string() + ": out of memory";
    } catch (const std::exception& error) {
        result.error = "cannot write " + (folder / screenshot_name(refresh)).string() + ": " + error.what();
    }
    // Only the printed line goes through printable(); the caller gets the message as it was built,
    // and an empty path with it.
    std::fprintf(stderr, "echocube: %s\n", os::printable(result.error).c_str());
    return result;
}

}  // namespace echocube::host
