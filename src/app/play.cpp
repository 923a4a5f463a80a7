#include <cstdio>
#include <string_view>

#include "app/command_line.hpp"
#include "app/run_show.hpp"
#include "host/window/window_host.hpp"

namespace echocube::app {

int run_play(const Invocation& invocation) {
    host::WindowHost host(invocation.window);
    const int exit_status = run_show(invocation.profile, host);
    host.finish_screenshots();
    if (const std::string_view message = host.stop_message(); !message.empty()) {
        std::fprintf(stderr, "echocube: %.*s\n", static_cast<int>(message.size()), message.data());
    }
    if (invocation.stats) std::fputs(host::format_window_stats(host.stats()).c_str(), stderr);
    return exit_status;
}

}  // namespace echocube::app
