// The show's view of the display and the keyboard: the Screen in mode 13h, video
// mode changes, palette uploads through the DAC's port protocol, the two retrace
// waits (poll loops on the input status register) and the Esc poll.
#pragma once

#include <cstdint>
#include <span>

#include "machine/bus.hpp"

namespace echocube::platform {

using machine::Screen;
using machine::ScreenBytes;
using machine::ScreenHeight;
using machine::ScreenView;
using machine::ScreenWidth;

// The two video modes the show uses.
using machine::GraphicsMode;
using machine::TextMode;

class Display {
public:
    explicit Display(machine::Bus& bus);

    // Video BIOS mode set: 13h clears the Screen and loads the standard palette;
    // 03h returns to text.
    void set_video_mode(std::uint8_t mode);
    // The mode last set, or text mode (03h), in which DOS starts the program.
    std::uint8_t video_mode() const { return video_mode_; }

    // The DAC write protocol: the first entry's number to the index port, then red,
    // green and blue of each entry to the data port; the DAC advances by itself.
    void write_dac(std::uint8_t first_entry, std::span<const std::uint8_t> values);
    void dac_write_index(std::uint8_t entry);
    void dac_write_value(std::uint8_t value);

    // Until bit 3 of the input status register reads 1.
    void wait_retrace();
    // While bit 3 reads 1, then until it reads 1.
    void wait_next_retrace();
    // One read of the keyboard data port: true if it holds Esc's press code.
    bool esc_pressed();

    // The Screen, 200 rows of 320 bytes, reached through ES = A000h (checked once).
    Screen screen();

    // How frames reach the Screen: `rows` rows of `row_bytes` from `from` (rows
    // `from_stride` apart) to the Screen from `offset` on, each next row `stride` bytes
    // further (one Screen row unless said); the same for one contiguous block; every
    // byte set to `value`. They go through the machine's block writes, so that a
    // machine with slow video memory may write only the bytes that change.
    void write_screen(std::uint32_t offset, const std::uint8_t* from, std::uint32_t from_stride,
                      std::uint32_t row_bytes, std::uint32_t rows, std::uint32_t stride = ScreenWidth);
    void write_screen(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    void fill_screen(std::uint8_t value);

private:
    machine::Bus& bus_;
    std::uint8_t video_mode_ = TextMode;
};

}  // namespace echocube::platform
