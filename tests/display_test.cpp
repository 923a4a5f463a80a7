/*
 * Drives a Display on an emulated PC and checks its effects from both ends: the refreshes and
 * retraces the host counts, and the key, port, DAC and screen state of the Pc. Each test builds
 * host, Pc and Display in that order, because each is constructed from the one before. Calls on
 * the Display pass through the Pc to the host, whose counters then show how many retraces a wait
 * took.
 */
#include "platform/display.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "host/headless_host.hpp"
#include "machine/pc.hpp"
#include "test_host.hpp"

namespace echocube {
namespace {

TEST(Display, EachWaitIsOneRefreshInVirtualTime) {
    host::HeadlessHost host;
    machine::Pc pc(machine::Profile{}, host);
    platform::Display display(pc);
    display.wait_retrace();
    EXPECT_EQ(host.refresh_count(), 1u);
    display.wait_next_retrace();
    EXPECT_EQ(host.refresh_count(), 2u);
    display.wait_retrace();
    display.wait_retrace();
    EXPECT_EQ(host.refresh_count(), 4u);
    for (int i = 0; i < 5; ++i) display.wait_next_retrace();
    EXPECT_EQ(host.refresh_count(), 9u);
}

TEST(Display, ARetraceThatBeganWhileBusyEndsWaitRetraceAtOnce) {
    testing::RecordingHost host;
    machine::Pc pc(machine::Profile{}, host);
    platform::Display display(pc);
    host.busy_retraces = 1;
    display.wait_retrace();
    EXPECT_EQ(host.awaited, 0);
    EXPECT_EQ(host.refreshes, 1);
    // wait_next_retrace always waits for a retrace that begins after the call.
    host.busy_retraces = 1;
    display.wait_next_retrace();
    EXPECT_EQ(host.awaited, 1);
    // One refresh from the first wait, then two here: the busy retrace that had already begun, and
    // the awaited one.
    EXPECT_EQ(host.refreshes, 3);
    // Without a busy retrace, wait_retrace waits for the next one.
    display.wait_retrace();
    EXPECT_EQ(host.awaited, 2);
}

TEST(Display, EscPressedOnlyWhileItsPressIsTheLastKeyEvent) {
    host::HeadlessHost host(nullptr, player::KeyScript{2, 4});
    machine::Pc pc(machine::Profile{}, host);
    platform::Display display(pc);
    std::vector<bool> seen;
    for (int refresh = 0; refresh < 6; ++refresh) {
        display.wait_retrace();
        seen.push_back(display.esc_pressed());
    }
    // The press at 2 first shows after the third wait (index 2), and the release at 4 after the
    // fifth (index 4).
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true, true, false, false}));
    pc.key_event(0x1C);  // another key after Esc's press: no longer Esc
    pc.key_event(machine::ScanEscPressed);
    EXPECT_TRUE(display.esc_pressed());
    // No Esc release is sent, so this key alone must end the pressed state.
    pc.key_event(0x1C);
    EXPECT_FALSE(display.esc_pressed());
}

TEST(Display, WriteDacUsesThePortProtocol) {
    testing::RecordingHost host;
    machine::Pc pc(machine::Profile{}, host);
    platform::Display display(pc);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    pc.set_port_write_observer([&](std::uint16_t port, std::uint8_t value) { writes.emplace_back(port, value); });
    const std::uint8_t values[] = {10, 20, 30, 40, 50, 60};
    display.write_dac(7, values);
    // One index write, then three levels for each of two entries: 1 + 6 = 7.
    ASSERT_EQ(writes.size(), 7u);
    EXPECT_EQ(writes[0], (std::pair<std::uint16_t, std::uint8_t>{0x3C8, 7}));
    for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i].first, 0x3C9);
    EXPECT_EQ(pc.dac().entry(7), (std::array<std::uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(pc.dac().entry(8), (std::array<std::uint8_t, 3>{40, 50, 60}));
}

TEST(Display, ModeThirteenClearsTheScreen) {
    testing::RecordingHost host;
    machine::Pc pc(machine::Profile{}, host);
    platform::Display display(pc);
    // Dirties one pixel so that the clearing can be seen.
    display.screen()[123] = 9;
    display.set_video_mode(0x13);
    for (std::uint8_t b : display.screen()) ASSERT_EQ(b, 0);
    EXPECT_EQ(pc.dac().colour(0), 0xFF000000u);
}

}  // namespace
}  // namespace echocube
