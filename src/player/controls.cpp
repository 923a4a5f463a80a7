#include "player/controls.hpp"

#include <cstdio>

#include "player/chapters.hpp"

namespace echocube::player {

namespace {

std::uint32_t back(std::uint32_t on_show, std::uint32_t refreshes) {
    return on_show > refreshes ? on_show - refreshes : 0;
}

// PageUp goes back to its own chapter's start after this much of it has played.
constexpr std::uint32_t ChapterGrace = refreshes_in_seconds(1);

// A whole number of at most `max_digits` digits, nothing else.
std::optional<std::uint64_t> whole_number(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> refresh_at_time(std::string_view text) {
    // Digits alone: a refresh number.
    if (const std::optional<std::uint64_t> refresh = whole_number(text, 10)) {
        if (*refresh > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(*refresh);
    }
    const bool in_seconds = text.ends_with('s');
    if (in_seconds) text.remove_suffix(1);
    // The fields before the seconds: none with "s", one or two (minutes, hours) else.
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    for (;;) {
        const std::size_t colon = text.find(':');
        if (count == fields.size()) return std::nullopt;
        fields[count++] = text.substr(0, colon);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (in_seconds != (count == 1)) return std::nullopt;
    // The seconds, "35" or "35.5": whole and decimals, as a number of 10^-decimals s.
    const std::string_view seconds_field = fields[count - 1];
    const std::size_t dot = seconds_field.find('.');
    const std::optional<std::uint64_t> whole = whole_number(seconds_field.substr(0, dot), 10);
    std::uint64_t decimals_value = 0;
    std::size_t decimals = 0;
    if (dot != std::string_view::npos) {
        const std::optional<std::uint64_t> fraction = whole_number(seconds_field.substr(dot + 1), 9);
        if (!fraction) return std::nullopt;
        decimals_value = *fraction;
        decimals = seconds_field.size() - dot - 1;
    }
    if (!whole) return std::nullopt;
    std::uint64_t seconds = *whole;
    // After a colon the seconds are under a minute, and after hours the minutes under
    // an hour, as a clock shows them.
    if (count > 1 && seconds >= 60) return std::nullopt;
    std::uint64_t scale = 60;
    for (std::size_t i = count - 1; i-- > 0;) {
        const std::optional<std::uint64_t> field = whole_number(fields[i], 8);
        if (!field || (i == 1 && *field >= 60)) return std::nullopt;
        seconds += *field * scale;
        scale *= 60;
    }
    // Far past any refresh a 32-bit number holds (about 61 million seconds).
    if (seconds > 100'000'000) return std::nullopt;
    std::uint64_t power = 1;
    for (std::size_t i = 0; i < decimals; ++i) power *= 10;
    // floor(t x den / (10^d x num)) for t = whole x 10^d + decimals, in two parts so
    // that nothing overflows 64 bits.
    using Period = machine::RefreshPeriod;
    const std::uint64_t t = seconds * power + decimals_value;
    const std::uint64_t d = power * static_cast<std::uint64_t>(Period::num);
    const std::uint64_t den = static_cast<std::uint64_t>(Period::den);
    const std::uint64_t refresh = t / d * den + t % d * den / d;
    if (refresh > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(refresh);
}

std::optional<std::uint32_t> seek_target(Control control, std::uint32_t on_show) {
    switch (control) {
        case Control::back_5s: return back(on_show, refreshes_in_seconds(5));
        case Control::forward_5s: return on_show + refreshes_in_seconds(5);
        case Control::back_10s: return back(on_show, refreshes_in_seconds(10));
        case Control::forward_10s: return on_show + refreshes_in_seconds(10);
        case Control::back_1s: return back(on_show, refreshes_in_seconds(1));
        case Control::forward_1s: return on_show + refreshes_in_seconds(1);
        case Control::start: return 0;
        case Control::last_stage: return chapters().back().first_refresh;
        case Control::previous_chapter: return previous_chapter_start(on_show, ChapterGrace);
        case Control::next_chapter: return next_chapter_start(on_show).value_or(show::ShowRefreshes);
        case Control::step_back: return back(on_show, 1);
        case Control::step_forward: return on_show + 1;
        case Control::slower:
        case Control::faster:
        case Control::pause: return std::nullopt;
    }
    return std::nullopt;
}

std::string_view speed_name(std::size_t speed) {
    constexpr std::string_view Names[] = {"1/4x", "1/2x", "1x", "2x", "4x"};
    static_assert(std::size(Names) == Speeds.size());
    return speed < Speeds.size() ? Names[speed] : "";
}

std::span<const ControlKeys> control_keys() { return ControlKeyLines; }

std::array<std::string, 2> display_lines(std::uint32_t refresh, std::size_t speed, bool paused) {
    const std::uint64_t ms = milliseconds_at(refresh);
    char first[64];
    std::snprintf(first, sizeof first, "refresh %u  %llu:%02llu.%02llu", static_cast<unsigned>(refresh),
                  static_cast<unsigned long long>(ms / 60000), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms / 10 % 100));
    std::string second = chapter_option_name(chapter_at(refresh));
    second.append("  ").append(speed_name(speed));
    if (paused) second += "  paused";
    return {first, second};
}

}  // namespace echocube::player
