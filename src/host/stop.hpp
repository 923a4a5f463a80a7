// How a host ends the show early: thrown from inside a retrace wait when the window
// is closed (exit code 0) or SIGINT/SIGTERM arrives (130/143). The program unwinds
// to the command line, which runs the show's normal shutdown (arena released, text
// mode) and exits with `exit_code`.
#pragma once

#include <string>
#include <string_view>

namespace echocube::host {

struct ShowStopped {
    int exit_code;
};

// The host cannot go on (no display, the window system failed): the program ends
// with exit code 3 after printing `message`, which says what to do.
struct HostFailure {
    std::string message;
};

// DOS console output on standard error: each CR LF line becomes one line.
void write_console(std::string_view text);

// Installs handlers for SIGINT and SIGTERM that only record the signal.
void install_stop_signals();
// The exit code of a signal that has arrived (130 or 143), or 0 if none has.
int pending_stop_signal();

}  // namespace echocube::host
