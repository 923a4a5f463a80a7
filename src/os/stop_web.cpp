// The page has no signals: nothing stops a run from outside but the page itself,
// which simply stops calling into it.
#include <cstdlib>

#include "os/stop.hpp"

namespace echocube::os {

void install_stop_signals() {}
int pending_stop_signal() { return 0; }
void check_stop() {}
bool stop_signal_caught(int) { return false; }
void exit_program(int exit_status) { std::exit(exit_status); }

}  // namespace echocube::os
