/*
 * Turns requests for the display and the Esc key into a video BIOS call, port reads and writes,
 * and block operations on the machine seam. The constructor points ES at the Screen, and screen(),
 * write_screen() and fill_screen() all address it through ES, so that register must keep its value
 * for as long as a Display is used. The only state kept here is the mode last set.
 */
#include "platform/display.hpp"

namespace echocube::platform {

Display::Display(machine::Bus& bus) : bus_(bus) {
    // ES addresses video memory for the rest of the run.
    bus_.load_segment(machine::Seg::es, machine::ScreenSegment);
}

void Display::set_video_mode(std::uint8_t mode) {
    machine::Registers regs;
    regs.ax = mode;  // AH = 00h: set video mode
    bus_.int10(regs);
    video_mode_ = mode;
}

void Display::write_dac(std::uint8_t first_entry, std::span<const std::uint8_t> values) {
    dac_write_index(first_entry);
    for (std::uint8_t value : values) dac_write_value(value);
}

void Display::dac_write_index(std::uint8_t entry) { bus_.out(machine::PortDacWriteIndex, entry); }

void Display::dac_write_value(std::uint8_t value) { bus_.out(machine::PortDacData, value); }

void Display::wait_retrace() {
    while ((bus_.in(machine::PortInputStatus1)&machine::StatusRetrace) == 0) {
    }
}

// The first loop lets a retrace already under way run out, so a call made during one waits for the
// next. wait_retrace() would return at once there.
void Display::wait_next_retrace() {
    while ((bus_.in(machine::PortInputStatus1)&machine::StatusRetrace) != 0) {
    }
    while ((bus_.in(machine::PortInputStatus1)&machine::StatusRetrace) == 0) {
    }
}

bool Display::esc_pressed() { return bus_.in(machine::PortKeyboardData) == machine::ScanEscPressed; }

Screen Display::screen() { return bus_.data(machine::Seg::es, 0, ScreenBytes).first<ScreenBytes>(); }

void Display::write_screen(std::uint32_t offset, const std::uint8_t* from, std::uint32_t from_stride,
                           std::uint32_t row_bytes, std::uint32_t rows, std::uint32_t stride) {
    bus_.write(machine::Seg::es, offset, stride, from, from_stride, row_bytes, rows);
}

void Display::write_screen(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // With a single row neither stride is ever stepped by; the block's size merely fills both
    // places.
    bus_.write(machine::Seg::es, offset, size, bytes.data(), size, size, 1);
}

void Display::fill_screen(std::uint8_t value) { bus_.fill(machine::Seg::es, 0, value, ScreenBytes); }

}  // namespace echocube::platform
