/*
 * Turns key presses into controls, controls into refresh numbers, and refresh numbers into the
 * text of the display and the help. control_for_key() searches Bindings, and seek_target() works
 * out where a seeking control leads from the refresh on show; refresh_at_time() brings a typed
 * time to the same unit. Nothing here keeps state between calls: the refresh, the speed and the
 * pause come in as arguments. Bindings decides what a key does while Keys only describes it, so a
 * change to one needs the matching change in the other.
 */
#include "player/controls.hpp"

#include <algorithm>
#include <cstdio>

#include "player/chapters.hpp"

namespace echocube::player {

namespace {

// Stops at refresh 0. The comparison comes first because the numbers are unsigned: 100 - 350 would
// wrap round to 4,294,967,046.
std::uint32_t back(std::uint32_t on_show, std::uint32_t refreshes) {
    return on_show > refreshes ? on_show - refreshes : 0;
}

// PageUp goes back to its own chapter's start after this much of it has played.
constexpr std::uint32_t ChapterGrace = refreshes_in_seconds(1);

// The key table.
constexpr KeyBinding Bindings[] = {
    // key by place or symbol, Shift, Ctrl, Alt, control, hosts
    {"Space", "", Held::either, Held::no, Held::no, Control::pause, KeyHost::both},
    {"Pause", "", Held::either, Held::no, Held::no, Control::pause, KeyHost::both},
    {"", "p", Held::either, Held::no, Held::no, Control::pause, KeyHost::both},
    {"ArrowLeft", "", Held::no, Held::no, Held::no, Control::back_5s, KeyHost::both},
    {"ArrowRight", "", Held::no, Held::no, Held::no, Control::forward_5s, KeyHost::both},
    {"ArrowLeft", "", Held::yes, Held::no, Held::no, Control::back_1s, KeyHost::both},
    {"ArrowRight", "", Held::yes, Held::no, Held::no, Control::forward_1s, KeyHost::both},
    {"", "j", Held::either, Held::no, Held::no, Control::back_10s, KeyHost::both},
    {"", "l", Held::either, Held::no, Held::no, Control::forward_10s, KeyHost::both},
    {"Home", "", Held::either, Held::no, Held::no, Control::start, KeyHost::both},
    {"End", "", Held::either, Held::no, Held::no, Control::last_stage, KeyHost::both},
    {"PageUp", "", Held::either, Held::no, Held::no, Control::previous_chapter, KeyHost::both},
    {"PageDown", "", Held::either, Held::no, Held::no, Control::next_chapter, KeyHost::both},
    {"", ",", Held::either, Held::no, Held::no, Control::step_back, KeyHost::both},
    {"", ".", Held::either, Held::no, Held::no, Control::step_forward, KeyHost::both},
    {"", "-", Held::either, Held::no, Held::no, Control::slower, KeyHost::both},
    {"NumpadSubtract", "", Held::either, Held::no, Held::no, Control::slower, KeyHost::both},
    // Plus is Shift and equals on many layouts.
    {"", "+", Held::either, Held::no, Held::no, Control::faster, KeyHost::both},
    {"", "=", Held::either, Held::no, Held::no, Control::faster, KeyHost::both},
    {"NumpadAdd", "", Held::either, Held::no, Held::no, Control::faster, KeyHost::both},
    {"", "q", Held::either, Held::no, Held::no, Control::quit, KeyHost::both},
    {"", "q", Held::either, Held::yes, Held::no, Control::quit, KeyHost::window},
    {"", "w", Held::either, Held::yes, Held::no, Control::quit, KeyHost::window},
    {"", "?", Held::either, Held::no, Held::no, Control::help, KeyHost::both},
    {"", "h", Held::either, Held::no, Held::no, Control::help, KeyHost::both},
    {"F1", "", Held::either, Held::no, Held::no, Control::help, KeyHost::both},
    {"", "o", Held::either, Held::no, Held::no, Control::display, KeyHost::both},
    {"", "f", Held::either, Held::no, Held::no, Control::fullscreen, KeyHost::both},
    {"F11", "", Held::either, Held::no, Held::no, Control::fullscreen, KeyHost::window},
    {"Enter", "", Held::either, Held::no, Held::yes, Control::fullscreen, KeyHost::both},
    {"NumpadEnter", "", Held::either, Held::no, Held::yes, Control::fullscreen, KeyHost::both},
    {"", "s", Held::either, Held::no, Held::no, Control::screenshot, KeyHost::both},
    {"F12", "", Held::either, Held::no, Held::no, Control::screenshot, KeyHost::window},
    // The mouse, as the hosts report it (a double-click's second click comes as a
    // click and then as a double-click, so it leaves the pause as it was).
    {"Click", "", Held::either, Held::no, Held::no, Control::pause, KeyHost::both},
    {"DoubleClick", "", Held::either, Held::no, Held::no, Control::fullscreen, KeyHost::both},
    {"WheelUp", "", Held::either, Held::no, Held::no, Control::forward_1s, KeyHost::both},
    {"WheelDown", "", Held::either, Held::no, Held::no, Control::back_1s, KeyHost::both},
};

// The keys as a person names them: what the help, --help and the documents list.
// Each line at most 78 characters, keys and what together, so that the help fits
// the picture.
constexpr ControlKeys Keys[] = {
    {Control::pause, "Space, P, Pause, a click", "", "pause and resume"},
    {Control::back_5s, "Left / Right", "", "5 s back / forward"},
    {Control::back_1s, "Shift+Left / Shift+Right, wheel", "", "1 s back / forward"},
    {Control::back_10s, "J / L", "", "10 s back / forward"},
    {Control::step_back, "comma / period", "", "one refresh back / forward, paused"},
    {Control::previous_chapter, "PageUp / PageDown", "", "the previous / next chapter"},
    {Control::start, "Home", "", "the start"},
    {Control::last_stage, "End", "", "the last chapter"},
    {Control::slower, "minus / plus", "", "speed 1/4x, 1/2x, 1x, 2x, 4x"},
    {Control::display, "O", "", "the display on or off, with the timeline"},
    {Control::fullscreen, "F, F11, Alt+Enter, double-click", "F, Alt+Enter, double-click", "fullscreen on and off"},
    {Control::screenshot, "S, F12", "S", "save the refresh on show as a PNG"},
    {Control::help, "?, H, F1", "", "the keys, over the picture"},
    {Control::quit, "Q, Ctrl+Q, Ctrl+W", "Q", "quit"},
};

// A modifier marked `either` passes at once; otherwise its state must equal the one the row asks
// for.
bool matches(Held held, bool down) { return held == Held::either || (held == Held::yes) == down; }

// A whole number of at most `max_digits` digits, nothing else.
std::optional<std::uint64_t> whole_number(std::string_view text, std::size_t max_digits) {
    // The digit limit keeps the sum below within 64 bits, as callers ask for at most 10 digits. An
    // empty text fails, which is what refuses "5.s" and ":30".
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
        // Ten digits can exceed 32 bits: 4294967295 is taken, 4294967296 is not.
        if (*refresh > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(*refresh);
    }
    // The "s" comes off before the split, so the last field holds only digits and perhaps a point.
    // A lone "s" leaves an empty field, which fails as a number further down.
    const bool in_seconds = text.ends_with('s');
    if (in_seconds) text.remove_suffix(1);
    // The fields before the seconds: none with "s", one or two (minutes, hours) else.
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    // Splits at the colons from left to right: "1:02:03.5" gives "1", "02" and "03.5". A fourth
    // field finds the array full and ends the search with no result. Without a colon, substr()
    // takes all that is left.
    for (;;) {
        const std::size_t colon = text.find(':');
        if (count == fields.size()) return std::nullopt;
        fields[count++] = text.substr(0, colon);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    // Exactly one of the two marks a time: an "s" or a colon. So "35.5" alone is refused, being
    // neither a refresh number nor marked as seconds, and so is "0:35s".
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
        // The number of digits is kept beside their value because leading zeros count: "35.5"
        // gives 5 with one decimal, "35.05" gives 5 with two.
        decimals = seconds_field.size() - dot - 1;
    }
    if (!whole) return std::nullopt;
    std::uint64_t seconds = *whole;
    // After a colon the seconds are under a minute, and after hours the minutes under
    // an hour, as a clock shows them.
    if (count > 1 && seconds >= 60) return std::nullopt;
    std::uint64_t scale = 60;
    // Walks leftwards from the field before the seconds, with `scale` going from 60 to 3600. For
    // "1:02:03.5" the whole seconds grow from 3 to 123 and then to 3723. With a single field the
    // loop does not run.
    for (std::size_t i = count - 1; i-- > 0;) {
        const std::optional<std::uint64_t> field = whole_number(fields[i], 8);
        // Field 1 is reached here only when there are three fields, and then it holds the minutes.
        // With two fields the minutes are field 0 and have no limit of 60, so "90:00" is 5400
        // seconds.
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
    // For "35.5s" this is 35 x 10 + 5 = 355 tenths of a second. The limits above, 100,000,000
    // seconds and nine decimals, keep it near 10^17 at most, well inside 64 bits.
    const std::uint64_t t = seconds * power + decimals_value;
    const std::uint64_t d = power * static_cast<std::uint64_t>(Period::num);
    const std::uint64_t den = static_cast<std::uint64_t>(Period::den);
    // The quotient t / d times den is already whole, so only the remainder's share is rounded down
    // and the sum equals the floor of the undivided product.
    const std::uint64_t refresh = t / d * den + t % d * den / d;
    if (refresh > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(refresh);
}

// Only the backward seeks are held at a limit here. The forward ones may return a refresh past the
// end, which the caller has to handle.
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
        // In the last chapter there is no next start, so the seek goes to the show's length
        // instead of being ignored.
        case Control::next_chapter: return next_chapter_start(on_show).value_or(show::ShowRefreshes);
        case Control::step_back: return back(on_show, 1);
        case Control::step_forward: return on_show + 1;
        // Every control is listed and there is no default label, so a compiler that checks
        // switches over enumerations can point out a new control that has no case here.
        case Control::slower:
        case Control::faster:
        case Control::pause:
        case Control::quit:
        case Control::help:
        case Control::display:
        case Control::fullscreen:
        case Control::screenshot: return std::nullopt;
    }
    return std::nullopt;
}

// `speed` is an index into Speeds, and the assertion keeps the names as many as the speeds. An
// index past the end gives an empty name. The views returned point at string literals, so they
// outlive the local array.
std::string_view speed_name(std::size_t speed) {
    constexpr std::string_view Names[] = {"1/4x", "1/2x", "1x", "2x", "4x"};
    static_assert(std::size(Names) == Speeds.size());
    return speed < Speeds.size() ? Names[speed] : "";
}

std::span<const ControlKeys> control_keys() { return Keys; }

std::span<const KeyBinding> key_bindings() { return Bindings; }

std::optional<Control> control_for_key(const KeyPress& key, KeyHost host) {
    // The order of the rows matters only where two could match the same press, since the first
    // match ends the search. Ctrl+Q fails the plain "q" row, which wants Ctrl up, and matches the
    // next one in the window; on the page that row is skipped and the press gives no control.
    for (const KeyBinding& binding : Bindings) {
        // The hosts are bits, window 1 and page 2, so a row for both (3) passes for either.
        if ((static_cast<unsigned>(binding.hosts) & static_cast<unsigned>(host)) == 0) continue;
        // A row that names a place ignores what the key types, and a row without one compares only
        // the symbol. That lets "q" follow the keyboard's layout while the arrows go by position.
        const bool same_key =
            binding.place.empty() ? !key.symbol.empty() && key.symbol == binding.symbol : key.place == binding.place;
        if (same_key && matches(binding.shift, key.shift) && matches(binding.ctrl, key.ctrl) &&
            matches(binding.alt, key.alt)) {
            return binding.control;
        }
    }
    return std::nullopt;
}

// The hundredths are worked out doubled, then one is added and the result halved, which rounds to
// the nearest without fractions. The refresh is widened to 64 bits before the multiplication,
// which could overflow 32.
std::string show_time_text(std::uint32_t refresh) {
    using Period = machine::RefreshPeriod;
    // Hundredths of a second, to the nearest.
    const std::uint64_t hundredths = (std::uint64_t{refresh} * Period::num * 200 / Period::den + 1) / 2;
    char text[32];
    // Minutes, seconds and hundredths are all cut from the one rounded number, so 59.996 s shows
    // as 1:00.00 and not as 0:60.00. Minutes are not carried into hours: an hour shows as
    // 60:00.00.
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 6000),
                  static_cast<unsigned long long>(hundredths / 100 % 60),
                  static_cast<unsigned long long>(hundredths % 100));
    return text;
}

