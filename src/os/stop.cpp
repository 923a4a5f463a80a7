#include "os/stop.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "os/clock.hpp"

namespace echocube::os {

namespace {

// Every signal whose default action ends the process and that can be caught, but
// SIGPIPE (ignored: a closed reader is a failed write) and the faults' signals; the
// real-time signals (SIGRTMIN, whose number the C library fixes at run time, to
// SIGRTMAX) after the others.
constexpr int FixedStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXCPU, SIGXFSZ, SIGUSR1,
                                    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

const std::vector<int>& stop_signal_list() {
    static const std::vector<int> list = [] {
        std::vector<int> signals(std::begin(FixedStopSignals), std::end(FixedStopSignals));
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
        return signals;
    }();
    return list;
}

volatile std::sig_atomic_t stop_signal = 0;

// The stop signals that install_stop_signals() took over (indexed by number).
std::array<bool, NSIG> caught{};

extern "C" void record_stop_signal(int signal_number) {
    if (stop_signal == 0) stop_signal = signal_number;
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signal_list()) sigaddset(&set, signal_number);
    return set;
}

void handle(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait that a signal interrupts returns EINTR
    sigaction(signal_number, &action, nullptr);
}

// The stop signals blocked in this thread for the life of the scope.
class Blocked {
public:
    Blocked() {
        const sigset_t set = stop_signal_set();
        pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    ~Blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

    // The mask from before, under which the wait itself runs.
    const sigset_t& before() const { return before_; }

private:
    sigset_t before_;
};

}  // namespace

std::span<const int> stop_signals() { return stop_signal_list(); }

bool stop_signal_caught(int signal_number) {
    return signal_number > 0 && signal_number < NSIG && caught[static_cast<std::size_t>(signal_number)];
}

void install_stop_signals() {
    for (const int signal_number : stop_signal_list()) {
        // One that the program was started with ignored stays so, as the caller
        // asked (nohup, a shell's background job); one with a handler already is
        // that handler's (a profiler's timer, loaded before the program).
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        handle(signal_number, record_stop_signal);
        caught[static_cast<std::size_t>(signal_number)] = true;
    }
    handle(SIGPIPE, SIG_IGN);
}

int pending_stop_signal() {
    const int signal_number = stop_signal;
    return signal_number == 0 ? 0 : 128 + signal_number;
}

void check_stop() {
    if (const int status = pending_stop_signal()) throw ShowStopped(status);
}

void exit_program(int exit_status) {
    const int signal_number = exit_status - 128;
    if (exit_status <= 128 || !stop_signal_caught(signal_number)) std::exit(exit_status);
    std::fflush(nullptr);
    // Ending by the signal is what the parent must see; a core file of a run that
    // has already undone its work would only be left behind (SIGQUIT, SIGXCPU and
    // SIGXFSZ dump one by default).
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0);
    handle(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    // Not reached: the signal's default action ends the process.
    _exit(exit_status);
}

bool wait_ready(int fd, short events, std::int64_t deadline_ns) {
    pollfd waited{fd, events, 0};
    return wait_ready(fd >= 0 ? std::span<pollfd>(&waited, 1) : std::span<pollfd>(), deadline_ns);
}

bool wait_ready(std::span<pollfd> fds, std::int64_t deadline_ns) {
    const Blocked blocked;
    while (true) {
        // A signal that came before the block is seen here; one that comes after it
        // stays pending until ppoll unblocks it, and then interrupts the wait.
        check_stop();
        timespec timeout{};
        if (deadline_ns >= 0) {
            const std::int64_t left_ns = deadline_ns - monotonic_now_ns();
            if (left_ns <= 0) return false;
            timeout.tv_sec = static_cast<time_t>(left_ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(left_ns % 1'000'000'000);
        }
        for (pollfd& fd : fds) fd.revents = 0;
        const int ready = ppoll(fds.empty() ? nullptr : fds.data(), static_cast<nfds_t>(fds.size()),
                                deadline_ns >= 0 ? &timeout : nullptr, &blocked.before());
        if (ready > 0) return true;
        // 0: the deadline passed (checked again above); EINTR: a signal, seen above;
        // anything else cannot be waited through: the caller's next call will say why.
        if (ready < 0 && errno != EINTR) return true;
    }
}

void sleep_until(std::int64_t deadline_ns) { wait_ready(-1, 0, deadline_ns); }

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace echocube::os
