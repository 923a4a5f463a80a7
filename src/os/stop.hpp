// How a host ends the show early: thrown from inside a retrace wait when the window
// is closed (exit code 0) or SIGINT, SIGTERM or SIGHUP arrives (130, 143, 129). The
// program unwinds to the command line, which runs the show's normal shutdown (arena
// released, text mode) and exits with `exit_code`.
//
// A signal must end a run wherever it is, also inside a system call that may block
// for ever (a write to a stalled reader, opening a FIFO nobody reads, waiting for an
// ffmpeg that hangs). Such calls run inside an InterruptibleCall: the handlers are
// installed without SA_RESTART, so a signal during the call makes it fail with
// EINTR; and a signal that lands between the caller's last check and the call
// itself arms a timer whose SIGALRM interrupts the call a moment later.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

namespace echocube::os {

struct ShowStopped {
    int exit_code;
};

// The host cannot go on (no display, the window system failed): the program ends
// with exit code 3 after printing `message`, which says what to do.
struct HostFailure {
    std::string message;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that only record the signal, and
// ignores SIGPIPE, so that a write to a pipe whose reader has gone fails with EPIPE.
void install_stop_signals();
// The exit code of a signal that has arrived (130, 143 or 129), or 0 if none has.
int pending_stop_signal();
// Throws ShowStopped if a stop signal has arrived.
void check_stop();

// Brackets one blocking system call on the main thread: construct it, call
// check_stop(), make the call, and on EINTR call check_stop() again.
class InterruptibleCall {
public:
    InterruptibleCall();
    ~InterruptibleCall();
    InterruptibleCall(const InterruptibleCall&) = delete;
    InterruptibleCall& operator=(const InterruptibleCall&) = delete;
};

// Blocks the stop signals (and the timer's) in the calling thread while it lives,
// so that threads started meanwhile never take them: they must reach the main
// thread, whose blocking calls they interrupt.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t saved_;  // the thread's signal mask before
};

}  // namespace echocube::os
