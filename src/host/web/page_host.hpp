// The page's host: plays the show on the web page's canvas in real time.
//
// Time: retraces begin at absolute deadlines on the VGA's clock, 70.086 a second
// from the moment mode 13h is set (host/retrace_clock.hpp), whatever the display's own
// rate. The page runs in turns, one per animation frame of the browser: in each turn
// the show runs through every retrace whose deadline has passed by the turn's start,
// then its retrace wait yields to the browser (ASYNCIFY) and the latest refresh is
// drawn. The show itself never sees the turns: each of its waits is one refresh, as
// on the virtual clock, so the page shows the very refreshes of the native build,
// only paced by the wall clock.
// If the browser held the page back (a hidden tab, a busy machine) by more than a
// tenth of a second, the clock starts again from that moment rather than racing
// through the refreshes missed: the show is late, never hurried. P pauses the clock
// the same way.
// Keys: the page queues set-1 codes; one reaches the keyboard port at each retrace,
// after that refresh is taken.
// Picture: each refresh taken keeps the Screen and the DAC's ready colours; at the
// end of a turn the latest is turned into RGBA and handed to the page, which scales
// it to 4:3 and fills the rest of the window with DAC entry 0.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/retrace_clock.hpp"
#include "machine/bus.hpp"
#include "machine/host.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"

namespace echocube::host {

class PageHost final : public machine::Host {
public:
    PageHost();

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void console_write(std::string_view text) override;

private:
    void take_refresh(machine::Pc& pc);
    void present();
    void begin_turn();

    RetraceSchedule schedule_;
    // When the current turn began, on the page's clock.
    std::int64_t turn_ns_ = 0;
    bool paused_ = false;
    std::uint64_t refreshes_ = 0;
    // The latest refresh taken, and whether the page has shown it yet.
    machine::KeptRefresh latest_;
    bool fresh_ = false;
    // The picture handed to the page: RGBA bytes, 320x200.
    std::array<std::uint32_t, machine::ScreenBytes> rgba_{};
};

}  // namespace echocube::host
