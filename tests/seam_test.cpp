// The machine seam from the core's side: the platform layer runs on any Bus, not
// only the simulated PC, and a machine that breaks the seam's contract cannot make
// the core run on past the end of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <utility>
#include <vector>

#include "machine/bus.hpp"
#include "platform/display.hpp"
#include "platform/platform.hpp"

namespace echocube {
namespace {

// A second machine: memory for the Screen and the program's module, a log of port
// writes, a retrace that is always under way and an end_program that returns,
// which no real machine may do.
class LogBus final : public machine::Bus {
public:
    std::uint8_t in(std::uint16_t port) override { return port == machine::PortInputStatus1 ? 0x08 : 0x00; }
    void out(std::uint16_t port, std::uint8_t value) override { writes.emplace_back(port, value); }
    std::span<std::uint8_t> data(machine::Seg seg, std::uint32_t offset, std::uint32_t length) override {
        const std::span<std::uint8_t> bytes =
            seg == machine::Seg::es ? std::span<std::uint8_t>(screen) : std::span<std::uint8_t>(module);
        return bytes.subspan(offset, length);
    }
    void int10(machine::Registers& regs) override { modes.push_back(regs.al()); }
    void int21(machine::Registers&) override {}
    void int2f(machine::Registers&) override {}
    void far_call(std::uint16_t, std::uint16_t, machine::Registers&) override {}
    std::uint16_t read_flags() override { return 0x7002; }
    void write_flags(std::uint16_t) override {}
    std::uint32_t read_cr0() override { return 0; }
    void write_cr0(std::uint32_t) override {}
    void load_gdtr(std::uint32_t) override {}
    std::uint16_t segment(machine::Seg seg) override { return segments[static_cast<std::size_t>(seg)]; }
    void load_segment(machine::Seg seg, std::uint16_t selector) override {
        segments[static_cast<std::size_t>(seg)] = selector;
    }
    void cli() override {}
    void sti() override {}
    std::uint16_t load_module(std::span<const std::uint8_t> image) override {
        module.assign(image.begin(), image.end());
        return 0x1000;
    }
    void end_program(std::uint8_t exit_code) override { ended_with = exit_code; }

    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::vector<std::uint8_t> modes;
    std::array<std::uint8_t, machine::ScreenBytes> screen{};
    std::vector<std::uint8_t> module;
    std::array<std::uint16_t, 6> segments{};
    int ended_with = -1;
};

TEST(Seam, ThePlatformLayerRunsOnAnotherMachine) {
    LogBus bus;
    platform::Platform platform(bus);
    EXPECT_EQ(bus.segment(machine::Seg::es), machine::ScreenSegment);
    EXPECT_EQ(bus.segment(machine::Seg::ds), 0x1000);
    EXPECT_FALSE(bus.module.empty());

    platform.display.set_video_mode(platform::GraphicsMode);
    const std::array<std::uint8_t, 3> colour{8, 15, 13};
    platform.display.write_dac(5, colour);
    platform.display.wait_retrace();
    platform.display.screen()[machine::ScreenBytes - 1] = 7;

    EXPECT_EQ(bus.modes, (std::vector<std::uint8_t>{platform::GraphicsMode}));
    EXPECT_EQ(platform.display.video_mode(), platform::GraphicsMode);
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expected{{machine::PortDacWriteIndex, 5},
                                                                       {machine::PortDacData, 8},
                                                                       {machine::PortDacData, 15},
                                                                       {machine::PortDacData, 13}};
    EXPECT_EQ(bus.writes, expected);
    EXPECT_EQ(bus.screen[machine::ScreenBytes - 1], 7);
}

// The block writes through which frames reach the Screen: each row at its own
// Screen row, from its own place in the source; a fill sets every byte.
TEST(Seam, BlockWritesPutEachRowWhereTheScreenHasIt) {
    LogBus bus;
    platform::Platform platform(bus);
    std::array<std::uint8_t, 40> source{};
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(100 + i);
    constexpr std::uint32_t Offset = 3 * machine::ScreenWidth + 10, SourceStride = 9, RowBytes = 5, Rows = 4;
    platform.display.write_screen(Offset, source.data(), SourceStride, RowBytes, Rows);
    std::array<std::uint8_t, machine::ScreenBytes> expected{};
    for (std::uint32_t r = 0; r < Rows; ++r) {
        for (std::uint32_t c = 0; c < RowBytes; ++c) {
            expected[Offset + r * machine::ScreenWidth + c] = source[r * SourceStride + c];
        }
    }
    EXPECT_EQ(bus.screen, expected);

    platform.display.write_screen(machine::ScreenBytes - 2, std::span<const std::uint8_t>(source).first(2));
    expected[machine::ScreenBytes - 2] = 100;
    expected[machine::ScreenBytes - 1] = 101;
    EXPECT_EQ(bus.screen, expected);

    platform.display.fill_screen(0x5A);
    EXPECT_TRUE(std::all_of(bus.screen.begin(), bus.screen.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

TEST(SeamDeathTest, AMachineWhoseEndProgramReturnsStopsAtATrap) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            LogBus bus;
            platform::Platform platform(bus);
            platform.end_program(machine::ExitCode::done);
        },
        ::testing::KilledBySignal(SIGILL), "");
}

}  // namespace
}  // namespace echocube
