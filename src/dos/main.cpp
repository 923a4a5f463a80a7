// The DOS program: the show on the real PC (ECHOCUBE.EXE), or, built with
// ECHOCUBE_DOS_RECORDER=1, the recording variant ECHOREC.EXE OUT [N [M]]. The core
// runs unchanged on a DosBus; it ends the program itself, through the bus.
//
// The ShowState lies above 64 KB, so it is built only when the arena's start-up
// has made the data segments flat: the bus's flat-mode hook builds it, inside the
// arena's first call and before the timeline first touches the state.
#include <new>
#include <string_view>

#include "dos/dos.hpp"
#include "dos/state_storage.hpp"
#include "platform/platform.hpp"
#include "show/show_state.hpp"
#include "show/stages.hpp"

#if ECHOCUBE_DOS_RECORDER
#include "dos/recording_bus.hpp"
#else
#include "dos/dos_bus.hpp"
#include "dos/pace.hpp"
#endif

namespace {

using namespace echocube;

void build_show_state(void*) { new (dos::show_state_storage) show::ShowState(); }

// When the recording stops (OUT not writable, Ctrl+C): the show's own shutdown, as on the
// native host when the show is ended from outside.
[[maybe_unused]] void shut_down_show(void* context) { show::shutdown(*static_cast<platform::Platform*>(context)); }

#if !ECHOCUBE_DOS_RECORDER
constexpr std::string_view ShowUsage =
    "usage: ECHOCUBE [/PACE]\r\n"
    "Plays the show; Esc ends the logo wave and the last phase. It needs a 386, a VGA\r\n"
    "and an XMS driver (HIMEM.SYS) with 1,663 KB free.\r\n"
    "/PACE  at the end, the frames of each stage and the refreshes they lost\r\n";

// The show itself takes no arguments: /? prints what it is, /PACE asks for the pace
// report, anything else is an error. Says whether the report is wanted.
bool check_command_line(std::string_view tail) {
    while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
    while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.remove_suffix(1);
    if (tail.empty()) return false;
    if (tail == "/?" || tail == "-h" || tail == "--help") {
        dos::write_text(ShowUsage);
        dos::exit(machine::ExitCode::done);
    }
    if (tail == "/PACE" || tail == "/pace") return true;
    dos::write_text("echocube: ECHOCUBE takes no arguments but /PACE\r\n\r\n");
    dos::write_text(ShowUsage);
    dos::exit(machine::ExitCode::usage);
}
#endif

}  // namespace

extern "C" [[noreturn]] void dos_main() {
#if ECHOCUBE_DOS_RECORDER
    dos::RecordingBus bus;
    bus.parse_command_line(dos::command_tail());
    bus.create_output();
#else
    const bool pace_wanted = check_command_line(dos::command_tail());
    dos::ShowBus bus;
    dos::PaceLog pace;
    if (pace_wanted) {
        pace.start();
        bus.keep_pace(pace);
    }
#endif
    platform::Platform platform(bus);
    bus.on_flat_mode(&build_show_state, nullptr);
#if ECHOCUBE_DOS_RECORDER
    bus.on_stop(&shut_down_show, &platform);
#endif
    auto& state = *reinterpret_cast<show::ShowState*>(dos::show_state_storage);
    show::show_timeline(platform, state);
    __builtin_unreachable();
}
