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

// A control and the keys that give it, in the window and on the page alike.
struct ControlKeys {
    Control control;
    std::string_view keys;  // as a person names them
    std::string_view what;
};
std::span<const ControlKeys> control_keys();

}  // namespace echocube::player
