// The show's chapters, as the player offers them: the stages of show::Schedule, each
// starting at its first refresh without Esc, under the stage's own name. On the
// command line a chapter goes by that name in lower case with a hyphen for each
// space ("logo-wave", "retreat-and-fade"), made here from the schedule and nowhere
// else, so --chapter, --help, the window, the page and the documents all say the same.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "show/schedule.hpp"

namespace echocube::player {

using show::StageSpan;

// Every chapter, in the order the show plays them.
inline std::span<const StageSpan> chapters() { return show::Schedule; }

// The chapter's name on the command line.
std::string chapter_option_name(const StageSpan& chapter);

// The chapter named `name` on the command line, if there is one.
const StageSpan* chapter_named(std::string_view name);

// The chapter that refresh `refresh` lies in (on the schedule without Esc; past
// the end, the last).
const StageSpan& chapter_at(std::uint32_t refresh);

// Where PageDown goes from `refresh`: the start of the next chapter, if there is one.
std::optional<std::uint32_t> next_chapter_start(std::uint32_t refresh);
// Where PageUp goes from `refresh`: the start of its own chapter if more than
// `grace` refreshes have passed since it began, else the start of the chapter
// before (the start of the show from the first chapter), as a player's "previous"
// goes back to the start of the track before going to the one before.
std::uint32_t previous_chapter_start(std::uint32_t refresh, std::uint32_t grace);

}  // namespace echocube::player
