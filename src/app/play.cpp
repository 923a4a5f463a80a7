#include <cstdio>

#include "app/command_line.hpp"
#include "app/run_show.hpp"
#include "host/stop.hpp"
#include "host/window_host.hpp"
#include "machine/faults.hpp"

namespace echocube::app {

int play(const Invocation& invocation) {
    host::install_stop_signals();
    try {
        host::WindowHost host;
        return run_show(invocation.profile, host);
    } catch (const host::HostFailure& failure) {
        std::fprintf(stderr, "echocube: %s\n", failure.message.c_str());
        return 3;
    } catch (const machine::ProcessorFault& fault) {
        std::fprintf(stderr, "echocube: the program stopped: %s\n", fault.what());
        return 3;
    }
}

}  // namespace echocube::app
