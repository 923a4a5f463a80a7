// The player's controls, as the window and the page offer them: what each does, in
// refreshes of the show, and the speeds the retrace clock can run at. The keys that
// give them are the window's (host/window) and the page's (host/web) business; the
// names of those keys for --help and the documents are here, one table for both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
    pause,  // pauses and resumes
};

// The controls' names, in the order of the enumeration (the page names them so).
inline constexpr std::array<std::string_view, 15> ControlNames{
    "back_5s",          "forward_5s",   "back_10s",  "forward_10s",  "back_1s", "forward_1s", "start", "last_stage",
    "previous_chapter", "next_chapter", "step_back", "step_forward", "slower",  "faster",     "pause",
};
static_assert(ControlNames.size() == static_cast<std::size_t>(Control::pause) + 1);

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
// held: the seeks and steps do; pausing and the speeds do not.
constexpr bool repeats_when_held(Control control) {
    return control != Control::pause && control != Control::slower && control != Control::faster;
}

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

// What the on-screen display says at refresh `refresh`, in the window and on the
// page alike: its number and time ("refresh 1010  0:14.41"), then its chapter, the
// speed, and whether the show is paused ("turn  1x  paused").
std::array<std::string, 2> display_lines(std::uint32_t refresh, std::size_t speed, bool paused);

// The keys that give the player's controls, in the window and on the page alike: the
// one table of them. A key goes by its place on the keyboard, as the web names places
// ("ArrowLeft", "Home", "PageUp", "Space", "Pause", "NumpadSubtract", "F1"; the window
// names its keys so too), or by the one character it types as the keyboard's layout
// has it ("j", ",", "+"; a letter in lower case, whatever the case typed). A character
// typed with Shift reaches the window as its key's own ("/" with Shift, where the page
// sees "?"): give such a key both ways. Shift must be held, must not be, or either.
struct KeyBinding {
    enum class Shift : std::uint8_t { either, held, not_held };
    std::string_view key;
    Shift shift;
    Control control;
};
inline constexpr KeyBinding KeyBindings[] = {
    {"Space", KeyBinding::Shift::either, Control::pause},
    {"Pause", KeyBinding::Shift::either, Control::pause},
    {"p", KeyBinding::Shift::either, Control::pause},
    {"ArrowLeft", KeyBinding::Shift::not_held, Control::back_5s},
    {"ArrowRight", KeyBinding::Shift::not_held, Control::forward_5s},
    {"ArrowLeft", KeyBinding::Shift::held, Control::back_1s},
    {"ArrowRight", KeyBinding::Shift::held, Control::forward_1s},
    {"j", KeyBinding::Shift::either, Control::back_10s},
    {"l", KeyBinding::Shift::either, Control::forward_10s},
    {",", KeyBinding::Shift::either, Control::step_back},
    {".", KeyBinding::Shift::either, Control::step_forward},
    {"PageUp", KeyBinding::Shift::either, Control::previous_chapter},
    {"PageDown", KeyBinding::Shift::either, Control::next_chapter},
    {"Home", KeyBinding::Shift::either, Control::start},
    {"End", KeyBinding::Shift::either, Control::last_stage},
    {"-", KeyBinding::Shift::either, Control::slower},
    {"NumpadSubtract", KeyBinding::Shift::either, Control::slower},
    // Plus is Shift and equals on many layouts.
    {"+", KeyBinding::Shift::either, Control::faster},
    {"=", KeyBinding::Shift::either, Control::faster},
    {"NumpadAdd", KeyBinding::Shift::either, Control::faster},
};

// The same keys as --help, the manual page and the documents name them: a control
// (one line for a pair: "Left / Right"), its keys as a person names them, and what it
// does.
struct ControlKeys {
    Control control;
    std::string_view keys;
    std::string_view what;
};
inline constexpr ControlKeys ControlKeyLines[] = {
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
std::span<const ControlKeys> control_keys();

// The control that a key gives, if any: `place` is its place's name ("" for none the
// table could hold), `typed` the character it types ('\0' for none), `shift` whether
// Shift is held.
constexpr std::optional<Control> control_for_key(std::string_view place, char typed, bool shift) {
    if (typed >= 'A' && typed <= 'Z') typed = static_cast<char>(typed - 'A' + 'a');
    for (const KeyBinding& binding : KeyBindings) {
        const bool named =
            binding.key.size() > 1 ? binding.key == place : typed != '\0' && binding.key.front() == typed;
        if (!named) continue;
        if (binding.shift == KeyBinding::Shift::either || (binding.shift == KeyBinding::Shift::held) == shift) {
            return binding.control;
        }
    }
    return std::nullopt;
}
static_assert(control_for_key("ArrowLeft", '\0', true) == Control::back_1s);
static_assert(control_for_key("", 'J', false) == Control::back_10s);

}  // namespace echocube::player
