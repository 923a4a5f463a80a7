// The DOS program's own view of the PC it runs on: the segment it was loaded at,
// the interrupt services and the far call with the registers of the machine seam,
// and the few DOS calls the program makes for itself (text out, files, the end).
//
// Memory model. The program is one flat image linked at offset 100h of its PSP's
// segment, as a .COM program is: the start-up code loads CS, DS, ES and SS with the
// PSP's segment, so a C++ pointer is an offset from that segment's base, and the
// command line lies at offset 80h. Code, the stack, the small data and the messages
// lie in the first 64 KB; the artwork and the show's state lie above it and are
// reached only once the data segments have flat limits (the arena's call that
// switches to flat real mode). A linear address L is the pointer L - own_base().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine/bus.hpp"
#include "machine/registers.hpp"

namespace echocube::dos {

// The PSP's segment, which CS, DS, ES and SS hold for the whole run.
std::uint16_t own_segment();
// Its linear address: own_segment() * 16.
std::uint32_t own_base();
// A pointer to linear address `linear` (wraps around 4 GB below the program).
std::uint8_t* linear_pointer(std::uint32_t linear);
// The segment of a pointer into the program that lies on a 16-byte boundary.
std::uint16_t segment_of(const void* paragraph_aligned);

// INT 10h, 16h, 21h and 2Fh, and a far call to segment:offset: AX, BX, CX, DX, SI, DI,
// DS and ES are loaded from `regs` before and stored back after.
// Each returns the flags as the service left them (bit 0 carry, bit 6 zero).
std::uint16_t int10(machine::Registers& regs);
std::uint16_t int16(machine::Registers& regs);
std::uint16_t int21(machine::Registers& regs);
std::uint16_t int2f(machine::Registers& regs);
std::uint16_t far_call(std::uint16_t segment, std::uint16_t offset, machine::Registers& regs);

// Writes text to standard output (handle 1) through DOS. A write that fails or falls
// short (a full or write-protected disk that the output was sent to) is remembered.
void write_text(std::string_view text);
bool output_failed();
// Writes text to standard error (handle 2): the console, wherever the output goes.
void write_error(std::string_view text);

// `value` in decimal, its digits (at most 10) from `out` on; returns how many.
std::size_t format_decimal(std::uint32_t value, char* out);
// Ends the program through DOS with `exit_code`, after running the exit hooks (last
// added first): what the program changed in the machine is put back on every way out.
[[noreturn]] void exit(std::uint8_t exit_code);
[[noreturn]] inline void exit(machine::ExitCode exit_code) { exit(static_cast<std::uint8_t>(exit_code)); }
void add_exit_hook(void (*hook)());
// Runs the exit hooks now (each once: exit() then runs none of them again).
void run_exit_hooks();
// Ends with exit code 3, a failure of the program itself: the exit hooks first (so
// that the text screen is back), then `message`.
[[noreturn]] void fatal(std::string_view message);

// Takes every key out of the BIOS keyboard buffer, so that none reaches the prompt.
void empty_keyboard_buffer();
// The BIOS's count of timer ticks (0040:006Ch), 18.2 a second.
std::uint32_t bios_ticks();

// The command line's text, as DOS keeps it in the PSP (without the final CR).
std::string_view command_tail();

// Memory at segment:offset, read through GS: the BIOS's data (segment 40h), the
// interrupt table (segment 0), the environment. The write of a double word is made
// with interrupts off, so that an interrupt vector changes in one step.
std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset);
std::uint16_t far_word(std::uint16_t segment, std::uint16_t offset);
std::uint32_t far_dword(std::uint16_t segment, std::uint16_t offset);
void set_far_dword(std::uint16_t segment, std::uint16_t offset, std::uint32_t value);

// The XMS driver's entry point (segment in the high half), or 0 without a driver;
// and a call of its `function` with DX = `dx`, AX as the driver left it.
std::uint32_t xms_entry();
std::uint16_t xms_call(std::uint32_t entry, std::uint8_t function, std::uint16_t dx, machine::Registers& regs);
// The value of the environment variable `name` (upper case), ASCIIZ in `out` (cut to
// `size` - 1 characters); false when it is not set.
bool environment_value(std::string_view name, char* out, std::size_t size);
// The program's own path, as DOS 3 and later put it after the environment, ASCIIZ;
// false when it is not there or does not fit.
bool program_path(char* out, std::size_t size);

// DOS file handles (INT 21h 3Ch, 3Dh, 40h, 3Eh, 41h, 44h, 56h, 5Ah). Names are ASCIIZ.
// Each that can fail returns false and leaves DOS's error code in `error`; write_file
// fails on a short write too (a full disk).
bool create_file(const char* name, std::uint16_t& handle);
bool open_file(const char* name, std::uint16_t& handle);
bool write_file(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset, std::uint16_t count);
void close_file(std::uint16_t handle);
bool delete_file(const char* name, std::uint16_t& error);
inline void delete_file(const char* name) {
    std::uint16_t error;
    delete_file(name, error);
}
// Renames (or moves, within a drive) `from` to `to`, which must not exist.
bool rename_file(const char* from, const char* to, std::uint16_t& error);
// True when the handle is a character device (CON, NUL, PRN ...), not a file.
bool is_device(std::uint16_t handle);
// Creates a file of a new, unique name in the folder that `path` names (it ends in
// "\"), appending the name to `path`, which must have room for 13 more bytes.
bool create_temporary_file(char* path, std::uint16_t& handle);

// Interrupt vectors (INT 21h 35h and 25h) as far addresses, segment in the high half;
// own_far is the far address of a routine of the program.
std::uint32_t interrupt_vector(std::uint8_t vector);
void set_interrupt_vector(std::uint8_t vector, std::uint32_t far_address);
std::uint32_t own_far(void (*routine)());

// DOS's error codes that the program tells apart.
inline constexpr std::uint16_t DosFileNotFound = 2;
inline constexpr std::uint16_t DosPathNotFound = 3;
inline constexpr std::uint16_t DosTooManyOpenFiles = 4;
inline constexpr std::uint16_t DosAccessDenied = 5;

}  // namespace echocube::dos
