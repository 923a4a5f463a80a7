#include "record/progress.hpp"

#include <unistd.h>

#include "machine/vga.hpp"

namespace echocube::record {

Progress::Progress() : Progress(stderr, isatty(STDERR_FILENO) == 1, std::chrono::milliseconds(200)) {}

Progress::Progress(std::FILE* stream, bool enabled, std::chrono::milliseconds interval)
    : stream_(stream), enabled_(enabled && stream != nullptr), interval_(interval) {}

Progress::~Progress() {
    if (drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}

std::string Progress::line(std::uint32_t refreshes) {
    // Tenths of a second of show, rounded to nearest: one refresh lasts
    // machine::RefreshPeriod.
    using Period = machine::RefreshPeriod;
    const std::uint64_t scaled = std::uint64_t{refreshes} * Period::num * 10;
    const std::uint64_t tenths = (scaled + Period::den / 2) / Period::den;
    return "recording: refresh " + std::to_string(refreshes) + " (" + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + " s of show)";
}

void Progress::update(std::uint32_t refreshes) {
    if (!enabled_) return;
    refreshes_ = refreshes;
    pending_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_draw_ < interval_) return;
    last_draw_ = now;
    draw();
}

void Progress::finish() {
    if (!enabled_) return;
    if (pending_ || !drawn_) draw();
    std::fputc('\n', stream_);
    std::fflush(stream_);
    drawn_ = false;
    enabled_ = false;  // the line is complete; later calls draw nothing
}

void Progress::draw() {
    // The line only grows (the count never falls), so a carriage return suffices.
    std::fprintf(stream_, "\r%s", line(refreshes_).c_str());
    std::fflush(stream_);
    drawn_ = true;
    pending_ = false;
}

}  // namespace echocube::record
