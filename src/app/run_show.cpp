#include "app/run_show.hpp"

#include <memory>

#include "machine/pc.hpp"
#include "os/stop.hpp"
#include "platform/platform.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"

namespace echocube::app {

int run_show(const machine::Profile& profile, machine::Host& host) {
    machine::Pc pc(profile, host);
    platform::Platform platform(pc);
    // The show's state is made whole before the arena is taken; nothing is
    // allocated after that.
    auto state = std::make_unique<show::ShowState>();
    try {
        show::show_timeline(platform, *state);
    } catch (const machine::ProgramExit& exit) {
        return exit.code;
    } catch (const os::ShowStopped& stop) {
        // Ended from outside (window closed, signal): the show's own shutdown.
        show::shutdown(platform);
        return stop.exit_status();
    }
}

}  // namespace echocube::app
