#include "host/window/screenshot.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <vector>

#include "os/error.hpp"
#include "record/output_file.hpp"
#include "record/png_writer.hpp"

namespace echocube::host {

namespace {

// Screenshots of one refresh: echocube-refresh-N.png, then -2 up to -999.
constexpr int MaxScreenshotCopies = 999;

}  // namespace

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
    // On a thread of its own: whatever fails is said here, and the show goes on.
    try {
        // What `record --refresh N` writes for the same refresh, at the recordings'
        // size (each pixel 5 wide and 6 tall, 1600x1200).
        const std::vector<std::uint8_t> bytes =
            record::encode_png(record::screen_image(picture.view(), record::LargeScale));
        const std::filesystem::path name = record::write_new_file(
            [refresh](int copy) { return std::filesystem::path(screenshot_name(refresh, copy)); }, MaxScreenshotCopies,
            bytes);
        std::error_code ignored;
        const std::filesystem::path where = std::filesystem::absolute(name, ignored);
        std::fprintf(stderr, "echocube: refresh %llu written to %s\n", static_cast<unsigned long long>(refresh),
                     os::printable(where.string()).c_str());
    } catch (const os::Failure& failure) {
        std::fprintf(stderr, "echocube: %s\n", os::printable(failure.what()).c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "echocube: cannot write %s: out of memory\n", screenshot_name(refresh).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "echocube: cannot write %s: %s\n", screenshot_name(refresh).c_str(), error.what());
    }
}

}  // namespace echocube::host
