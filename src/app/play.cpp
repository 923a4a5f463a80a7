#include <cstdio>
#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/run_show.hpp"
#include "host/window/window_host.hpp"
#include "machine/faults.hpp"
#include "os/stop.hpp"

namespace echocube::app {

int run_play(const Invocation& invocation) {
    os::install_stop_signals();
    try {
        host::WindowHost host(invocation.window);
        const int exit_code = run_show(invocation.profile, host);
        host.finish_screenshots();
        if (const std::string_view message = host.stop_message(); !message.empty()) {
            std::fprintf(stderr, "echocube: %.*s\n", static_cast<int>(message.size()), message.data());
        }
        if (invocation.stats) std::fputs(host::format_window_stats(host.stats()).c_str(), stderr);
        return exit_code;
    } catch (const os::HostFailure& failure) {
        std::fprintf(stderr, "echocube: %s\n", failure.message.c_str());
        return 3;
    } catch (const machine::ProcessorFault& fault) {
        std::fprintf(stderr, "echocube: the program stopped: %s\n", fault.what());
        return 3;
    }
}

}  // namespace echocube::app
