/*
 * Runs the arena module's start-up and shutdown on a simulated PC and checks what each leaves
 * behind. An ArenaRun builds a host, a machine with the chosen profile and an arena on top, and
 * its call() turns a program exit into a return value. Failure tests alter the profile, the
 * request, the next XMS call or a descriptor byte, then compare exit status, console text and held
 * blocks. Success tests look at the zeroed block, the A20 line and the segment limits.
 */
#include "platform/arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "machine/bus.hpp"
#include "machine/pc.hpp"
#include "test_host.hpp"

namespace echocube {
namespace {

// A machine of the given profile with the arena module loaded; runs arena_call and
// reports how the program ended.
struct ArenaRun {
    explicit ArenaRun(machine::Profile profile = {}) : pc(profile, host), arena(pc) {}

    // Returns the exit code if the program ended, or -1 if arena_call returned.
    int call(std::uint16_t function, std::uint16_t size_kb) {
        // Only ProgramExit is caught here; a ProcessorFault passes through to the test, which
        // AChangedDescriptorByteFaultsTheZeroFill relies on. result is assigned only when
        // arena_call returns, so after an exit it keeps its former value.
        try {
            result = arena.arena_call(function, size_kb);
            return -1;
        } catch (const machine::ProgramExit& exit) {
            return exit.code;
        }
    }

