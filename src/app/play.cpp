/*
 * Plays the show in a window: sets up the host, runs the player on it, then finishes the
 * screenshots and reports any stop message and the statistics on stderr, clear of stdout.
 */
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/command_line.hpp"
#include "host/window/window_host.hpp"
#include "os/error.hpp"
#include "player/player.hpp"

namespace echocube::app {

int run_play(const Invocation& invocation) {
    host::WindowHost host(invocation.window);
    if (invocation.screenshot_dir) {
        // Said at once, not at the first F12.
        std::error_code error;
        // With the error code passed, a missing or unreadable path gives false instead of an
        // exception, and so ends in the same usage error.
        if (!std::filesystem::is_directory(*invocation.screenshot_dir, error)) {
            throw os::usage_error("--screenshot-dir " + os::quoted(invocation.screenshot_dir->string()) +
                                  " is not a folder");
        }
        host.set_screenshot_folder(*invocation.screenshot_dir);
    }
    player::Player player(invocation.profile, host, {}, invocation.start_refresh);
    const int exit_status = player.run();
    host.finish_screenshots();
    if (const std::string_view message = host.stop_message(); !message.empty()) {
        // A string_view need not end in a null character, so the length is passed along.
        std::fprintf(stderr, "echocube: %.*s\n", static_cast<int>(message.size()), message.data());
    }
    if (invocation.stats) std::fputs(host::format_window_stats(host.stats()).c_str(), stderr);
    return exit_status;
}

}  // namespace echocube::app
