// What the simulated PC needs from the computer it runs on: a clock that decides
// when each vertical retrace begins, a display that takes each refresh, and a text
// console. The host takes a refresh at the moment a retrace begins (the Screen and
// the DAC as they stand), and delivers key events to the keyboard port then.
#pragma once

#include <cstdint>
#include <string_view>

namespace echocube::machine {

class Pc;

class Host {
public:
    virtual ~Host() = default;

    // The video BIOS has set `mode` (13h: 320x200x256; 03h: text).
    virtual void video_mode_changed(Pc& pc, std::uint8_t mode) = 0;

    // True if a retrace has begun since the last one the host announced, while the
    // program was busy; the host has then taken that refresh. Never waits.
    virtual bool retrace_began(Pc& pc) = 0;

    // Waits until the next retrace begins and takes that refresh.
    virtual void await_retrace(Pc& pc) = 0;

    // Text the program printed through DOS, exactly as printed (CR LF line ends).
    virtual void console_write(std::string_view text) = 0;
};

}  // namespace echocube::machine
