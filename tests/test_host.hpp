// A host for machine-level tests: records what the program printed and each
// refresh taken, and lets a test say when a retrace began while the program was
// busy (as the real-time clock does when a deadline passes).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "machine/host.hpp"
#include "machine/pc.hpp"

namespace echocube::testing {

class RecordingHost final : public machine::Host {
public:
    void video_mode_changed(machine::Pc&, std::uint8_t mode) override { modes += static_cast<char>(mode); }
    bool retrace_began(machine::Pc&) override {
        if (busy_retraces == 0) return false;
        --busy_retraces;
        ++refreshes;
        return true;
    }
    void await_retrace(machine::Pc&) override {
        ++refreshes;
        ++awaited;
    }
    void console_write(std::string_view text) override { console += text; }

    std::string console;
    std::string modes;  // one char per mode set, e.g. "\x13\x03"
    int refreshes = 0;
    int awaited = 0;
    // Retraces that begin while the program is busy, reported by the next reads.
    int busy_retraces = 0;
};

}  // namespace echocube::testing
