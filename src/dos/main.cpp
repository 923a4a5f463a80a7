// The DOS program: the show on the real PC (ECHOCUBE.EXE), or, built with
// ECHOCUBE_DOS_RECORDER=1, the recording variant ECHOREC.EXE OUT [N [M]]. The core
// runs unchanged on a DosBus; it ends the program itself, through the bus.
//
// The ShowState lies above 1 MB, in an XMS block of its own (high_state.hpp): it is
// reserved before the timeline starts, and built when the arena's start-up has made
// the data segments flat (the bus's flat-mode hook, inside the arena's first call and
// before the timeline first touches the state). The artwork tables that only its
// building reads (the texture sheet and the big texture, which it copies) then hold
// the Screen's shadow (screen_shadow.hpp), so that the shadow takes no memory of its
// own.
//
// Whatever way the program ends, the show's own shutdown runs (an exit hook): the
// arena given back and text mode, as at the show's end.
#include <new>
#include <string_view>

#include "dos/breaks.hpp"
#include "dos/dos.hpp"
#include "dos/high_state.hpp"
#include "dos/startup_tables.hpp"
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

using dos::ShowStateKb;
static_assert(sizeof(show::ShowState) <= ShowStateKb * 1024u,
              "the show's state block holds the ShowState: raise ShowStateKb in dos/high_state.hpp, and the "
              "figures of the usage below, README.TXT and docs/dos.md");

platform::Platform* running_show = nullptr;
// Where the ShowState is built, or null if its block could not be reserved.
show::ShowState* show_state = nullptr;

void shut_down_show() {
    if (running_show != nullptr) show::shutdown(*running_show);
}

// When the program stops while the show plays (Ctrl+C, OUT not writable): the show's
// own shutdown first, as on the native host when the show is ended from outside, so
// that the messages after it reach the text screen.
void shut_down_show_now(void*) { shut_down_show(); }

void build_show_state(void* bus) {
    if (show_state == nullptr) {
        dos::high_block_missing(*static_cast<dos::DosBus*>(bus), ShowStateKb, platform::ShowArenaKb);
    }
    new (show_state) show::ShowState();
    static_cast<dos::DosBus*>(bus)->keep_screen_shadow(dos::startup_tables(), dos::startup_tables_bytes());
}

#if !ECHOCUBE_DOS_RECORDER
constexpr std::string_view ShowUsage =
    "usage: ECHOCUBE [/PACE]\r\n"
    "Plays the show; Esc ends the logo wave and the last phase, Ctrl+C the show. It\r\n"
    "needs a 386, a VGA and an XMS driver (HIMEM.SYS) with 1,970 KB free, in blocks of\r\n"
    "1,663 and 307 KB.\r\n"
    "/PACE  at the end, the frames of each stage, the refreshes they lost, their work\r\n"
    "       and the bytes they wrote to video memory\r\n";
static_assert(platform::ShowArenaKb == 1663 && ShowStateKb == 307, "the usage says what the show takes");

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
    dos::install_break_handlers();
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
    if (const std::uint32_t linear = dos::reserve_high_block(ShowStateKb, platform::ShowArenaKb); linear != 0) {
        show_state = reinterpret_cast<show::ShowState*>(dos::linear_pointer(linear));
    }
    platform::Platform platform(bus);
    running_show = &platform;
    dos::add_exit_hook(&shut_down_show);
    bus.on_flat_mode(&build_show_state, &bus);
    bus.on_stop(&shut_down_show_now, nullptr);
    // Without a reserved block the flat-mode hook ends the program inside the arena's
    // start-up, before anything reaches the state: the reference is never used then.
    auto* const state = show_state != nullptr ? show_state : reinterpret_cast<show::ShowState*>(dos::startup_tables());
    show::show_timeline(platform, *state);
    __builtin_unreachable();
}
