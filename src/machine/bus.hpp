// The machine seam: everything the show's platform layer asks of a PC, and nothing
// more. The simulated PC (machine/pc.hpp) implements it for the native and web
// builds; the real PC implements it in the DOS build (dos/). The core includes this
// header and no other machine header.
//
// What the core assumes of a machine:
// - Real mode, 16-bit segments. Before the arena call that enters flat real mode,
//   every data access lies within 64 KB of its segment's base: the program's own
//   data segment (DS, as given by load_module) and the Screen (ES = A000h).
// - After it, DS, ES, FS and GS have 4 GB limits, so data(seg, offset, length) may
//   take any 32-bit offset; with FS = 0 the offset is the linear address itself.
// - The flags register, CR0 and GDTR behave as on the processor generation the
//   machine is (the start-up checks read them; a wrong answer is a failed check).
// - Ports: 3C8h/3C9h the DAC's write index and data, 3DAh input status 1 (bit 3:
//   vertical retrace), 60h the keyboard's last scan code (set 1). A read of 3DAh is
//   where the show waits for the display: its only clock.
// - end_program does not return. The simulated machine may unwind to its host; the
//   core itself never throws or catches (should a machine return, the core traps).
// - Beside the seam, the machine's runtime supplies what gcc calls even in a
//   freestanding build: memcpy, memset, memmove and memcmp, and on 32-bit x86 its
//   64-bit division helpers (__divdi3 and kin). Nothing else: no heap, no C library,
//   no static constructors (make freestanding checks this).
//
// It is a class of virtual functions (pure but for the two block writes, which
// have a plain form in terms of data()) so that a second machine is a second class,
// linked in without touching the core. A call through it is made per port
// access, per block of data (a row, a span, a slot) and per service call, never per
// pixel, so its cost is nothing beside the work. The destructor is protected and
// not virtual: nothing is ever deleted through a Bus, so a freestanding build needs
// no operator delete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/registers.hpp"

namespace echocube::machine {

// The segment registers, in the processor's own order of encoding.
enum class Seg : std::uint8_t { es, cs, ss, ds, fs, gs };

// Mode 13h: the Screen is 200 rows of 320 bytes from A000:0000, a byte a pixel, each
// an index into the DAC. The core draws into a Screen; a host takes a ScreenView.
inline constexpr int ScreenWidth = 320;
inline constexpr int ScreenHeight = 200;
inline constexpr std::uint32_t ScreenBytes = ScreenWidth * ScreenHeight;
inline constexpr std::uint16_t ScreenSegment = 0xA000;
using Screen = std::span<std::uint8_t, ScreenBytes>;
using ScreenView = std::span<const std::uint8_t, ScreenBytes>;

// The ports, as both machines number them.
inline constexpr std::uint16_t PortDacWriteIndex = 0x3C8;
inline constexpr std::uint16_t PortDacData = 0x3C9;
inline constexpr std::uint16_t PortInputStatus1 = 0x3DA;
inline constexpr std::uint16_t PortKeyboardData = 0x60;

// The DAC: 256 entries of red, green and blue, six bits each. A palette in memory
// holds them as 768 bytes, entry after entry, in that order.
inline constexpr std::size_t DacEntries = 256;
inline constexpr std::size_t DacBytes = DacEntries * 3;

// The video BIOS modes the show sets (INT 10h, AH = 00h, AL = the mode).
inline constexpr std::uint8_t GraphicsMode = 0x13;  // 320x200, 256 colours: the Screen
inline constexpr std::uint8_t TextMode = 0x03;      // 80x25 text, as DOS starts a program

// Input status 1, bit 3: the vertical retrace is under way.
inline constexpr std::uint8_t StatusRetrace = 0x08;

// Scan code set 1: a key's release sends its press code with bit 7 set.
inline constexpr std::uint8_t ScanReleased = 0x80;
inline constexpr std::uint8_t ScanEscPressed = 0x01;
inline constexpr std::uint8_t ScanEscReleased = ScanEscPressed | ScanReleased;

// The program's exit codes (DOS terminate's AL), as every build ends with them. A
// host that stops the program on a signal ends with 128 plus the signal's number.
enum class ExitCode : std::uint8_t {
    done = 0,             // the show ran to its end, or Esc or the window ended it
    start_up_failed = 1,  // a start-up check failed: the banner and its message are shown
    usage = 2,            // the command line was wrong
    host_failed = 3,      // the host could not go on (no display, output not writable, ...)
};
constexpr int exit_status(ExitCode code) { return static_cast<int>(code); }

// The XMS driver's functions that the program calls through far_call, in AH.
enum class XmsFunction : std::uint8_t {
    version = 0x00,            // AX = version (BCD), BX = revision, DX = 1 if the HMA exists
    local_enable_a20 = 0x05,   // AX = 1
    local_disable_a20 = 0x06,  // AX = 1
    query_free = 0x08,         // AX = largest free block in KB, DX = total free KB
    allocate = 0x09,           // DX = KB in; AX = 1, DX = handle
    free = 0x0A,               // DX = handle
    lock = 0x0C,               // DX = handle; AX = 1, DX:BX = 32-bit linear address
    unlock = 0x0D,             // DX = handle
};

class Bus {
public:
    // I/O ports.
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;

