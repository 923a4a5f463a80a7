// The player's controls, as the window and the page offer them: what each does, in
// refreshes of the show, and the speeds the retrace clock can run at; and the key
// table, the one table of which key gives which control, in the window and on the
// page alike (each host says only how its keys are named), with the names of those
// keys for the help, --help and the documents.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/vga.hpp"

namespace echocube::player {

enum class Control : std::uint8_t {
    back_5s,
    forward_5s,
    back_10s,
    forward_10s,
    back_1s,
    forward_1s,
    start,             // refresh 0
    last_stage,        // the first refresh of the last chapter
    previous_chapter,  // its own chapter's start, or the one before's
    next_chapter,
    step_back,     // one refresh back, pausing first
    step_forward,  // one refresh forward, pausing first
    slower,
    faster,
    pause,       // pauses and resumes
    quit,        // ends the show (exit 0; the page: its end screen)
    help,        // the keys over the picture, until any key
    display,     // keeps the on-screen display on, or lets it go
    fullscreen,  // fullscreen on and off
    screenshot,  // writes the refresh on show as a PNG
};

// The controls' names, in the order of the enumeration (the page names them so).
inline constexpr std::array<std::string_view, 20> ControlNames{
    "back_5s",    "forward_5s",   "back_10s",   "forward_10s",      "back_1s",
    "forward_1s", "start",        "last_stage", "previous_chapter", "next_chapter",
    "step_back",  "step_forward", "slower",     "faster",           "pause",
    "quit",       "help",         "display",    "fullscreen",       "screenshot",
};
static_assert(ControlNames.size() == static_cast<std::size_t>(Control::screenshot) + 1);

// A number of seconds of the show in whole refreshes, to the nearest: 5 s is 350
// refreshes (350.43), 10 s 701, 1 s 70.
constexpr std::uint32_t refreshes_in_seconds(std::uint32_t seconds) {
    using Period = machine::RefreshPeriod;
    return static_cast<std::uint32_t>((2 * static_cast<std::uint64_t>(seconds) * Period::den / Period::num + 1) / 2);
}
static_assert(refreshes_in_seconds(5) == 350 && refreshes_in_seconds(10) == 701 && refreshes_in_seconds(1) == 70);

// Seconds of the show at refresh `refresh` (its retrace's start), in milliseconds.
constexpr std::uint64_t milliseconds_at(std::uint32_t refresh) {
    using Period = machine::RefreshPeriod;
    return static_cast<std::uint64_t>(refresh) * Period::num * 1000 / Period::den;
}

// The refresh on show at a moment of the show, given as the command line and the
// page's address give it: a refresh number ("2488"), seconds ("35.5s"), or minutes
// and seconds ("0:35.5"; with hours "1:02:03.5"). A time lands on the refresh whose
// retrace began last at or before it: floor(seconds x 70.086...), exactly, on the
// VGA's own rate (35.5 s is refresh 2488). None if the text is none of these (a
// number with a fraction and no "s", seconds of 60 or more after a colon, more than
// nine decimals), or if it lies past refresh 4,294,967,295.
std::optional<std::uint32_t> refresh_at_time(std::string_view text);

// What refresh_at_time() takes, for a message: "a refresh number, seconds (35.5s) or
// minutes and seconds (0:35.5)".
inline constexpr std::string_view TimeForms = "a refresh number, seconds (35.5s) or minutes and seconds (0:35.5)";

// Where a control that seeks goes from the refresh on show; none for the controls
// that do not seek (slower, faster, pause). Seeks before the start go to refresh 0,
// past the end to a refresh the player lands on the last one from.
std::optional<std::uint32_t> seek_target(Control control, std::uint32_t on_show);

// Whether holding the control's key down repeats it, as the keyboard repeats a key
// held: the seeks and steps do; the others (pausing, the speeds, quitting, ...) do not.
constexpr bool repeats_when_held(Control control) { return control <= Control::step_forward; }

// Whether the control pauses the show first (the steps).
constexpr bool pauses_first(Control control) {
    return control == Control::step_back || control == Control::step_forward;
}

// The retrace clock's speeds, as fractions of the VGA's own: 1/4, 1/2, 1, 2 and 4.
struct Speed {
    std::uint32_t num;
    std::uint32_t den;
    friend bool operator==(const Speed&, const Speed&) = default;
};
inline constexpr std::array<Speed, 5> Speeds{{{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}}};
inline constexpr std::size_t NormalSpeed = 2;
// "1/4x", "1x", "4x".
std::string_view speed_name(std::size_t speed);

// The show's time at refresh `refresh` (its retrace's start), in minutes, seconds
// and hundredths, to the nearest: "0:24.20" for refresh 1696.
std::string show_time_text(std::uint32_t refresh);

// What the on-screen display says at refresh `refresh` of a show `total` refreshes
// long, in the window and on the page alike: its number, its time and the show's
// length ("refresh 1696  0:24.20 / 0:57.33"), then its chapter by the command line's
// name, the speed, and whether the show is paused ("turn  1x  paused").
std::array<std::string, 2> display_lines(std::uint32_t refresh, std::size_t speed, bool paused, std::uint32_t total);

// ---- The key table ----

// The hosts a key works in: the window, the page, or both. The page leaves the
// browser's own keys alone (Ctrl+W, F11, F12, ...).
enum class KeyHost : std::uint8_t { window = 1, page = 2, both = 3 };

// Whether a modifier is held for a key to give its control: not held, held, or either.
enum class Held : std::uint8_t { no, yes, either };

// A key press as a host reports it: the key by its place, named as the web's
// KeyboardEvent.code names it whatever the layout ("KeyQ", "ArrowLeft", "F1",
// "Space", "NumpadAdd"), and what it types on the keyboard's layout, a letter in
// lower case ("q", "?", "+"; empty for a key that types nothing), with the modifiers.
// The mouse's actions are keys by the places "Click", "DoubleClick", "WheelUp" and
// "WheelDown" (a notch each).
struct KeyPress {
    std::string_view place;
    std::string_view symbol;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// A row of the key table: a key by its place or by what it types (letters and
// punctuation go by their symbol, as players take them, the other keys by their
// place), the modifiers it needs, the control it gives, and where.
struct KeyBinding {
    std::string_view place;   // "" when the key goes by its symbol
    std::string_view symbol;  // "" when it goes by its place
    Held shift;
    Held ctrl;
    Held alt;
    Control control;
    KeyHost hosts;
};
std::span<const KeyBinding> key_bindings();

// The control that `key` gives in `host`, if any: the first row that matches.
std::optional<Control> control_for_key(const KeyPress& key, KeyHost host);

// A control and the keys (and mouse actions) that give it, as a person names them: in
// the window, and on the page where they differ there (empty: the same), for the
// help, --help, the manual page and the documents.
struct ControlKeys {
    Control control;
    std::string_view keys;
    std::string_view page_keys;
    std::string_view what;
};
std::span<const ControlKeys> control_keys();

// The help over the picture: a title, then a line for each row of control_keys() in
// `host`'s keys, two columns, and what the show keeps.
std::vector<std::string> help_lines(KeyHost host);

}  // namespace echocube::player
