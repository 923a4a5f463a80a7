#include "host/stop.hpp"

#include <csignal>

namespace echocube::host {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void record_stop_signal(int signal_number) { stop_signal = signal_number; }

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int pending_stop_signal() {
    const int signal_number = stop_signal;
    return signal_number == 0 ? 0 : 128 + signal_number;
}

}  // namespace echocube::host
