// The simulated PC: only what the show's platform layer uses. Memory, the processor's
// flags, CR0, GDTR and segment registers, the VGA's DAC and status ports, the
// keyboard data port, and the BIOS, DOS, multiplex and XMS services at the
// register level. It talks to an abstract Host for time, display and console.
//
// Ports: 3C8h/3C9h DAC write index/data, 3DAh input status 1, 60h keyboard data.
// Interrupts: 10h AH=00h set video mode (13h, 03h); 21h AH=09h print the
// "$"-terminated string at DS:DX, AH=4Ch terminate with AL; 2Fh AX=4300h XMS
// installed (AL=80h), AX=4310h XMS entry point in ES:BX.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "machine/cpu.hpp"
#include "machine/faults.hpp"
#include "machine/host.hpp"
#include "machine/memory.hpp"
#include "machine/profile.hpp"
#include "machine/vga.hpp"
#include "machine/xms.hpp"

namespace echocube::machine {

inline constexpr std::uint16_t PortDacWriteIndex = 0x3C8;
inline constexpr std::uint16_t PortDacData = 0x3C9;
inline constexpr std::uint16_t PortInputStatus1 = 0x3DA;
inline constexpr std::uint16_t PortKeyboardData = 0x60;

// Scan code set 1: a key's release sends its press code plus 80h.
inline constexpr std::uint8_t ScanEscPressed = 0x01;
inline constexpr std::uint8_t ScanEscReleased = 0x81;

// Where the XMS driver's entry point lies (segment:offset).
inline constexpr std::uint16_t XmsEntrySegment = 0xC800;
inline constexpr std::uint16_t XmsEntryOffset = 0x0010;

class Pc {
public:
    Pc(const Profile& profile, Host& host);

    const Profile& profile() const { return profile_; }
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }

    // I/O ports.
    std::uint8_t in(std::uint16_t port);
    void out(std::uint16_t port, std::uint8_t value);

    // Data access through a segment: `length` bytes at seg:offset, checked once
    // against the segment's limit (a general-protection fault beyond it).
    std::span<std::uint8_t> data(Seg seg, std::uint32_t offset, std::uint32_t length);

    // Interrupt services and the far call into the XMS driver.
    void int10(Registers& regs);
    void int21(Registers& regs);
    void int2f(Registers& regs);
    void far_call(std::uint16_t segment, std::uint16_t offset, Registers& regs);

    // The program loader: places a module's bytes in conventional memory at the next
    // free paragraph and returns its segment (its code and data segment).
    std::uint16_t load_module(std::span<const std::uint8_t> image);

    // What the host shows: the Screen (mode 13h video memory) and the DAC.
    std::span<const std::uint8_t, ScreenBytes> screen() const;
    const Dac& dac() const { return dac_; }
    std::uint8_t video_mode() const { return video_mode_; }

    // The keyboard controller receives a scan code (the host's key events).
    void key_event(std::uint8_t scan_code) { keyboard_data_ = scan_code; }

    // The XMS driver, or null when the profile has none.
    XmsDriver* xms() { return xms_.get(); }

    // Sees every port write (tests count and inspect the DAC protocol with it).
    using PortWriteObserver = std::function<void(std::uint16_t port, std::uint8_t value)>;
    void set_port_write_observer(PortWriteObserver observer) { port_observer_ = std::move(observer); }

private:
    Profile profile_;
    Host& host_;
    Memory memory_;
    Cpu cpu_;
    Dac dac_;
    RetraceStatus retrace_;
    std::unique_ptr<XmsDriver> xms_;
    PortWriteObserver port_observer_;
    std::uint8_t keyboard_data_ = 0x9C;  // the release of Enter, as left by the shell
    std::uint8_t video_mode_ = 0x03;
    std::uint32_t next_module_paragraph_ = 0x0800;
};

}  // namespace echocube::machine
