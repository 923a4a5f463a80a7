#include "player/run_show.hpp"

#include "os/stop.hpp"
#include "show/stages.hpp"

namespace echocube::player {

ShowMachine::ShowMachine(const machine::Profile& profile, machine::Host& host)
    : pc(profile, host), platform(pc), state(std::make_unique<show::ShowState>()) {}

int run_show(ShowMachine& machine, const std::function<void()>& stopping) {
    try {
        show::show_timeline(machine.platform, *machine.state);
    } catch (const machine::ProgramExit& exit) {
        return exit.code;
    } catch (const os::ShowStopped& stop) {
        // Ended from outside (window closed, signal, the end of a range): the show's
        // own shutdown.
        if (stopping) stopping();
        show::shutdown(machine.platform);
        return stop.exit_status();
    }
}

int run_show(const machine::Profile& profile, machine::Host& host) {
    ShowMachine machine(profile, host);
    return run_show(machine);
}

}  // namespace echocube::player
