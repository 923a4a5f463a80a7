// The pace report of ECHOCUBE /PACE: how many of the display's refreshes the show
// kept, stage by stage, on the PC it runs on.
//
// The log watches two things the show does through the bus: its reads of the input
// status register (3DAh), and its accesses to the Screen (ES: its block writes and
// fills, and pointers to it). The first Screen access after a status read is a
// present: the frame just built is copied to the Screen right after its retrace wait
// (the mosaic's other 43 bands follow it). The time of each present is read from the
// interval timer, and the refreshes between two presents, rounded, less the one
// wait between them, are the refreshes lost. The Screen accesses between a present
// and the next status read that are not part of it mark the stages: the still logo
// drawn on the title picture (a pointer), the backdrop cut around the cube window
// (a block write from the Screen's first byte), the Screen cleared for the lit phases
// (a fill); within the window stages the frames are counted (phase 1 is the
// backdrop's first 320, phases 6 and 7 the lit phases' first 1,152).
//
// Video memory: the bytes the Screen's shadow let through to video memory from one
// present to the next are that frame's. On a real 386 every one of them waits for the
// bus: a 16-bit ISA card moves 2 to 8 MB a second. So for each frame the log also adds
// the time its bytes take at 4 and at 8 MB/s to its work: at an emulator's fixed
// speed of 10,000 instructions a millisecond (a 386DX-33), that sum is the frame's
// time on such a PC with such a card, which has to fit one refresh (14.27 ms).
//
// The first title frame comes 326 waits after the still picture (the fade between
// them), so its refreshes beyond 326 are the ones it lost; it has no work time.
//
// Work is the time from a present to the next status read: building the next frame,
// the present's copy included. At a fixed speed of N instructions a millisecond (an
// emulator's fixed cycles), work in milliseconds times N is the frame's instructions.
//
// Timing: channel 0 of the interval timer is set to mode 2 (it counts 65,536 down to
// 1 once per BIOS tick, instead of mode 3's twice by twos), so its count and the
// BIOS tick count make one clock of 1,193,182 Hz. The tick rate stays 18.2 Hz; mode 3
// is put back when the program ends. Each reading costs a few port accesses and is
// made twice a frame.
#pragma once

#include <array>
#include <cstdint>

namespace echocube::dos {

class PaceLog {
public:
    // Sets the timer to mode 2 and arranges for mode 3 to be put back at exit.
    void start();
    // Every read of the input status register, with the value read.
    void status_read(std::uint8_t status);
    // Every access to the Screen, with where it begins and the bytes written to video
    // memory before it, in all.
    enum class Access : std::uint8_t { write, fill, pointer };
    void screen_access(Access access, std::uint32_t offset, std::uint32_t video_bytes);
    // The table, on standard output.
    void report() const;

private:
    enum Stage : std::uint8_t { title, phase_1, phases_2_to_5, phases_6_and_7, phase_8, stage_count };
    struct StageFigures {
        std::uint32_t frames = 0;
        std::uint32_t lost = 0;
        std::uint32_t late = 0;                    // the retrace had begun before the wait's first read
        std::uint32_t work_sum = 0, work_max = 0;  // timer counts
        std::uint32_t bytes_max = 0;
        std::uint64_t bytes_sum = 0;
        // The work with the frame's bytes at 4 and at 8 MB/s, in timer counts.
        std::uint32_t bus4_sum = 0, bus4_max = 0, bus8_sum = 0, bus8_max = 0;
    };

    Stage stage() const;

    // Screen accesses that were not presents: 1 after the still logo, 2 after the
    // backdrop's cut, 3 after the lit phases' clear.
    std::uint8_t marks_ = 0;
    std::uint32_t presents_in_mark_ = 0;
    bool status_read_since_screen_ = false;
    bool mark_made_ = false;  // since the last status read
    std::uint32_t bytes_at_present_ = 0;
    bool first_read_pending_ = false;
    bool have_present_ = false;
    bool previous_was_still_ = false;
    std::uint32_t last_present_ = 0;
    std::uint32_t pending_work_ = 0;
    bool pending_late_ = false;
    std::uint32_t still_refreshes_ = 0;
    std::array<StageFigures, stage_count> stages_{};
};

}  // namespace echocube::dos
