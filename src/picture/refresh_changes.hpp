// What differs between one refresh and the one before it, found once per refresh by
// the window host and handed with the refresh to the window, which draws only that
// (the page's host finds it between the refresh it drew last and the latest).
//
// A changed pixel is one whose Screen byte differs, or whose colour does (a DAC
// entry it shows was loaded anew). The changes are blocks of Screen rows, each with
// the columns between its rows' first and last change. Rows a few apart make one
// block, fewer and larger updates, as long as the block's unchanged pixels stay few:
// every pixel drawn is also copied again by the window system. A change of colour 0
// changes everything, since the bars around the picture show it.
#pragma once

#include <span>
#include <vector>

#include "machine/refresh.hpp"

namespace echocube::picture {

struct ScreenArea {
    int row_begin, row_end, column_begin, column_end;
    int changed;  // Screen pixels between each row's first and last change, summed
};

class RefreshChanges {
public:
    // As made: everything differs.
    RefreshChanges() { all(); }
    // Everything differs: the first refresh a window shows.
    void all();
    // Nothing differs: the same refresh again.
    void nothing();
    // What differs between `now` and `before`.
    void find(const machine::Refresh& now, const machine::Refresh& before);

    bool none() const { return !everything_ && areas_.empty(); }
    // The whole window is to be drawn: the first refresh, or colour 0 changed.
    bool everything() const { return everything_; }
    // Some DAC colour differs (the window maps the colours to its own format again).
    bool recoloured() const { return recoloured_; }
    std::span<const ScreenArea> areas() const { return areas_; }

private:
    std::vector<ScreenArea> areas_;
    bool everything_ = true;
    bool recoloured_ = true;
};

}  // namespace echocube::picture