    // The order of these members matters: pc is built from host and arena from pc, and destruction
    // runs the other way round.
    testing::RecordingHost host;
    machine::Pc pc;
    platform::FlatArena arena;
    std::uint32_t result = 0;
};

// Expected ahead of each failure message. A successful start prints nothing, as
// AnEqualFreeBlockIsEnough checks.
const std::string Banner = "TOLVERA Version 0.3\r\n";

struct FailureCase {
    const char* name;
    machine::Profile profile;
    std::string message;
};

// Starts from the default profile, so a case states only what differs. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything.
machine::Profile with(void (*change)(machine::Profile&)) {
    machine::Profile profile;
    change(profile);
    return profile;
}

TEST(Arena, EachStartUpCheckPrintsTheBannerAndItsMessage) {
    const std::string old_cpu =
        "This program requires 80386 or above processor due to use of flat\r\naddress space.\r\n";
    const std::string v86 =
        "Already in Virtual-86 mode!\r\n"
        "Please remove QEMM386, EMM386, NETROOM and similar V86 memory managers.\r\n";
    const std::string no_driver =
        "No XMS 2.0 memory manager found!\r\n"
        "Please install HIMEM.SYS or similar XMS 2.0 compatible memory manager.\r\n";
    // Messages are stored without the banner, which the loop puts in front. The 1662 case is one
    // kB short of the 1663 requested below, the nearest failing value.
    const FailureCase cases[] = {
        {"8086", with([](machine::Profile& p) { p.cpu = machine::CpuGeneration::i8086; }), old_cpu},
        {"286", with([](machine::Profile& p) { p.cpu = machine::CpuGeneration::i286; }), old_cpu},
        // The processor is checked before the mode: a 286 under a manager is still too old.
        {"286 v86", with([](machine::Profile& p) {
             p.cpu = machine::CpuGeneration::i286;
             p.v86 = true;
         }),
         old_cpu},
        {"v86", with([](machine::Profile& p) { p.v86 = true; }), v86},
        {"v86 no xms", with([](machine::Profile& p) {
             // Both conditions hold here and the V86 message is expected, so the mode has to be
             // checked before the driver.
             p.v86 = true;
             p.xms_version.reset();
         }),
         v86},
        {"no xms", with([](machine::Profile& p) { p.xms_version.reset(); }), no_driver},
        {"xms 1.00", with([](machine::Profile& p) { p.xms_version = 0x0100; }), no_driver},
        {"xms 1.99", with([](machine::Profile& p) { p.xms_version = 0x0199; }), no_driver},
        {"1662 free", with([](machine::Profile& p) { p.xms_free_kb = 1662; }),
         "Not enough continuous XMS memory available, 1663 kB of XMS is required.\r\n"},
        {"none free", with([](machine::Profile& p) { p.xms_free_kb = 0; }),
         "Not enough continuous XMS memory available, 1663 kB of XMS is required.\r\n"},
    };
    for (const FailureCase& c : cases) {
        ArenaRun run(c.profile);
        EXPECT_EQ(run.call(0, 1663), machine::exit_status(machine::ExitCode::start_up_failed)) << c.name;
        EXPECT_EQ(run.host.console, Banner + c.message) << c.name;
        EXPECT_TRUE(run.host.modes.empty()) << c.name;
        // Some profiles have no XMS driver, so the pointer is tested before its block count is
        // read.
        if (auto* xms = run.pc.xms()) {
            EXPECT_EQ(xms->allocated_blocks(), 0u) << c.name;
        }
    }
}

TEST(Arena, TheDigitFieldHasFourDigitsWithLeadingZeros) {
    const std::pair<std::uint16_t, const char*> cases[] = {{640, "0640"}, {7, "0007"}, {9999, "9999"}, {1663, "1663"}};
    for (const auto& [request, digits] : cases) {
        machine::Profile profile;
        // One kB less than the request forces the message that carries the digits: a request of 7
        // meets 6 free and must print 0007.
        profile.xms_free_kb = request - 1u;
        ArenaRun run(profile);
        EXPECT_EQ(run.call(0, request), machine::exit_status(machine::ExitCode::start_up_failed));
        EXPECT_EQ(run.host.console,
                  Banner + "Not enough continuous XMS memory available, " + digits + " kB of XMS is required.\r\n");
    }
}

TEST(Arena, AnEqualFreeBlockIsEnough) {
    machine::Profile profile;
    // The other side of the 1662 case: free memory equal to the request must pass, so the
    // comparison may not demand a spare kB.
    profile.xms_free_kb = 1663;
    ArenaRun run(profile);
    EXPECT_EQ(run.call(0, 1663), -1);
    EXPECT_EQ(run.result, machine::ExtendedMemoryAddress);
    EXPECT_TRUE(run.host.console.empty());
}

TEST(Arena, RequestsOutsideTheFieldAreRefused) {
    // 0 and 10000 lie just outside the accepted range, and 65535 is the largest value the
    // parameter can hold.
    for (std::uint16_t request : {std::uint16_t{0}, std::uint16_t{10000}, std::uint16_t{65535}}) {
        ArenaRun run;
        EXPECT_EQ(run.call(0, request), machine::exit_status(machine::ExitCode::start_up_failed)) << request;
        EXPECT_EQ(run.host.console, Banner + "The arena request must be 1 to 9999 kB.\r\n");
        EXPECT_EQ(run.pc.xms()->allocated_blocks(), 0u);
    }
}

TEST(Arena, OnlyBitZeroOfTheFunctionCounts) {
    // In binary 2 is 10 and 3 is 11, so the higher bit is set in both and only bit 0 tells them
    // apart. Both calls need the same ArenaRun, because the second releases what the first locked.
    ArenaRun run;
    EXPECT_EQ(run.call(2, 100), -1);  // 2 runs arena_init
    EXPECT_EQ(run.pc.xms()->locked_blocks(), 1u);
    EXPECT_TRUE(run.pc.memory().a20_enabled());
    EXPECT_EQ(run.call(3, 100), -1);  // 3 runs arena_shutdown
    EXPECT_EQ(run.pc.xms()->allocated_blocks(), 0u);
    EXPECT_FALSE(run.pc.memory().a20_enabled());
    EXPECT_FALSE(run.arena.held());
}

TEST(Arena, TheWholeBlockIsZeroedAndNothingPastIt) {
    ArenaRun run;
    // On a PC with A20 off, addresses with bit 20 set fold down by 1 MB, so the line is switched
    // on before extended memory is filled.
    run.pc.memory().set_a20(true);
    // The range is 16 bytes longer than the arena. Filling it with a non-zero value shows that the
    // zeros come from arena_call, and index 1663 * 1024 is the first byte that must keep 0x5A.
    auto extended = run.pc.memory().range(machine::ExtendedMemoryAddress, 1663 * 1024 + 16);
    std::fill(extended.begin(), extended.end(), std::uint8_t{0x5A});
    ASSERT_EQ(run.call(0, 1663), -1);
    const auto block = run.arena.bytes(0, 1663 * 1024);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(extended[1663 * 1024], 0x5A);
}

TEST(Arena, ArenaAddressesFaultUntilFlatModeAndWorkAfter) {
    ArenaRun run;
    EXPECT_THROW(run.pc.data(machine::Seg::fs, machine::ExtendedMemoryAddress, 1), machine::ProcessorFault);
    ASSERT_EQ(run.call(0, 1663), -1);
    // FS must keep its 4 GB limit after the return to real mode, while CS is back at 64 kB. The
    // protected_mode check below confirms that the switch back has happened.
    EXPECT_EQ(run.pc.cpu().segment(machine::Seg::fs).limit, 0xFFFFFFFFu);
    EXPECT_EQ(run.pc.cpu().segment(machine::Seg::cs).limit, 0xFFFFu);
    // The last byte of the block, so the full requested size is reachable.
    EXPECT_EQ(run.arena.bytes(1663 * 1024 - 1, 1).size(), 1u);
    EXPECT_TRUE(run.pc.cpu().interrupts_enabled());
    EXPECT_FALSE(run.pc.cpu().protected_mode());
    // The real-mode bases are back: DS is the module's segment again.
    EXPECT_EQ(run.pc.cpu().segment(machine::Seg::ds).base, run.arena.module_segment() * 16u);
}

TEST(Arena, AChangedDescriptorByteFaultsTheZeroFill) {
    ArenaRun run;
    const std::uint32_t table = run.arena.module_segment() * 16u + platform::FlatArena::descriptor_table_offset();
    // Descriptors are 8 bytes long, so + 8 skips the null entry and + 6 reaches the byte with the
    // flags and the top four limit bits. 0x4F leaves the granularity bit clear, so the limit
    // 0xFFFFF counts bytes instead of 4 kB pages. FS then ends at 1 MB, below the arena, and the
    // fill faults. The byte must be changed before the call that loads the table.
    run.pc.memory().range(table + 8 + 6, 1)[0] = 0x4F;
    EXPECT_THROW(run.call(0, 1663), machine::ProcessorFault);
    EXPECT_EQ(run.pc.cpu().segment(machine::Seg::fs).limit, 0xFFFFFu);
}

TEST(Arena, FailedAllocationOrLockLeavesNothingHeld) {
    for (bool fail_lock : {false, true}) {
        ArenaRun run;
        // The failure is armed before the call and hits the next lock or allocation. In the lock
        // case the allocation has already succeeded, so a count of 0 afterwards shows that the
        // block was given back.
        if (fail_lock) run.pc.xms()->fail_next_lock(machine::XmsResult::lock_overflow);
        else run.pc.xms()->fail_next_allocate(machine::XmsResult::out_of_handles);
        EXPECT_EQ(run.call(0, 1663), machine::exit_status(machine::ExitCode::start_up_failed));
        EXPECT_EQ(run.host.console, Banner + (fail_lock ? "The XMS memory block could not be locked.\r\n"
                                                        : "The XMS memory block could not be allocated.\r\n"));
        EXPECT_EQ(run.pc.xms()->allocated_blocks(), 0u);
        EXPECT_FALSE(run.pc.memory().a20_enabled());
        EXPECT_FALSE(run.arena.held());
    }
}

}  // namespace
}  // namespace echocube
