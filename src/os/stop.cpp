#include "os/stop.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace echocube::os {

namespace {

volatile std::sig_atomic_t stop_signal = 0;
// Set while the main thread is inside an InterruptibleCall.
volatile std::sig_atomic_t in_blocking_call = 0;
volatile std::sig_atomic_t timer_armed = 0;
timer_t interrupt_timer;
bool have_timer = false;

// How often SIGALRM repeats once armed: a call that began just after a stop signal
// is interrupted within this time.
constexpr long InterruptPeriodNs = 20'000'000;

void set_timer(long period_ns) {
    itimerspec period{};
    period.it_value.tv_nsec = period_ns;
    period.it_interval.tv_nsec = period_ns;
    timer_settime(interrupt_timer, 0, &period, nullptr);  // async-signal-safe
}

extern "C" void record_stop_signal(int signal_number) {
    if (stop_signal == 0) stop_signal = signal_number;
    if (in_blocking_call && have_timer && !timer_armed) {
        timer_armed = 1;
        set_timer(InterruptPeriodNs);
    }
}

// Does nothing: its arrival is what interrupts a blocking call.
extern "C" void interrupt_call(int) {}

void handle(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_stop_signals() {
    if (!have_timer) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        have_timer = timer_create(CLOCK_MONOTONIC, &event, &interrupt_timer) == 0;
    }
    handle(SIGALRM, interrupt_call);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) handle(signal_number, record_stop_signal);
    handle(SIGPIPE, SIG_IGN);
}

int pending_stop_signal() {
    const int signal_number = stop_signal;
    return signal_number == 0 ? 0 : 128 + signal_number;
}

void check_stop() {
    if (const int code = pending_stop_signal()) throw ShowStopped{code};
}

InterruptibleCall::InterruptibleCall() {
    in_blocking_call = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

InterruptibleCall::~InterruptibleCall() {
    in_blocking_call = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (timer_armed) {
        set_timer(0);
        timer_armed = 0;
    }
}

StopSignalsBlocked::StopSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&blocked, signal_number);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace echocube::os