    // `length` bytes at seg:offset, checked once against the segment's limit: a
    // general-protection fault beyond it ends the program on the simulated PC.
    virtual std::span<std::uint8_t> data(Seg seg, std::uint32_t offset, std::uint32_t length) = 0;

    // Block writes, the way every frame reaches the Screen: `rows` rows of
    // `row_bytes`, row k from source + k * source_stride to seg:offset + k * stride
    // (write), or `length` bytes of `value` from seg:offset (fill). Each is checked
    // once, as data() is, over all the bytes it spans. Here they go through data(); a
    // machine whose video memory lies across a slow bus may compare with a copy of
    // its own and write only the bytes that change.
    virtual void write(Seg seg, std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
                       std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) {
        if (rows == 0 || row_bytes == 0) return;
        const std::uint32_t extent = (rows - 1) * stride + row_bytes;
        std::uint8_t* const to = data(seg, offset, extent).data();
        for (std::uint32_t row = 0; row < rows; ++row) {
            __builtin_memcpy(to + row * stride, source + row * source_stride, row_bytes);
        }
    }
    virtual void fill(Seg seg, std::uint32_t offset, std::uint8_t value, std::uint32_t length) {
        if (length == 0) return;
        __builtin_memset(data(seg, offset, length).data(), value, length);
    }

    // Interrupt services: 10h video BIOS, 21h DOS, 2Fh multiplex; and the far call
    // to the XMS driver's entry point (segment:offset from 2Fh function 4310h).
    virtual void int10(Registers& regs) = 0;
    virtual void int21(Registers& regs) = 0;
    virtual void int2f(Registers& regs) = 0;
    virtual void far_call(std::uint16_t segment, std::uint16_t offset, Registers& regs) = 0;

    // The processor: the flags register as PUSHF/POPF see it (the generation test),
    // control register 0, LGDT from the 6-byte pointer at a linear address, the
    // segment registers' visible selectors, and the interrupt flag.
    virtual std::uint16_t read_flags() = 0;
    virtual void write_flags(std::uint16_t value) = 0;
    virtual std::uint32_t read_cr0() = 0;
    virtual void write_cr0(std::uint32_t value) = 0;
    virtual void load_gdtr(std::uint32_t linear_address) = 0;
    virtual std::uint16_t segment(Seg seg) = 0;
    virtual void load_segment(Seg seg, std::uint16_t selector) = 0;
    virtual void cli() = 0;
    virtual void sti() = 0;

    // Places a module's bytes (its data: tables, messages) in conventional memory
    // and returns the segment they start at, offset 0. The bytes stay writable.
    virtual std::uint16_t load_module(std::span<const std::uint8_t> image) = 0;

    // DOS terminate (INT 21h, AH = 4Ch) with `exit_code`: the program ends here.
    [[noreturn]] virtual void end_program(std::uint8_t exit_code) = 0;

protected:
    Bus() = default;
    Bus(const Bus&) = default;
    Bus& operator=(const Bus&) = default;
    ~Bus() = default;
};

}  // namespace echocube::machine
