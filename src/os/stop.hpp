// How a run ends early: a stop signal, the window closed, the display lost. The host
// throws ShowStopped from inside a retrace wait (or the output's wait), the program
// unwinds to the command line, which runs the show's normal shutdown (arena
// released, text mode), removes what it was writing, and ends with the stop's exit
// status: 0 for a closed window, 3 for a lost display; for a stop signal it ends by
// that signal itself (exit_program()), so that its parent sees a death by SIGINT
// and stops too (a shell loop, make), and a shell reports 128 plus its number.
//
// The stop signals are every signal that ends a process by default and can be
// caught, but those the system sends for a fault of the program itself (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT), after which nothing can be
// cleaned up safely: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGXFSZ, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time
// signals. SIGPIPE is ignored instead: a reader that has gone is a write that fails
// (EPIPE). A signal that was ignored when the program started stays ignored (as under
// nohup, or SIGINT and SIGQUIT in a shell's background job), and one that something
// loaded before the program set a handler for (a profiler's SIGPROF) keeps it.
//
// A signal must end a run wherever it is, also where the run waits for something
// that may never come (a stalled reader of the output, a FIFO nobody opens, an ffmpeg
// that hangs), and however the signal and the wait fall in time. Every such wait is
// made by wait_ready(): it blocks the stop signals, checks for one that has already
// come, and waits in ppoll(), which unblocks them atomically for the wait itself, so
// a signal either arrived before the check or interrupts the wait. The outputs that
// can stall are written without blocking (O_NONBLOCK), waiting in wait_ready() for
// room.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <exception>
#include <span>

namespace echocube::os {

class ShowStopped : public std::exception {
public:
    explicit ShowStopped(int exit_status) : exit_status_(exit_status) {}
    int exit_status() const { return exit_status_; }
    const char* what() const noexcept override { return "the show was stopped"; }

private:
    int exit_status_;
};

// The stop signals, in one list.
std::span<const int> stop_signals();
// Whether the program catches `signal_number` as a stop signal (it is one, and was
// neither ignored nor someone else's at the start).
bool stop_signal_caught(int signal_number);

// Installs handlers for the stop signals that only record the signal (except for a
// signal ignored at the start, which stays ignored), and ignores SIGPIPE, so that a
// write to a pipe whose reader has gone fails with EPIPE.
void install_stop_signals();
// The exit status of a stop signal that has arrived (128 plus its number), or 0 if
// none has.
int pending_stop_signal();
// Throws ShowStopped if a stop signal has arrived.
void check_stop();

// Ends the program with `exit_status`, once everything is cleaned up: a stop
// signal's status (128 plus a caught stop signal's number) ends it by that signal,
// its default action restored (and no core dumped: what the program was doing is
// already undone); any other status is an ordinary exit.
[[noreturn]] void exit_program(int exit_status);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or the monotonic clock
// reads `deadline_ns` (no deadline if negative; no fd if `fd` is negative), and
// throws ShowStopped as soon as a stop signal arrives, before or during the wait.
// Returns true if `fd` is ready (or in error: the next call on it says which),
// false at the deadline.
bool wait_ready(int fd, short events, std::int64_t deadline_ns = -1);
// The same for several descriptors at once: returns true as soon as one of them is
// ready (each one's `revents` says which), false at the deadline.
bool wait_ready(std::span<pollfd> fds, std::int64_t deadline_ns = -1);
// Sleeps until the monotonic clock reads `deadline_ns`, unless a stop signal comes
// first (it then throws ShowStopped).
void sleep_until(std::int64_t deadline_ns);

// Blocks the stop signals in the calling thread while it lives, so that threads
// started meanwhile never take them: they must reach the thread that waits.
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
