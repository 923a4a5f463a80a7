#include "player/run_show.hpp"

#include <gtest/gtest.h>

#include "machine/bus.hpp"
#include "machine/pc.hpp"
#include "os/stop.hpp"

namespace echocube {
namespace {

// Ends the show from outside at a given refresh, as the window host does when the
// window is closed or a signal arrives, and notes what the shutdown left held.
class StoppingHost final : public machine::Host {
public:
    StoppingHost(int stop_at, int exit_code) : stop_at_(stop_at), exit_code_(exit_code) {}

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override {
        modes += static_cast<char>(mode);
        if (mode == 0x03) {
            blocks_at_text_mode = static_cast<int>(pc.xms()->allocated_blocks());
            a20_at_text_mode = pc.memory().a20_enabled();
        }
    }
    bool retrace_began(machine::Pc&) override { return false; }
    void await_retrace(machine::Pc&) override {
        if (refreshes++ == stop_at_) throw os::ShowStopped(exit_code_);
    }
    void console_write(std::string_view text) override { console += text; }

    std::string modes;
    std::string console;
    int refreshes = 0;
    int blocks_at_text_mode = -1;
    bool a20_at_text_mode = true;

private:
    int stop_at_;
    int exit_code_;
};

TEST(RunShow, AStopFromOutsideRunsTheNormalShutdown) {
    // Inside the title scene, inside the backdrop phases, inside the lit phases.
    const std::pair<int, int> cases[] = {{100, 0}, {1500, 130}, {3000, 143}};
    for (const auto& [stop_at, exit_code] : cases) {
        StoppingHost host(stop_at, exit_code);
        EXPECT_EQ(player::run_show(machine::Profile{}, host), exit_code) << stop_at;
        EXPECT_EQ(host.refreshes, stop_at + 1);
        EXPECT_EQ(host.modes, "\x13\x03") << "mode 13h, then back to text";
        EXPECT_EQ(host.blocks_at_text_mode, 0) << "the arena is released before text mode";
        EXPECT_FALSE(host.a20_at_text_mode);
        EXPECT_TRUE(host.console.empty());
    }
}

TEST(RunShow, AFailedStartUpNeverSetsAMode) {
    StoppingHost host(-1, 0);
    machine::Profile profile;
    profile.cpu = machine::CpuGeneration::i286;
    EXPECT_EQ(player::run_show(profile, host), machine::exit_status(machine::ExitCode::start_up_failed));
    EXPECT_TRUE(host.modes.empty());
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(host.console.rfind("TOLVERA Version 0.3\r\n", 0), 0u);
}

}  // namespace
}  // namespace echocube
