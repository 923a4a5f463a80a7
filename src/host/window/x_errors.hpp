// The X client library's two ways to report trouble, caught in the window plugin
// instead of ending the process as Xlib's own handlers do (exit code 1, and Xlib's
// message, with none of the program's clean-up or its --stats):
// - a lost connection (the server gone): Xlib's I/O error handler, which must not
//   return, throws DisplayLost through SDL to the call that met it;
// - a request the server refused (the window destroyed by another program, so that
//   drawing into it is BadDrawable): the error handler keeps the first one's words,
//   which the window takes after each of its calls and ends the show with.
// Kept in a file of its own: Xlib's header defines names (Window, None, Status, ...)
// that would clash with the plugin's.
#pragma once

#include <optional>
#include <string>

namespace echocube::host {

// Thrown from Xlib's I/O error handler, through SDL, to the call that met it.
struct DisplayLost {};

// Installs both handlers in the X client library that SDL loaded (nothing if it
// loaded none: another video driver).
void catch_x_errors();

// The first request the X server refused since the last call, in words
// ("BadDrawable (invalid Pixmap or Window parameter), request 130.3"), if any.
std::optional<std::string> take_x_error();

// Whether that refusal says the window itself is gone (BadWindow, BadDrawable).
bool x_error_is_about_the_window(const std::string& error);

}  // namespace echocube::host
