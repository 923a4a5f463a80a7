/*
 * Tests the parts of a modelled PC one by one and then the machine put together from them.
 * Processor, palette and extended-memory driver are driven through registers and data writes as a
 * program would drive them, and processor and driver share a Memory object that the tests also
 * read and write directly. The later tests build a whole Pc on a recording host, go in through its
 * interrupts, far calls and ports, and check both the machine's state and what reached the host.
 * The last one saves the machine, changes it and restores it, which needs every part to keep its
 * state in PcState.
 */
#include <gtest/gtest.h>

#include <vector>

#include "machine/pc.hpp"
#include "test_host.hpp"

namespace echocube {
namespace {

using machine::CpuGeneration;
using machine::Seg;

// One probe of the flags register: the value a program writes and the value it must read back on
// that processor.
struct FlagsCase {
    CpuGeneration generation;
    std::uint16_t written;
    std::uint16_t read;
};

TEST(Cpu, FlagsAnswerTheGenerationTest) {
    // The top four bits tell the generations apart: the 8086 reads them as 1, the 286 as 0, and
    // the 386 keeps bits 12 to 14. Bit 1 reads as 1 throughout. Writing FFFFh on the 386 gives
    // 7FD7h because bits 15, 5 and 3 stay 0.
    const FlagsCase cases[] = {
        {CpuGeneration::i8086, 0x0000, 0xF002}, {CpuGeneration::i8086, 0x7000, 0xF002},
        {CpuGeneration::i286, 0x0000, 0x0002},  {CpuGeneration::i286, 0x7000, 0x0002},
        {CpuGeneration::i386, 0x0000, 0x0002},  {CpuGeneration::i386, 0x7000, 0x7002},
        {CpuGeneration::i386, 0xFFFF, 0x7FD7},
    };
    for (const FlagsCase& c : cases) {
        machine::Memory memory(0);
        machine::Cpu cpu(c.generation, false, memory);
        cpu.write_flags(c.written);
        EXPECT_EQ(cpu.read_flags(), c.read)
            << "generation " << static_cast<int>(c.generation) << " wrote " << std::hex << c.written;
    }
}

TEST(Cpu, ControlRegisterZero) {
    machine::Memory memory(0);
    machine::Cpu v86(CpuGeneration::i386, true, memory);
    // Bit 0 is the protection bit. Virtual-8086 mode runs under protected mode, so a program there
    // sees it set although its segments behave as in real mode.
    EXPECT_EQ(v86.read_cr0() & 1, 1u);
    machine::Cpu real(CpuGeneration::i386, false, memory);
    EXPECT_EQ(real.read_cr0() & 1, 0u);
    machine::Cpu old(CpuGeneration::i286, false, memory);
    // CR0 came with the 386, so reading it on a 286 is a fault and not a value.
    EXPECT_THROW(old.read_cr0(), machine::ProcessorFault);
}

// A descriptor table at linear 1000h: null, then one data descriptor.
struct DescriptorFixture : ::testing::Test {
    void SetUp() override {
        // Bytes 8 to 15 are the data descriptor: limit FFFFFh, base 0, access byte 93h, and CFh
        // with the granularity bit. The six bytes from offset 16 are the operand for load_gdtr:
        // limit 16, base 1000h.
        const std::uint8_t table[] = {0, 0, 0,    0,    0, 0,  0, 0,    0xFF, 0xFF, 0,
                                      0, 0, 0x93, 0xCF, 0, 16, 0, 0x00, 0x10, 0x00, 0x00};
        auto bytes = memory.range(0x1000, sizeof table);
        std::copy(std::begin(table), std::end(table), bytes.begin());
    }
    // The order matters. The table must be known before the protection bit is set, and fs must be
    // loaded while it is set, because only then is 8 a selector. The last load, back in real mode,
    // sets the base to 0 but leaves the limit from the descriptor in force.
    void enter_and_leave_protected_mode() {
        cpu.load_gdtr(0x1010);
        cpu.write_cr0(cpu.read_cr0() | 1);
        cpu.load_segment(Seg::fs, 8);
        cpu.write_cr0(cpu.read_cr0() & ~1u);
        cpu.load_segment(Seg::fs, 0);
    }
    machine::Memory memory{2048};
    machine::Cpu cpu{CpuGeneration::i386, false, memory};
};

TEST_F(DescriptorFixture, RealModeLimitIs64KbUntilFlatMode) {
    // The limit is the last valid offset, so one byte at FFFFh fits and two bytes reach 10000h and
    // fault.
    EXPECT_EQ(cpu.linear(Seg::fs, 0xFFFF, 1), 0xFFFFu);
    EXPECT_THROW(cpu.linear(Seg::fs, 0xFFFF, 2), machine::ProcessorFault);
    enter_and_leave_protected_mode();
    // With the granularity bit the limit counts 4 KB pages: FFFFFh shifted left by 12, with the
    // low bits filled, is FFFFFFFFh.
    EXPECT_EQ(cpu.segment(Seg::fs).limit, 0xFFFFFFFFu);
    EXPECT_EQ(cpu.linear(Seg::fs, 0x110000, 64), 0x110000u);
}

TEST_F(DescriptorFixture, LimitIsDecodedFromTheTableBytes) {
    memory.range(0x1000 + 14, 1)[0] = 0x4F;  // granularity cleared: limit FFFFFh bytes
    enter_and_leave_protected_mode();
    // Without the granularity bit the same 20 bits count bytes, so the limit is 1 MB less 1. An
    // offset of 110000h, allowed with the unchanged descriptor, now faults.
    EXPECT_EQ(cpu.segment(Seg::fs).limit, 0xFFFFFu);
    EXPECT_EQ(cpu.linear(Seg::fs, 0xFFFFF, 1), 0xFFFFFu);
    EXPECT_THROW(cpu.linear(Seg::fs, 0xFFFFF, 2), machine::ProcessorFault);
    EXPECT_THROW(cpu.linear(Seg::fs, 0x110000, 1), machine::ProcessorFault);
}

TEST_F(DescriptorFixture, BadSelectorsFault) {
    cpu.load_gdtr(0x1010);
    // Protected mode stays on here, so each load below looks up its descriptor. Selector 10h needs
    // bytes 16 to 23 of the table, but the limit ends at 16. Selector 8 fits, so its fault comes
    // from the cleared present bit.
    cpu.write_cr0(1);
    EXPECT_THROW(cpu.load_segment(Seg::ds, 0x10), machine::ProcessorFault);  // past the table's limit
    memory.range(0x1000 + 13, 1)[0] = 0x13;                                  // not present
    EXPECT_THROW(cpu.load_segment(Seg::ds, 8), machine::ProcessorFault);
}

TEST(Dac, WriteProtocolAdvancesAfterBlueAndWraps) {
    machine::Dac dac;
    dac.write_index(254);
    // Nine values make three entries of red, green and blue. Starting at 254 they fill 254, 255
    // and 0, and the index ends at 1.
    const std::uint8_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    for (std::uint8_t v : values) dac.write_data(v);
    EXPECT_EQ(dac.entry(254), (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(dac.entry(255), (std::array<std::uint8_t, 3>{4, 5, 6}));
    EXPECT_EQ(dac.entry(0), (std::array<std::uint8_t, 3>{7, 8, 63}));  // 6 bits kept
    EXPECT_EQ(dac.index(), 1);
    // The colour is packed as alpha, red, green, blue with 8 bits each. Levels 7, 8 and 63 expand
    // to 28, 32 and 255, which are 1Ch, 20h and FFh.
    EXPECT_EQ(dac.colour(0), 0xFF1C20FFu);
    // A new index restarts at red.
    dac.write_data(9);
    dac.write_index(5);
    dac.write_data(10);
    dac.write_data(11);
    dac.write_data(12);
    EXPECT_EQ(dac.entry(5), (std::array<std::uint8_t, 3>{10, 11, 12}));
}

TEST(Dac, SixBitLevelsExpandToFullRange) {
    for (int level = 0; level < 64; ++level) {
        // Adding 31, half of 63, rounds to the nearest level. For 32 it gives (8160 + 31) / 63 =
        // 130.
        const int expected = (level * 255 + 31) / 63;
        EXPECT_EQ(machine::expand_6_to_8(static_cast<std::uint8_t>(level)), expected);
    }
    EXPECT_EQ(machine::expand_6_to_8(0), 0);
    EXPECT_EQ(machine::expand_6_to_8(63), 255);
    EXPECT_EQ(machine::expand_6_to_8(32), 130);
}

TEST(Xms, AllocateLockUnlockFreeAtTheRegisterLevel) {
    machine::Memory memory(4096);
    machine::XmsDriver xms(0x0300, 4096, memory);
    machine::Registers regs;
    // The high byte of ax selects the function: 08h asks for free memory, 09h allocates dx KB, 0Ah
    // frees, 0Ch locks and 0Dh unlocks. Apart from the query, ax comes back as 1 for success and 0
    // for failure.
    regs.ax = 0x0800;
    xms.call(regs);
    EXPECT_EQ(regs.ax, 4096);
    regs.ax = 0x0900;
    regs.dx = 1000;
    xms.call(regs);
    ASSERT_EQ(regs.ax, 1);
    const std::uint16_t handle = regs.dx;
    EXPECT_NE(handle, 0);
    regs.ax = 0x0800;
    xms.call(regs);
    EXPECT_EQ(regs.ax, 3096);
    // The registers are cleared so that the address checked below can't be a leftover of earlier
    // calls. Locking returns it in dx:bx, high word first.
    regs = {};
    regs.ax = 0x0C00;
    regs.dx = handle;
    xms.call(regs);
    ASSERT_EQ(regs.ax, 1);
    EXPECT_EQ((static_cast<std::uint32_t>(regs.dx) << 16) | regs.bx, machine::ExtendedMemoryAddress);
    // A locked block can't be freed, because its address is in use. The call fails with the reason
    // in bl and leaves the handle valid for the unlock and the second free.
    regs.ax = 0x0A00;
    regs.dx = handle;
    xms.call(regs);
    EXPECT_EQ(regs.ax, 0);
    EXPECT_EQ(regs.bx & 0xFF, static_cast<int>(machine::XmsResult::locked));
    regs.ax = 0x0D00;
    regs.dx = handle;
    xms.call(regs);
    EXPECT_EQ(regs.ax, 1);
    regs.ax = 0x0A00;
    regs.dx = handle;
    xms.call(regs);
    EXPECT_EQ(regs.ax, 1);
    EXPECT_EQ(xms.allocated_blocks(), 0u);
    regs.ax = 0x0900;
    // The pool is whole again after the free, so 4097 KB fails for being 1 KB more than the total.
    regs.dx = 4097;
    xms.call(regs);
    EXPECT_EQ(regs.ax, 0);
    EXPECT_EQ(regs.bx & 0xFF, static_cast<int>(machine::XmsResult::out_of_memory));
}

TEST(Memory, A20OffWrapsAtOneMegabyte) {
    machine::Memory memory(64);
    memory.range(0x000010, 1)[0] = 0xAB;
    // With A20 off, address bit 20 is dropped and 100010h reads the byte at 10h. Turned on, the
    // same address reaches its own byte, which is still 0.
    EXPECT_EQ(memory.range(0x100010, 1)[0], 0xAB);
    memory.set_a20(true);
    EXPECT_EQ(memory.range(0x100010, 1)[0], 0x00);
    // This relies on A20 being on: with it off, 120000h would fold down to 20000h, which exists,
    // and nothing would fault.
    EXPECT_THROW(memory.range(0x110000 + 64 * 1024, 1), machine::ProcessorFault);
}

// A 16 MB machine reads 0 everywhere, its first and last bytes included, until written;
// each machine starts afresh, and an access one byte past the end faults.
TEST(Memory, StartsZeroedToItsLastByteAndKeepsItsBounds) {
    const std::uint32_t last = machine::ExtendedMemoryAddress + 15360 * 1024 - 1;
    // The second pass shows that the bytes written at both ends by the first machine don't turn up
    // in the next one.
    for (int machine_number = 0; machine_number < 2; ++machine_number) {
        machine::Memory memory(15360);
        memory.set_a20(true);
        ASSERT_EQ(memory.size(), last + 1);
        EXPECT_EQ(memory.range(0, 1)[0], 0);
        EXPECT_EQ(memory.range(0x800000, 1)[0], 0);
        EXPECT_EQ(memory.range(last, 1)[0], 0);
        memory.range(0, 1)[0] = 0x5A;
        memory.range(last, 1)[0] = 0xA5;
        EXPECT_EQ(memory.range(last, 1)[0], 0xA5);
        EXPECT_THROW(memory.range(last, 2), machine::ProcessorFault);
        EXPECT_THROW(memory.range(last + 1, 1), machine::ProcessorFault);
        // Address plus length overflows 32 bits here and comes out as 1, so a bounds check that
        // merely compared that sum with the size would let it through.
        EXPECT_THROW(memory.range(0xFFFFFFFFu, 2), machine::ProcessorFault);
    }
}

struct PcFixture : ::testing::Test {
    // The host is declared before the machine that refers to it, so it is built first and
    // destroyed last.
    testing::RecordingHost host;
    machine::Pc pc{machine::Profile{}, host};
};

TEST_F(PcFixture, ModeSetClearsTheScreenAndLoadsTheStandardPalette) {
    pc.memory().range(machine::VgaWindowAddress + 100, 1)[0] = 7;
    machine::Registers regs;
    regs.ax = 0x0013;
    pc.int10(regs);
    for (std::uint8_t b : pc.screen()) ASSERT_EQ(b, 0);
    EXPECT_EQ(pc.dac().entry(0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(pc.dac().entry(15), (std::array<std::uint8_t, 3>{63, 63, 63}));
    EXPECT_EQ(pc.dac().entry(32), (std::array<std::uint8_t, 3>{0, 0, 63}));
    EXPECT_EQ(pc.dac().entry(248), (std::array<std::uint8_t, 3>{0, 0, 0}));
    regs.ax = 0x0003;
    pc.int10(regs);
    // The host records each mode number in order, one character per call: 13h, then 03h.
    EXPECT_EQ(host.modes, "\x13\x03");
}

TEST_F(PcFixture, DosPrintsUpToTheDollarAndTerminates) {
    const std::string text = "line one\r\nline two\r\n$ignored";
    const std::uint16_t segment =
        pc.load_module(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    machine::Registers regs;
    // Function 09h prints from ds:dx. dx is still 0, so the text starts at the beginning of the
    // loaded module.
    regs.ax = 0x0900;
    regs.ds = segment;
    pc.int21(regs);
    EXPECT_EQ(host.console, "line one\r\nline two\r\n");
    // Function 4Ch ends the program with the code in al. It leaves int21 as a ProgramExit
    // exception, so coming back from the call counts as a failure.
    regs.ax = 0x4C05;
    try {
        pc.int21(regs);
        FAIL() << "terminate returned";
    } catch (const machine::ProgramExit& exit) {
        EXPECT_EQ(exit.code, 5);
    }
}

TEST_F(PcFixture, MultiplexInterruptFindsTheDriver) {
    machine::Registers regs;
    regs.ax = 0x4300;
    pc.int2f(regs);
    EXPECT_EQ(regs.al(), 0x80);
    // 4310h returns the driver's entry point in es:bx, and the far call goes through it. Function
    // 0 answers with the version as BCD digits, 0300h for 3.00.
    regs.ax = 0x4310;
    pc.int2f(regs);
    regs.ax = 0x0000;
    pc.far_call(regs.es, regs.bx, regs);
    EXPECT_EQ(regs.ax, 0x0300);

    testing::RecordingHost other;
    machine::Profile none;
    none.xms_version.reset();
    machine::Pc bare(none, other);
    regs.ax = 0x4300;
    bare.int2f(regs);
    EXPECT_NE(regs.al(), 0x80);
}

TEST_F(PcFixture, KeyboardPortHoldsTheLastScanCode) {
    pc.key_event(machine::ScanEscPressed);
    EXPECT_EQ(pc.in(machine::PortKeyboardData), 0x01);
    EXPECT_EQ(pc.in(machine::PortKeyboardData), 0x01);  // reading does not consume it
    pc.key_event(machine::ScanEscReleased);
    EXPECT_EQ(pc.in(machine::PortKeyboardData), 0x81);
}

TEST_F(PcFixture, StatusPortReportsEachRetraceOnce) {
    // Nothing pending: the read waits for the next retrace and returns 0; the retrace
    // that began is reported by the next read, once.
    EXPECT_EQ(pc.in(machine::PortInputStatus1)&8, 0);
    EXPECT_EQ(host.awaited, 1);
    EXPECT_EQ(pc.in(machine::PortInputStatus1)&8, 8);
    EXPECT_EQ(pc.in(machine::PortInputStatus1)&8, 0);
    EXPECT_EQ(host.awaited, 2);
    // A retrace that began while the program was busy is reported at once.
    EXPECT_EQ(pc.in(machine::PortInputStatus1)&8, 8);
    // The host now reports one retrace as already past. The next read returns it without waiting,
    // so the awaited count stays at 2.
    host.busy_retraces = 1;
    EXPECT_EQ(pc.in(machine::PortInputStatus1)&8, 8);
    EXPECT_EQ(host.awaited, 2);
}

// A kept state put back is the machine as it was: the program's memory, the Screen,
// the arena's block, the DAC, the registers, the latches, the driver's blocks; and what
// was loaded or handed out after it reads 0 again.
TEST_F(PcFixture, AStateKeptAndPutBackIsTheMachineAsItWas) {
    const std::uint8_t module[] = {1, 2, 3, 4};
    pc.load_module(module);
    machine::Registers regs;
    regs.ax = 0x0013;
    pc.int10(regs);
    regs.ax = 0x0900;  // allocate 64 KB, then lock it
    regs.dx = 64;
    pc.far_call(machine::XmsEntrySegment, machine::XmsEntryOffset, regs);
    const std::uint16_t handle = regs.dx;
    regs.ax = 0x0C00;
    regs.dx = handle;
    pc.far_call(machine::XmsEntrySegment, machine::XmsEntryOffset, regs);
    const std::uint32_t block = (static_cast<std::uint32_t>(regs.dx) << 16) | regs.bx;
    // The block lies above 1 MB, so A20 must be on to reach it. It is switched off again before
    // the restore, and the reads after that work only if the restore brings A20 back.
    pc.memory().set_a20(true);
    pc.memory().range(block + 5, 1)[0] = 0x55;
    pc.memory().range(machine::VgaWindowAddress + 9, 1)[0] = 0x99;
    pc.out(machine::PortDacWriteIndex, 7);
    pc.out(machine::PortDacData, 10);  // one value of three: the DAC is mid-entry
    pc.cpu().write_flags(0x0202);
    pc.key_event(machine::ScanEscPressed);

    machine::PcState kept;
    pc.save(kept);
    // The state must hold at least the 64 KB block and the 64000 bytes of screen.
    EXPECT_GT(kept.size_bytes(), 64u * 1024 + 64000);

    // Everything changes, a second module is loaded and a second block handed out.
    pc.memory().range(block + 5, 1)[0] = 0;
    pc.memory().range(machine::VgaWindowAddress + 9, 1)[0] = 0;
    pc.out(machine::PortDacData, 20);
    pc.out(machine::PortDacData, 30);
    pc.cpu().write_flags(0x0002);
    pc.key_event(machine::ScanEscReleased);
    const std::uint16_t second = pc.load_module(module);
    regs.ax = 0x0900;
    regs.dx = 16;
    pc.far_call(machine::XmsEntrySegment, machine::XmsEntryOffset, regs);
    EXPECT_EQ(pc.xms()->allocated_blocks(), 2u);
    pc.memory().set_a20(false);

    pc.restore(kept);
    EXPECT_TRUE(pc.memory().a20_enabled());
    EXPECT_EQ(pc.memory().range(block + 5, 1)[0], 0x55);
    EXPECT_EQ(pc.memory().range(machine::VgaWindowAddress + 9, 1)[0], 0x99);
    EXPECT_EQ(pc.dac().index(), 7);
    // Phase 1 means that red is written and green comes next, so the half-written entry is
    // restored as well as the index.
    EXPECT_EQ(pc.dac().phase(), 1u);
    EXPECT_EQ(pc.cpu().read_flags() & 0x0200, 0x0200);
    EXPECT_EQ(pc.keyboard_data(), machine::ScanEscPressed);
    EXPECT_EQ(pc.xms()->allocated_blocks(), 1u);
    // The second module was loaded after the save, so its first paragraph has to read 0 and not
    // the module's first byte, 1.
    EXPECT_EQ(pc.memory().range(static_cast<std::uint32_t>(second) * 16, 1)[0], 0);
    // The next module goes where the second went, as it did after the state was kept.
    EXPECT_EQ(pc.load_module(module), second);
}

}  // namespace
}  // namespace echocube
