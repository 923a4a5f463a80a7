/*
 * Turns refresh numbers and clock readings into a status text, rewritten in place on a terminal or
 * added as separate lines to a log. update() stores the position and decides whether a drawing is
 * due, draw() writes the text that line() builds, and finish() draws the closing text and switches
 * the style to none. The times are the caller's, in nanoseconds, and must come from the same clock
 * as start_ns.
 */
#include "record/progress.hpp"

#include <unistd.h>

#include <algorithm>

#include "machine/vga.hpp"

namespace echocube::record {

namespace {

// The terminal's line is drawn again at most this often.
constexpr std::int64_t RedrawNs = 200'000'000;
// The speed and the time left are shown after this much work.
constexpr std::int64_t SettledNs = 500'000'000;

// "0:27", "12:05", "1:02:03": whole seconds, rounded up (a time left); with
// `tenths`, "0:27.3", to the nearest tenth (a time taken).
std::string clock_text(std::int64_t ns, bool tenths = false) {
    ns = std::max<std::int64_t>(ns, 0);
    const std::int64_t unit = tenths ? 100'000'000 : 1'000'000'000;
    // Rounding comes before the split into minutes and seconds, so a carry reaches them: 59.96 s
    // with tenths is 600 units, shown as "1:00.0". Without tenths, 26.2 s becomes 27 units,
    // "0:27".
    const std::int64_t units = tenths ? (ns + unit / 2) / unit : (ns + unit - 1) / unit;
    const std::int64_t seconds = tenths ? units / 10 : units;
    char text[40];
    int length = 0;
    if (seconds >= 3600) {
        length = std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                               static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        length = std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                               static_cast<long long>(seconds % 60));
    }
    if (tenths)
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%lld",
                      static_cast<long long>(units % 10));
    return text;
}

}  // namespace

Progress::Style Progress::style_for_stderr(bool quiet) {
    if (quiet) return Style::none;
    return isatty(STDERR_FILENO) == 1 ? Style::terminal : Style::log;
}

// A null stream or an empty range forces Style::none, so the drawing code can rely on a stream and
// on a total of at least 1.
Progress::Progress(std::FILE* stream, Style style, std::uint32_t first, std::uint32_t last, std::int64_t start_ns)
    : stream_(stream),
      style_(stream != nullptr && last >= first ? style : Style::none),
      first_(first),
      last_(last),
      start_ns_(start_ns) {}

// drawn_ is still set when a terminal line was left without finish(); the newline keeps later
// output off that line.
Progress::~Progress() {
    if (drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}

std::string Progress::line(std::uint32_t refresh, std::uint32_t first, std::uint32_t last, std::int64_t elapsed_ns,
                           bool done) {
    // Widened before the 1 is added: the range 0 to UINT32_MAX would otherwise wrap to a total of
    // 0 and be divided by below.
    const std::uint64_t total = std::uint64_t{last} - first + 1;
    // Needs refresh >= first, which update() checks; a smaller one would wrap and count as the
    // whole range.
    const std::uint64_t taken = std::min<std::uint64_t>(std::uint64_t{refresh} - first + 1, total);
    const unsigned percent = static_cast<unsigned>(taken * 100 / total);
    char text[96];
    std::snprintf(text, sizeof text, "refresh %llu/%llu  %u%%", static_cast<unsigned long long>(refresh) + 1,
                  static_cast<unsigned long long>(last) + 1, percent);
    std::string result = text;
    if (elapsed_ns >= SettledNs || (done && elapsed_ns > 0)) {
        // The show's time recorded against the time it took.
        using Period = machine::RefreshPeriod;
        const double show_s = static_cast<double>(taken) * Period::num / Period::den;
        std::snprintf(text, sizeof text, "  %.1fx", show_s / (static_cast<double>(elapsed_ns) / 1e9));
        result += text;
        if (done) {
            result += "  done in " + clock_text(elapsed_ns, true);
        } else {
            // Assumes the remaining refreshes go at the average pace so far: 25 of 100 in 10 s
            // leaves 10 * 75 / 25 = 30 s.
            const double left_ns =
                static_cast<double>(elapsed_ns) * static_cast<double>(total - taken) / static_cast<double>(taken);
            result += "  " + clock_text(static_cast<std::int64_t>(left_ns)) + " left";
        }
    }
    return result;
}

void Progress::update(std::uint32_t refresh, std::int64_t now_ns) {
    if (style_ == Style::none || refresh < first_) return;
    refresh_ = std::min(refresh, last_);
    if (style_ == Style::terminal) {
        if (drawn_ && now_ns - last_draw_ns_ < RedrawNs) return;
        draw(now_ns, false);
        return;
    }
    // The log: a line when a tenth is passed (the last tenth is the end's).
    const std::uint64_t total = std::uint64_t{last_} - first_ + 1;
    const std::uint64_t tenths = (std::uint64_t{refresh_} - first_ + 1) * 10 / total;
    // A jump over several tenths gives one line: from tenth 1 straight to tenth 4 prints once,
    // then waits for tenth 5.
    if (tenths < static_cast<std::uint64_t>(next_tenth_) || tenths >= 10) return;
    next_tenth_ = static_cast<int>(tenths) + 1;
    draw(now_ns, false);
}

void Progress::finish(std::int64_t now_ns) {
    if (style_ == Style::none) return;
    // The last update may have been skipped as too soon, so the closing text takes the end of the
    // range.
    refresh_ = last_;
    draw(now_ns, true);
    if (style_ == Style::terminal) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
        // Keeps the destructor from adding a second newline.
        drawn_ = false;
    }
    style_ = Style::none;  // complete: later calls draw nothing
}

void Progress::draw(std::int64_t now_ns, bool done) {
    const std::string text = line(refresh_, first_, last_, now_ns - start_ns_, done);
    last_draw_ns_ = now_ns;
    if (style_ == Style::log) {
        std::fprintf(stream_, "echocube: %s\n", text.c_str());
        std::fflush(stream_);
        return;
    }
    // Rewritten in place; spaces cover what a longer line before left.
    const std::size_t cover = drawn_size_ > text.size() ? drawn_size_ - text.size() : 0;
    std::fprintf(stream_, "\r%s%*s", text.c_str(), static_cast<int>(cover), "");
    std::fflush(stream_);
    drawn_ = true;
    drawn_size_ = text.size();
}

}  // namespace echocube::record
