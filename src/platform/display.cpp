#include "platform/display.hpp"

#include "machine/pc.hpp"

namespace echocube::platform {

namespace {

constexpr std::uint8_t RetraceBit = 0x08;
constexpr std::uint16_t VideoSegment = 0xA000;

}  // namespace

Display::Display(machine::Pc& pc) : pc_(pc) {
    // ES addresses video memory for the rest of the run.
    pc_.cpu().load_segment(machine::Seg::es, VideoSegment);
}

void Display::set_video_mode(std::uint8_t mode) {
    machine::Registers regs;
    regs.ax = mode;  // AH = 00h: set video mode
    pc_.int10(regs);
}

void Display::write_dac(std::uint8_t first_entry, std::span<const std::uint8_t> values) {
    dac_write_index(first_entry);
    for (std::uint8_t value : values) dac_write_value(value);
}

void Display::dac_write_index(std::uint8_t entry) { pc_.out(machine::PortDacWriteIndex, entry); }

void Display::dac_write_value(std::uint8_t value) { pc_.out(machine::PortDacData, value); }

void Display::wait_retrace() {
    while ((pc_.in(machine::PortInputStatus1) & RetraceBit) == 0) {
    }
}

void Display::wait_next_retrace() {
    while ((pc_.in(machine::PortInputStatus1) & RetraceBit) != 0) {
    }
    while ((pc_.in(machine::PortInputStatus1) & RetraceBit) == 0) {
    }
}

bool Display::esc_pressed() { return pc_.in(machine::PortKeyboardData) == machine::ScanEscPressed; }

std::span<std::uint8_t, ScreenBytes> Display::screen() {
    return pc_.data(machine::Seg::es, 0, ScreenBytes).first<ScreenBytes>();
}

}  // namespace echocube::platform
