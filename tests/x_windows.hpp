// Looks at an X server from outside the program under test: whether its window has
// appeared yet. Kept apart from the tests because Xlib's header defines names (None,
// Status, Window, ...) that would clash with theirs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace echocube::testing {

// Waits until a window titled `title` (or "`title` - ...", a title that goes on)
// exists on X display `display`; false if none has after `timeout` (or the display
// cannot be opened).
bool wait_for_window(const std::string& display, std::string_view title, std::chrono::milliseconds timeout);

// Waits until the window titled `title` on `display` shows something other than
// black at its centre (a picture has reached it); false if not after `timeout`.
bool wait_for_window_picture(const std::string& display, std::string_view title, std::chrono::milliseconds timeout);

// The full title of the window titled `title` (or "`title` - ..."), if there is one.
std::optional<std::string> window_name(const std::string& display, std::string_view title);

// Destroys the window titled `title` on `display` from outside, as another program
// (`xdotool windowclose`) does; false if there is none.
bool destroy_window(const std::string& display, std::string_view title);

// The window's _NET_WM_ICON, as the window system holds it: its width, its height,
// then each pixel as 0xAARRGGBB; empty if it has none.
std::vector<std::uint32_t> window_icon(const std::string& display, std::string_view title);

}  // namespace echocube::testing
