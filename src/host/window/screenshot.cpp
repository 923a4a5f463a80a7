/*
 * Saves one refresh as a PNG in the working folder in two stages: the whole image goes into a
 * hidden temporary file, which then gets its final name. A half-written picture therefore never
 * appears under a screenshot's name. Failures handled here are reported on standard error and end
 * the call.
 */
#include "host/window/screenshot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "os/error.hpp"
#include "record/output_file.hpp"
#include "record/png_writer.hpp"

namespace echocube::host {

namespace {

// Screenshots of one refresh: echocube-refresh-N.png, then -2 up to -999.
constexpr int MaxScreenshotCopies = 999;

}  // namespace

// Five digits are a minimum, so longer numbers just widen the name; even the longest number and
// copy fit in the 64 bytes. Refresh 2500 with copy 3 gives echocube-refresh-02500-3.png.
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

void write_screenshot(std::uint64_t refresh, const machine::KeptRefresh& picture) {
    std::string temporary(".");
    temporary += screenshot_name(refresh);
    temporary += ".XXXXXX";
    // Replaces the six X's in place, so from here on the string holds the real name.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        std::fprintf(stderr, "echocube: cannot write a screenshot in the working folder: %s\n", std::strerror(errno));
        return;
    }
    // mkstemp makes the file private; a screenshot gets the usual permissions.
    fchmod(fd, record::created_mode(0666));
    // Only the reserved name is needed from here, since write_png is given the path.
    close(fd);
    // What `record --refresh N` writes for the same refresh, at the recordings' size
    // (each pixel 5 wide and 6 tall, 1600x1200).
    const record::PngImage image = record::screen_image(picture.view(), record::LargeScale);
    try {
        record::write_png(temporary, image);
    } catch (const os::Failure& failure) {
        unlink(temporary.c_str());
        std::fprintf(stderr, "echocube: cannot write a screenshot: %s\n", failure.what());
        return;
    }
    std::filesystem::path name;
    const std::error_code link_error = record::link_as_new(
        temporary, [refresh](int copy) { return std::filesystem::path(screenshot_name(refresh, copy)); },
        MaxScreenshotCopies, name);
    // The message gives the plain first name, whichever copy number was reached.
    if (link_error) {
        unlink(temporary.c_str());
        std::fprintf(stderr, "echocube: cannot write %s: %s\n", screenshot_name(refresh).c_str(),
                     os::describe(link_error).c_str());
        return;
    }
    // The picture is already saved, so trouble finding its full path must not throw.
    std::error_code ignored;
    const std::filesystem::path where = std::filesystem::absolute(name, ignored);
    std::fprintf(stderr, "echocube: refresh %llu written to %s\n", static_cast<unsigned long long>(refresh),
                 where.c_str());
}

}  // namespace echocube::host
