// The on-screen display, as the window draws it over the picture, never into the
// Screen, a recording or a screenshot: a few lines of text near the picture's top
// left corner (the refresh on show, its time and the show's length, its chapter, the
// speed, a picture just saved), a thin timeline along the picture's foot with the
// chapters marked, and the help, a box of lines in the middle.
//
// The text is drawn with a built-in 5x7 font (descenders below) in 6x10 cells,
// enlarged by a whole factor that follows the window's size (the help's as large as
// fits the picture), white on boxes that halve the brightness of what lies under
// them. The timeline's part played is white, as are the chapters' marks above it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.hpp"

namespace echocube::host {

struct Overlay {
    std::vector<std::string> lines;  // none: no text box
    // The timeline: refresh `refresh` of a show `total` refreshes long, the chapters
    // starting at `marks`.
    struct Timeline {
        std::uint32_t refresh = 0;
        std::uint32_t total = 1;
        std::vector<std::uint32_t> marks;
        friend bool operator==(const Timeline&, const Timeline&) = default;
    };
    std::optional<Timeline> timeline;
    std::vector<std::string> help;  // none: no help
    bool shown() const { return !lines.empty() || timeline.has_value() || !help.empty(); }
    friend bool operator==(const Overlay&, const Overlay&) = default;
};

// The parts of the overlay, each a box of its own.
enum class OverlayPart { lines, timeline, help };
inline constexpr OverlayPart OverlayParts[] = {OverlayPart::lines, OverlayPart::timeline, OverlayPart::help};

// The whole factor of the display's font in a window whose picture is `picture`.
int overlay_scale(const picture::PictureRect& picture);

// Where a part of the overlay goes over `picture` (empty if it is not shown).
picture::PictureRect overlay_box(const Overlay& overlay, OverlayPart part, const picture::PictureRect& picture);

// Draws the overlay into a 32-bit pixel buffer of a window (any layout of four
// 8-bit channels: a box halves each channel, text and marks are all ones), over what
// the buffer holds; `pitch_bytes` apart per row. Returns the box each part drew in,
// clipped to the buffer (empty for a part not drawn), in OverlayParts' order.
std::vector<picture::PictureRect> draw_overlay(const Overlay& overlay, const picture::PictureRect& picture,
                                               std::uint32_t* pixels, int pitch_bytes, int width, int height);

}  // namespace echocube::host
