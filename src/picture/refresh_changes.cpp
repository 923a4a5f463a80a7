/*
 * Compares two refreshes and reduces their differences to a short list of Screen rectangles to
 * redraw. find() first settles which DAC entries changed, then scans rows from the top, narrowing
 * each to its first and last change and either growing the latest area or starting another. The
 * areas therefore come out in row order and share no row.
 */
#include "picture/refresh_changes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace echocube::picture {

using machine::ScreenHeight;
using machine::ScreenWidth;

void RefreshChanges::all() {
    areas_.assign(1, ScreenArea{0, ScreenHeight, 0, ScreenWidth, ScreenWidth * ScreenHeight});
    everything_ = true;
    recoloured_ = true;
}

void RefreshChanges::nothing() {
    areas_.clear();
    everything_ = false;
    recoloured_ = false;
}

void RefreshChanges::find(const machine::Refresh& now, const machine::Refresh& before) {
    if (now.colours[0] != before.colours[0]) {
        all();
        return;
    }
    areas_.clear();
    everything_ = false;
    std::array<bool, machine::DacEntries> recoloured{};
    recoloured_ = false;
    for (std::size_t i = 0; i < machine::DacEntries; ++i) {
        recoloured[i] = now.colours[i] != before.colours[i];
        // Set even if no pixel shows the entry, so recoloured() and none() can both be true.
        recoloured_ = recoloured_ || recoloured[i];
    }
    constexpr int MergeGap = 4;
    // The unchanged pixels a merge would draw may reach a quarter of the changed ones plus one
    // Screen row. Columns 0-9, then 310-319 a row below, would draw 640 for 20 changed: 620
    // exceeds 325, so they stay apart.
    const auto worth_merging = [](const ScreenArea& area, int y, int first, int end) {
        const int changed = area.changed + end - first;
        const int drawn =
            (y + 1 - area.row_begin) * (std::max(area.column_end, end) - std::min(area.column_begin, first));
        return drawn - changed <= changed / 4 + ScreenWidth;
    };
    for (int y = 0; y < ScreenHeight; ++y) {
        const std::uint8_t* row_now = &now.screen[static_cast<std::size_t>(y) * ScreenWidth];
        const std::uint8_t* row_before = &before.screen[static_cast<std::size_t>(y) * ScreenWidth];
        const auto differs = [&](int x) { return row_now[x] != row_before[x] || recoloured[row_now[x]]; };
        int first = 0;
        int last = ScreenWidth - 1;
        // Equal bytes prove a pixel unchanged only while no colour differs. ScreenWidth is a
        // multiple of 8, so the steps land exactly on the row's end.
        if (!recoloured_) {
            // Eight bytes at a time to the first and last that differ.
            const auto word = [](const std::uint8_t* p, int x) {
                std::uint64_t w;
                std::memcpy(&w, p + x, sizeof w);
                return w;
            };
            while (first < ScreenWidth && word(row_now, first) == word(row_before, first)) first += 8;
            if (first == ScreenWidth) continue;
            while (word(row_now, last - 7) == word(row_before, last - 7)) last -= 8;
        }
        while (first < ScreenWidth && !differs(first)) ++first;
        if (first == ScreenWidth) continue;
        while (!differs(last)) --last;
        // row_end is exclusive, so up to four unchanged rows may lie between.
        if (!areas_.empty() && y - areas_.back().row_end <= MergeGap &&
            worth_merging(areas_.back(), y, first, last + 1)) {
            ScreenArea& area = areas_.back();
            area.row_end = y + 1;
            area.column_begin = std::min(area.column_begin, first);
            area.column_end = std::max(area.column_end, last + 1);
            area.changed += last + 1 - first;
        } else {
            areas_.push_back({y, y + 1, first, last + 1, last + 1 - first});
        }
    }
}

}  // namespace echocube::picture
