/*
 * Answers a program's port accesses, interrupts and far calls at the register level, changing the
 * caller's Registers in place. Services it lacks end in a ProcessorFault, while unknown ports and
 * multiplex functions are let pass, and the program's end travels out as a ProgramExit exception.
 * The loader, the print service, the VGA window and the XMS blocks work on the same memory_.
 * Saving and restoring rest on one list of written ranges, computed from next_module_paragraph_
 * and the driver's blocks, so it is only as complete as those two.
 */
#include "machine/pc.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace echocube::machine {

namespace {

// Throws and so never returns, which lets callers use it as the last case of a switch without a
// break.
[[noreturn]] void unsupported(const char* what, unsigned number) {
    char message[96];
    std::snprintf(message, sizeof message, "%s %04Xh is not provided by this machine", what, number);
    throw ProcessorFault(message);
}

}  // namespace

// memory_ is declared before cpu_ and so is built by the time the processor is given it. Memory
// and the XMS driver get the same clamped size: a profile asking for 70,000 KB gives both 65,535.
Pc::Pc(const Profile& profile, Host& host)
    : profile_(profile),
      host_(host),
      memory_(std::min(profile.xms_free_kb, MaxXmsFreeKb)),
      cpu_(profile.cpu, profile.v86, memory_) {
    if (profile.xms_version) {
        xms_ = std::make_unique<XmsDriver>(*profile.xms_version, std::min(profile.xms_free_kb, MaxXmsFreeKb), memory_);
    }
}

std::uint8_t Pc::in(std::uint16_t port) {
    switch (port) {
        // This read can block: the retrace status may wait in the host for the next retrace, which
        // is what paces the program.
        case PortInputStatus1: return retrace_.read(host_, *this);
        case PortKeyboardData: return keyboard_data_;
        default: return 0xFF;  // nothing answers: the bus floats high
    }
}

void Pc::out(std::uint16_t port, std::uint8_t value) {
    // The observer runs before the DAC takes the value, and also for ports that nothing listens
    // to.
    if (port_observer_) port_observer_(port, value);
    switch (port) {
        case PortDacWriteIndex: dac_.write_index(value); break;
        case PortDacData: dac_.write_data(value); break;
        default: break;  // nothing listens
    }
}

std::span<std::uint8_t> Pc::data(Seg seg, std::uint32_t offset, std::uint32_t length) {
    // The segment check comes first, so an access it refuses never reaches memory.
    return memory_.range(cpu_.linear(seg, offset, length), length);
}

void Pc::int10(Registers& regs) {
    if (regs.ah() != 0x00) unsupported("video BIOS function", regs.ah());
    // Bit 7 is dropped, so AL=93h selects mode 13h just as 13h does.
    const std::uint8_t mode = static_cast<std::uint8_t>(regs.al() & 0x7F);
    switch (mode) {
        case GraphicsMode: {
            // 320x200 with 256 colours: video memory cleared, the standard palette loaded.
            auto window = memory_.range(VgaWindowAddress, 0x10000);
            std::fill(window.begin(), window.end(), std::uint8_t{0});
            dac_.load(standard_vga_palette());
            // Loading a palette leaves the DAC's index and phase alone. Without this, a program
            // that had written only a red value before the mode change would have its next value
            // taken as green.
            dac_.write_index(0);
            break;
        }
        // Text mode changes only the mode number; video memory and the DAC keep what they hold.
        case TextMode: break;
        default: unsupported("video mode", mode);
    }
    // Set before the host is told, so a host that asks for the mode from its callback gets the new
    // one. An unsupported mode has thrown by now and leaves the old mode in place.
    video_mode_ = mode;
    host_.video_mode_changed(*this, mode);
}

void Pc::int21(Registers& regs) {
    switch (regs.ah()) {
        case 0x09: {  // print the "$"-terminated string at DS:DX
            std::string text;
            // Real-mode addressing from the caller's registers, not the processor's segment state:
            // DS=0800h with DX=0010h starts at 8010h.
            const std::uint32_t start = (static_cast<std::uint32_t>(regs.ds) << 4) + regs.dx;
            // The bound ends the scan when no "$" turns up; the 65,536 characters gathered are
            // then still printed.
            for (std::uint32_t i = 0; i < 0x10000; ++i) {
                const char c = static_cast<char>(memory_.range(start + i, 1)[0]);
                if (c == '$') break;
                text += c;
            }
            host_.console_write(text);
            // AL comes back as 24h, the "$", and AH is kept: AX=0900h returns as 0924h.
            regs.ax = static_cast<std::uint16_t>((regs.ax & 0xFF00) | '$');
            return;
        }
        case 0x4C:  // terminate with the exit code in AL
            // Does not return, so control cannot fall into the default case.
            end_program(regs.al());
        default: unsupported("DOS function", regs.ah());
    }
}

void Pc::int2f(Registers& regs) {
    switch (regs.ax) {
        case 0x4300:  // XMS installation check
            // With no driver AX stays 4300h, and the caller tells its absence by AL not being 80h.
            if (xms_) regs.ax = 0x4380;
            return;
        case 0x4310:  // XMS driver entry point
            if (xms_) {
                regs.es = XmsEntrySegment;
                regs.bx = XmsEntryOffset;
            }
            return;
        default: return;  // no other multiplex handler is installed
    }
}

