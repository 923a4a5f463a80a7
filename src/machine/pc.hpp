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
#include <optional>
#include <span>
#include <vector>

#include "machine/bus.hpp"
#include "machine/cpu.hpp"
#include "machine/faults.hpp"
#include "machine/host.hpp"
#include "machine/memory.hpp"
#include "machine/profile.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "machine/xms.hpp"

namespace echocube::machine {

// The simulated PC at one moment, as a host keeps it to come back to (a player's
// snapshot): the processor's registers, the DAC, the retrace and keyboard latches,
// the video mode, the XMS driver's blocks and the A20 line, and the memory a program
// can have written: its own conventional memory (up to the end of the last module
// loaded), the VGA window, and the extended memory blocks the driver handed out.
struct PcState {
    struct Range {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    Cpu::State cpu{};
    Dac dac;
    RetraceStatus retrace;
    std::optional<XmsDriver::State> xms;
    bool a20 = false;
    std::uint8_t keyboard_data = 0;
    std::uint8_t video_mode = 0;
    std::uint32_t next_module_paragraph = 0;
    std::vector<Range> memory;

    // The bytes it holds.
    std::size_t size_bytes() const;
};

// Where the XMS driver's entry point lies (segment:offset).
inline constexpr std::uint16_t XmsEntrySegment = 0xC800;
inline constexpr std::uint16_t XmsEntryOffset = 0x0010;

// The simulated PC is the seam's first machine: the core reaches it only as a Bus.
// Its own accessors below are for the host and the tests.
class Pc final : public Bus {
public:
    Pc(const Profile& profile, Host& host);

    const Profile& profile() const { return profile_; }
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }

    // The seam (machine/bus.hpp).
    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    // Checked once against the segment's limit: a general-protection fault beyond it.
    std::span<std::uint8_t> data(Seg seg, std::uint32_t offset, std::uint32_t length) override;
    void int10(Registers& regs) override;
    void int21(Registers& regs) override;
    void int2f(Registers& regs) override;
    void far_call(std::uint16_t segment, std::uint16_t offset, Registers& regs) override;
    std::uint16_t read_flags() override { return cpu_.read_flags(); }
    void write_flags(std::uint16_t value) override { cpu_.write_flags(value); }
    std::uint32_t read_cr0() override { return cpu_.read_cr0(); }
    void write_cr0(std::uint32_t value) override { cpu_.write_cr0(value); }
    void load_gdtr(std::uint32_t linear_address) override { cpu_.load_gdtr(linear_address); }
    std::uint16_t segment(Seg seg) override { return cpu_.segment(seg).selector; }
    void load_segment(Seg seg, std::uint16_t selector) override { cpu_.load_segment(seg, selector); }
    void cli() override { cpu_.cli(); }
    void sti() override { cpu_.sti(); }
    // The program loader: places the module at the next free paragraph.
    std::uint16_t load_module(std::span<const std::uint8_t> image) override;
    // DOS terminate: unwinds to whoever runs the program with ProgramExit.
    [[noreturn]] void end_program(std::uint8_t exit_code) override;

    // What the host shows: the Screen (mode 13h video memory) and the DAC.
    ScreenView screen() const;
    const Dac& dac() const { return dac_; }
    // The refresh the display shows if a retrace begins now.
    Refresh refresh() const { return {screen(), dac_.levels(), dac_.colours()}; }
    std::uint8_t video_mode() const { return video_mode_; }

    // The keyboard controller receives a scan code (the host's key events).
    void key_event(std::uint8_t scan_code) { keyboard_data_ = scan_code; }
    // The last byte the keyboard sent, as port 60h reads it.
    std::uint8_t keyboard_data() const { return keyboard_data_; }

    // Keeps the machine's state in `state` (reusing its buffers), and puts a kept
    // state back: the machine is then exactly as it was, for the same program.
    void save(PcState& state) const;
    void restore(const PcState& state);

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
    std::uint8_t video_mode_ = TextMode;
    std::uint32_t next_module_paragraph_ = 0x0800;
};

}  // namespace echocube::machine
