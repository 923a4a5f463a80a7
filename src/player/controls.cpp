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

constexpr ControlKeys Keys[] = {
    {Control::pause, "Space, P, Pause", "pause and resume"},
    {Control::back_5s, "Left / Right", "5 s back / forward"},
    {Control::back_1s, "Shift+Left / Shift+Right", "1 s back / forward"},
    {Control::back_10s, "J / L", "10 s back / forward"},
    {Control::step_back, "comma / period", "one refresh back / forward (pauses first)"},
    {Control::previous_chapter, "PageUp / PageDown", "the previous / next chapter"},
    {Control::start, "Home", "the start"},
    {Control::last_stage, "End", "the last chapter"},
    {Control::slower, "minus / plus", "speed 1/4x, 1/2x, 1x, 2x, 4x (also the keypad's)"},
};

}  // namespace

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

std::span<const ControlKeys> control_keys() { return Keys; }

std::array<std::string, 2> display_lines(std::uint32_t refresh, std::size_t speed, bool paused) {
    const std::uint64_t ms = milliseconds_at(refresh);
    char first[64];
    std::snprintf(first, sizeof first, "refresh %u  %llu:%02llu.%02llu", static_cast<unsigned>(refresh),
                  static_cast<unsigned long long>(ms / 60000), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms / 10 % 100));
    std::string second = chapter_at(refresh).name;
    second.append("  ").append(speed_name(speed));
    if (paused) second += "  paused";
    return {first, second};
}

}  // namespace echocube::player
