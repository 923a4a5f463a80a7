// Ctrl+C, Ctrl+Break and critical errors: the ways DOS itself would end the program,
// which would leave the machine as the program had it (the fault handlers' vectors
// pointing into freed memory, the XMS blocks taken, mode 13h on). The program's own
// handlers take them over, so that every way out goes through its one exit path.
//
// INT 23h, which DOS calls when it sees Ctrl+C or Ctrl+Break during one of its calls
// (any call with BREAK=ON, a console or file call without): noted, and the call goes
// on. The show makes no DOS call while it plays, so the keys are also looked for in
// the BIOS keyboard buffer, where Ctrl+C is the character 03h and Ctrl+Break the word
// 0000h that the BIOS puts there: at every read of the input status register the bus
// asks, and the program then ends at that retrace wait (the bus says how).
//
// INT 24h, which DOS calls on a critical error (a write-protected or removed disk, a
// drive not ready): the call fails (AL = 3, DOS 3.1 and later), so that the program
// sees the error as a failed call and ends with its message; the error is noted. Its
// default handler asks "Abort, Retry, Fail?", and Abort ends the program at once.
//
// DOS puts both vectors back from the PSP when the program ends; the exit hook does it
// too, so that they are back before the program's last messages.
#pragma once

#include <cstdint>
#include <string_view>

namespace echocube::dos {

void install_break_handlers();
void remove_break_handlers();
bool break_handlers_installed();

// True once Ctrl+C or Ctrl+Break has been pressed: DOS has called INT 23h, or one of
// them waits in the BIOS keyboard buffer. Costs a few reads when nothing changed.
bool break_requested();
// Forgets a break that was seen (the self-test provokes them).
void clear_break();

// What the last critical error was, in words for a message ("the disk is
// write-protected", ...), or empty when none has happened.
std::string_view critical_error_text();
void clear_critical_error();

}  // namespace echocube::dos

// The handlers' entries and what they note, for the self-test to call as DOS would.
extern "C" {
void echocube_break_handler();
void echocube_critical_handler();
extern volatile std::uint8_t echocube_break_seen;
extern volatile std::uint8_t echocube_critical_seen;
extern volatile std::uint16_t echocube_critical_error;
}