void Pc::far_call(std::uint16_t segment, std::uint16_t offset, Registers& regs) {
    // The pair is compared as given, not as a linear address: C801h:0000h names the same byte as
    // C800h:0010h but is refused.
    if (xms_ && segment == XmsEntrySegment && offset == XmsEntryOffset) {
        xms_->call(regs);
        return;
    }
    char message[96];
    std::snprintf(message, sizeof message, "far call to %04X:%04Xh: there is no code there", segment, offset);
    throw ProcessorFault(message);
}

// Modules are stacked upward and each starts on a 16-byte boundary. The first goes to paragraph
// 0800h (address 8000h); if it has 100 bytes it takes (100 + 15) / 16 = 7 paragraphs, and the next
// one starts at 0807h.
std::uint16_t Pc::load_module(std::span<const std::uint8_t> image) {
    const std::uint32_t paragraph = next_module_paragraph_;
    const std::uint32_t paragraphs = (static_cast<std::uint32_t>(image.size()) + 15) / 16;
    // Checked before anything is copied, so a refused load changes neither memory nor the next
    // free paragraph.
    if ((paragraph + paragraphs) * 16 > VgaWindowAddress)
        throw ProcessorFault("not enough conventional memory to load the program");
    auto target = memory_.range(paragraph * 16, static_cast<std::uint32_t>(image.size()));
    std::copy(image.begin(), image.end(), target.begin());
    next_module_paragraph_ = paragraph + paragraphs;
    return static_cast<std::uint16_t>(paragraph);
}

void Pc::end_program(std::uint8_t exit_code) { throw ProgramExit(exit_code); }

std::size_t PcState::size_bytes() const {
    std::size_t bytes = sizeof(PcState);
    // sizeof counts the vectors themselves but not what they point to, so their contents are added
    // here.
    for (const Range& range : memory) bytes += range.bytes.size();
    if (xms) bytes += xms->blocks.size() * sizeof(XmsDriver::Block);
    return bytes;
}

namespace {

// The memory a program can have written, as (address, length) ranges.
std::vector<std::pair<std::uint32_t, std::uint32_t>> written_ranges(std::uint32_t next_module_paragraph,
                                                                    const XmsDriver* xms) {
    // Starts at address 0, so the low memory below the first module is kept too. With the next
    // paragraph at 0807h this range is 8070h bytes long.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges{{0, next_module_paragraph * 16},
                                                                {VgaWindowAddress, 0x10000}};
    if (xms != nullptr) {
        for (const XmsDriver::Block& block : xms->blocks())
            ranges.emplace_back(ExtendedMemoryAddress + block.start_kb * 1024, block.size_kb * 1024);
    }
    return ranges;
}

}  // namespace

void Pc::save(PcState& state) const {
    state.cpu = cpu_.state();
    state.dac = dac_;
    state.retrace = retrace_;
    state.xms = xms_ ? std::optional<XmsDriver::State>(xms_->state()) : std::nullopt;
    state.a20 = memory_.a20_enabled();
    state.keyboard_data = keyboard_data_;
    state.video_mode = video_mode_;
    state.next_module_paragraph = next_module_paragraph_;
    const auto ranges = written_ranges(next_module_paragraph_, xms_.get());
    // Resizing and then assigning lets a PcState that is saved into repeatedly reuse its byte
    // buffers.
    state.memory.resize(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto [address, length] = ranges[i];
        // Read past the A20 gate: the addresses are the memory's own.
        const std::span<const std::uint8_t> bytes = memory_.bytes(address, length);
        state.memory[i].address = address;
        state.memory[i].bytes.assign(bytes.begin(), bytes.end());
    }
}

void Pc::restore(const PcState& state) {
    // What the machine holds now and the kept state does not (memory loaded or
    // handed out since) reads 0 again, as it did before.
    for (const auto& [address, length] : written_ranges(next_module_paragraph_, xms_.get())) {
        // Must run before the driver's blocks and next_module_paragraph_ are put back, because the
        // ranges to clear are those of the present machine.
        const std::span<std::uint8_t> bytes = memory_.bytes(address, length);
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    }
    cpu_.set_state(state.cpu);
    dac_ = state.dac;
    retrace_ = state.retrace;
    // Needs a driver on both sides; a state from a machine without one leaves the present driver's
    // blocks as they are.
    if (xms_ && state.xms) xms_->set_state(*state.xms);
    memory_.set_a20(state.a20);
    keyboard_data_ = state.keyboard_data;
    video_mode_ = state.video_mode;
    next_module_paragraph_ = state.next_module_paragraph;
    // Comes after the clearing, which would otherwise wipe the bytes just put back.
    for (const PcState::Range& range : state.memory) {
        const std::span<std::uint8_t> bytes =
            memory_.bytes(range.address, static_cast<std::uint32_t>(range.bytes.size()));
        std::copy(range.bytes.begin(), range.bytes.end(), bytes.begin());
    }
}

// A view into the machine's memory, not a copy: later writes by the program show through it.
ScreenView Pc::screen() const { return memory_.range(VgaWindowAddress, ScreenBytes).first<ScreenBytes>(); }

}  // namespace echocube::machine
