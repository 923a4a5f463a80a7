/*
 * Finds chapters in the schedule by name or by refresh. The searches by refresh run from the front
 * and rely on the stages standing in ascending order of first_refresh.
 */
#include "player/chapters.hpp"

namespace echocube::player {

std::string chapter_option_name(const StageSpan& chapter) {
    std::string name(chapter.name);
    for (char& c : name) {
        if (c == ' ') c = '-';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

const StageSpan* chapter_named(std::string_view name) {
    for (const StageSpan& chapter : chapters()) {
        if (chapter_option_name(chapter) == name) return &chapter;
    }
    return nullptr;
}

const StageSpan& chapter_at(std::uint32_t refresh) {
    const StageSpan* found = &chapters().front();
    for (const StageSpan& chapter : chapters()) {
        // Later matches replace earlier ones, so the last chapter begun by `refresh` wins.
        if (chapter.first_refresh <= refresh) found = &chapter;
    }
    return *found;
}

std::optional<std::uint32_t> next_chapter_start(std::uint32_t refresh) {
    for (const StageSpan& chapter : chapters()) {
        if (chapter.first_refresh > refresh) return chapter.first_refresh;
    }
    return std::nullopt;
}

std::uint32_t previous_chapter_start(std::uint32_t refresh, std::uint32_t grace) {
    const StageSpan& current = chapter_at(refresh);
    // With a grace of 70 and a chapter starting at 500, refresh 570 goes to the chapter before and
    // 571 goes to 500. The address test keeps the step back below inside the schedule; it works
    // because chapter_at() returns a reference to the schedule's own element.
    if (refresh - current.first_refresh > grace || &current == &chapters().front()) return current.first_refresh;
    return (&current - 1)->first_refresh;
}

}  // namespace echocube::player
