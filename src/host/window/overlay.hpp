// The on-screen display: a few lines of text that the window host shows over the
// picture (the refresh on show, its time, its chapter, the speed) and that the
// window draws on top of it, never into the Screen, a recording or a screenshot.
//
// The text is drawn with a built-in 5x7 font (descenders below) in 6x10 cells, enlarged by a whole
// factor that follows the window's size, white on a box that halves the brightness
// of what lies under it, near the picture's top left corner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/picture.hpp"

namespace echocube::host {

struct Overlay {
    std::vector<std::string> lines;  // none: nothing shown
    bool shown() const { return !lines.empty(); }
    friend bool operator==(const Overlay&, const Overlay&) = default;
};

// The whole factor of the font in a window whose picture is `picture`.
int overlay_scale(const picture::PictureRect& picture);

// Where the overlay's box goes over `picture` (none if it shows nothing).
picture::PictureRect overlay_box(const Overlay& overlay, const picture::PictureRect& picture);

// Draws the overlay into a 32-bit pixel buffer of a window (any layout of four
// 8-bit channels: the box halves each channel, the text is all ones), over what the
// buffer holds; `pitch_bytes` apart per row. Returns the box it drew in, clipped to
// the buffer (empty if nothing).
picture::PictureRect draw_overlay(const Overlay& overlay, const picture::PictureRect& picture, std::uint32_t* pixels,
                                  int pitch_bytes, int width, int height);

}  // namespace echocube::host
