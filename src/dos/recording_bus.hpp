// The bus of ECHOREC.EXE, the recording variant: the real PC, except that the
// display's retrace and the keyboard are a script, as in the native headless run.
//
// Each read of the input status register (3DAh) either reports the retrace that a
// previous read began (bit 3 set), or takes a refresh and begins the next retrace
// (bit 3 clear): a refresh is the 64,000 bytes of the Screen at A000h and then the
// 768 DAC bytes read back through the DAC's read ports (3C7h, 3C9h), appended to OUT
// through DOS. So every wait of the show is one refresh, and the stream is the
// native raw stream byte for byte. The keyboard port (60h) holds what the Esc
// script gives: the press code once refresh N has been taken, the release code
// once refresh M has.
//
// OUT is a file, never a device (CON, NUL, PRN and the like are refused: the
// recording is a file of its own). The refreshes go to a file of a new name that DOS
// makes in OUT's folder; only when the show has run to its end is an existing OUT
// deleted and the new file renamed to OUT, so a run that fails (a start-up check, a
// full disk, Ctrl+C) leaves OUT as it was and nothing beside it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dos/dos_bus.hpp"

namespace echocube::dos {

class RecordingBus final : public DosBus {
public:
    ~RecordingBus() = default;

    // Reads "OUT [N [M]]" from the command line; on a wrong one (M not after N, OUT a
    // device) it prints the usage and ends the program with exit code 2.
    void parse_command_line(std::string_view tail);
    // Creates the file the refreshes go to, in OUT's folder; if it cannot, prints why
    // and ends the program with exit code 3.
    void create_output();
    std::uint8_t in(std::uint16_t port) override;
    // After exit code 0 the recording becomes OUT; after any other it is deleted.
    [[noreturn]] void end_program(std::uint8_t exit_code) override;

protected:
    // Ctrl+C or Ctrl+Break stops the recording as SIGINT stops the native recorder's:
    // the show's shutdown, the recording deleted, exit code 130.
    void on_break() override { stop(130); }

private:
    void take_refresh();
    [[noreturn]] void fail_output(std::string_view reason);

    // Keeps the recording as OUT (an existing OUT deleted first); false, with a
    // message printed and the recording deleted, if it cannot.
    bool keep_recording();

    std::array<char, 128> out_{};  // ASCIIZ
    // OUT's folder, then the name DOS gave the recording (13 bytes at most), ASCIIZ.
    std::array<char, 128 + 3 + 13> recording_{};
    std::uint16_t handle_ = 0;
    bool open_ = false;
    bool esc_down_given_ = false, esc_up_given_ = false;
    std::uint32_t esc_down_ = 0, esc_up_ = 0;
    std::uint32_t refreshes_ = 0;
    bool retrace_unreported_ = false;
    std::uint8_t keyboard_data_ = 0x9C;  // the release of Enter, as left by the shell
    std::array<std::uint8_t, machine::DacBytes> dac_{};
};

}  // namespace echocube::dos