std::array<std::string, 2> display_lines(std::uint32_t refresh, std::size_t speed, bool paused, std::uint32_t total) {
    std::string first =
        "refresh " + std::to_string(refresh) + "  " + show_time_text(refresh) + " / " + show_time_text(total);
    // chapter_at() gives the last chapter for a refresh past the end, so this line has a name
    // there too.
    std::string second = chapter_option_name(chapter_at(refresh));
    second.append("  ").append(speed_name(speed));
    if (paused) second += "  paused";
    return {first, second};
}

std::vector<std::string> help_lines(KeyHost host) {
    std::vector<std::string> lines{"Keys (any key closes this)", ""};
    std::size_t width = 0;
    // The page's own wording is used only where a row has one; an empty page_keys falls back to
    // the window's.
    const auto keys_of = [host](const ControlKeys& keys) {
        return host == KeyHost::page && !keys.page_keys.empty() ? keys.page_keys : keys.keys;
    };
    // The width has to be known before the first line is padded, hence two passes over the table.
    for (const ControlKeys& keys : Keys) width = std::max(width, keys_of(keys).size());
    for (const ControlKeys& keys : Keys) {
        std::string line(keys_of(keys));
        // No name is longer than `width`, so resize() only adds spaces and never cuts. The longest
        // names have 31 characters, so the descriptions start after 33.
        line.resize(width + 2, ' ');
        lines.push_back(line.append(keys.what));
    }
    lines.emplace_back("Esc, and every other key, is the show's.");
    return lines;
}

}  // namespace echocube::player
