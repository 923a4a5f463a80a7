/*
 * Leaves a caught signal's number in one variable, which pending_stop_signal() turns into an exit
 * code when polled, and prints console text with its line ends converted.
 */
#include "host/stop.hpp"

#include <csignal>
#include <cstdio>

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

void write_console(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR without an LF after it, even at the text's end, is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

int pending_stop_signal() {
    const int signal_number = stop_signal;
    // The number stays set, so later calls still report the stop.
    return signal_number == 0 ? 0 : 128 + signal_number;
}

}  // namespace echocube::host
