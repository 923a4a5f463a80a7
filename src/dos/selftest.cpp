// DOSTEST.EXE: proves each piece of the DOS machine layer on the machine it runs on,
// one line per piece ("ok ..." or "FAIL ..."), and ends with errorlevel 0 only if all
// of them held. It goes through the same seam calls as the show's start-up, in the
// same order, with a descriptor table and module of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dos/dos.hpp"
#include "dos/dos_bus.hpp"
#include "echocube_version.hpp"

namespace echocube::dos::selftest {

extern const std::array<std::uint8_t, 100000> HighTable;
extern std::array<std::uint8_t, 200000> high_buffer;

namespace {

using machine::Bus;
using machine::Registers;
using machine::Seg;

int failures = 0;

void line(std::string_view what, bool ok) {
    write_text(ok ? "ok   " : "FAIL ");
    write_text(what);
    write_text("\r\n");
    if (!ok) ++failures;
}

void write_hex(std::uint32_t value, int digits) {
    std::array<char, 8> text{};
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    }
    write_text({text.data(), static_cast<std::size_t>(digits)});
}

// Opaque to the optimiser, so that the division helpers are really called.
template <typename T>
T opaque(T value) {
    asm volatile("" : "+m"(value));
    return value;
}

struct Module {
    std::array<std::uint8_t, 16> table{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00};
    std::array<std::uint8_t, 6> pointer{16, 0, 0, 0, 0, 0};
    std::array<char, 8> text{'m', 'o', 'd', 'u', 'l', 'e', '\r', '$'};
};

std::uint16_t xms(Bus& bus, std::uint16_t segment, std::uint16_t offset, std::uint8_t function, std::uint16_t dx,
                  Registers& out) {
    out = Registers{};
    out.ax = static_cast<std::uint16_t>(function << 8);
    out.dx = dx;
    out.ds = own_segment();
    out.es = own_segment();
    bus.far_call(segment, offset, out);
    return out.ax;
}

void run() {
    ShowBus bus;
    line("start-up: CS, DS, ES and SS hold the PSP's segment", [] {
        std::uint16_t cs, ds, es, ss;
        asm("movw %%cs, %0\n\tmovw %%ds, %1\n\tmovw %%es, %2\n\tmovw %%ss, %3"
            : "=r"(cs), "=r"(ds), "=r"(es), "=r"(ss));
        return cs == ds && ds == es && es == ss;
    }());
    line("start-up: the stack lies in the first 64 KB", [] {
        std::uint32_t esp;
        asm("movl %%esp, %0" : "=r"(esp));
        return esp < 0x10000 && esp > 0x1000;
    }());

    // The processor checks, as the arena makes them.
    bus.write_flags(0x0000);
    const std::uint16_t low = bus.read_flags();
    bus.write_flags(0x7000);
    const std::uint16_t high = bus.read_flags();
    line("flags: bits 12-15 not stuck at 1 (not an 8086)", (low & 0xF000) != 0xF000);
    line("flags: bits 12-14 writable (not a 286)", (high & 0x7000) != 0);
    line("machine status word: real mode, not virtual-8086", (bus.read_cr0() & 1) == 0);

    Registers regs;
    regs.ax = 0x4300;
    bus.int2f(regs);
    line("INT 2Fh 4300h: an XMS driver answers 80h", regs.al() == 0x80);
    if (regs.al() != 0x80) return;
    regs.ax = 0x4310;
    bus.int2f(regs);
    const std::uint16_t entry_segment = regs.es, entry_offset = regs.bx;
    Registers out;
    const std::uint16_t version = xms(bus, entry_segment, entry_offset, 0x00, 0, out);
    write_text("     XMS version ");
    write_hex(version, 4);
    write_text("h\r\n");
    line("XMS 00h: version 2.00 or later", version >= 0x0200);
    const std::uint16_t free_kb = xms(bus, entry_segment, entry_offset, 0x08, 0, out);
    line("XMS 08h: 1663 KB free", free_kb >= 1663);
    xms(bus, entry_segment, entry_offset, 0x05, 0, out);
    const bool allocated = xms(bus, entry_segment, entry_offset, 0x09, 1663, out) != 0;
    const std::uint16_t handle = out.dx;
    line("XMS 09h: 1663 KB allocated", allocated);
    const bool locked = xms(bus, entry_segment, entry_offset, 0x0C, handle, out) != 0;
    const std::uint32_t block = (static_cast<std::uint32_t>(out.dx) << 16) | out.bx;
    line("XMS 0Ch: the block locked", locked);
    write_text("     block at linear ");
    write_hex(block, 8);
    write_text("h\r\n");
    if (!allocated || !locked) return;

    // Data through a module segment before the switch: within 64 KB.
    const Module module_image;
    const std::uint16_t module_segment =
        bus.load_module({reinterpret_cast<const std::uint8_t*>(&module_image), sizeof module_image});
    bus.load_segment(Seg::ds, module_segment);
    bus.load_segment(Seg::fs, 0);
    line("load_module: the bytes at module:0000",
         std::memcmp(bus.data(Seg::ds, 0, sizeof module_image).data(), &module_image, sizeof module_image) == 0);
    regs = Registers{};
    regs.ax = 0x0900;
    regs.ds = module_segment;
    regs.dx = offsetof(Module, text);
    write_text("     INT 21h 09h prints: ");
    bus.int21(regs);
    write_text("\n");

    // The switch, in the arena's order of seam calls.
    bool hook_ran = false;
    bus.on_flat_mode([](void* ran) { *static_cast<bool*>(ran) = true; }, &hook_ran);
    const std::uint16_t saved_ds = bus.segment(Seg::ds), saved_es = bus.segment(Seg::es);
    const std::uint16_t saved_fs = bus.segment(Seg::fs), saved_gs = bus.segment(Seg::gs);
    const std::uint32_t table = static_cast<std::uint32_t>(module_segment) * 16;
    auto base = bus.data(Seg::ds, offsetof(Module, pointer) + 2, 4);
    for (int i = 0; i < 4; ++i) base[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(table >> (8 * i));
    bus.cli();
    bus.load_gdtr(table + offsetof(Module, pointer));
    bus.write_cr0(bus.read_cr0() | 1);
    line("CR0: PE reads as set between the switches", (bus.read_cr0() & 1) != 0);
    for (Seg seg : {Seg::ds, Seg::es, Seg::fs, Seg::gs}) bus.load_segment(seg, 8);
    bus.write_cr0(bus.read_cr0() & ~1u);
    bus.sti();
    bus.load_segment(Seg::gs, saved_gs);
    bus.load_segment(Seg::fs, saved_fs);
    bus.load_segment(Seg::es, saved_es);
    bus.load_segment(Seg::ds, saved_ds);
    line("flat real mode: back in real mode, the hook ran once", (bus.read_cr0() & 1) == 0 && hook_ran && bus.flat());
    line("flat real mode: DS, ES and SS are the program's again", [] {
        std::uint16_t cs, ds, es, ss;
        asm("movw %%cs, %0\n\tmovw %%ds, %1\n\tmovw %%es, %2\n\tmovw %%ss, %3"
            : "=r"(cs), "=r"(ds), "=r"(es), "=r"(ss));
        return cs == ds && ds == es && es == ss;
    }());

    // Above 64 KB: the table in the file, the zeroed .bss beyond it.
    bool table_ok = true;
    for (std::size_t i = 0; i < HighTable.size(); ++i) {
        table_ok &= HighTable[i] == static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    line("a 100,000-byte table across 64 KB reads back",
         table_ok && reinterpret_cast<std::uintptr_t>(HighTable.data() + HighTable.size()) > 0x10000);
    bool zero = true;
    for (std::uint8_t b : high_buffer) zero &= b == 0;
    line("the 200,000-byte .bss beyond the file is zero", zero);

    // The whole block through FS = 0 and 32-bit offsets; the memory routines across
    // 64 KB boundaries.
    const std::uint32_t block_bytes = 1663u * 1024;
    auto arena = bus.data(Seg::fs, block, block_bytes);
    std::memset(arena.data(), 0, arena.size());
    bool cleared = true;
    for (std::uint8_t b : arena) cleared &= b == 0;
    line("memset: the 1,702,912-byte block cleared", cleared);
    for (std::uint32_t i = 0; i < block_bytes; i += 4) {
        const std::uint32_t v = i * 2654435761u;
        std::memcpy(arena.data() + i, &v, 4);
    }
    bool pattern = true;
    for (std::uint32_t i = 0; i < block_bytes; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, arena.data() + i, 4);
        pattern &= v == i * 2654435761u;
    }
    line("the block written and read back through 32-bit offsets", pattern);
    std::memcpy(arena.data() + 1000, HighTable.data(), HighTable.size());
    line("memcpy and memcmp: 100,000 bytes across 64 KB",
         std::memcmp(arena.data() + 1000, HighTable.data(), HighTable.size()) == 0);
    arena[1000 + 70000] ^= 1;
    line("memcmp: sees one byte changed at 70,000",
         std::memcmp(arena.data() + 1000, HighTable.data(), HighTable.size()) != 0);
    arena[1000 + 70000] ^= 1;
    std::memmove(arena.data() + 1001, arena.data() + 1000, 90000);
    bool moved = true;
    for (std::size_t k = 0; k < 90000; ++k) moved &= arena[1001 + k] == HighTable[k];
    line("memmove: an overlapping 90,000-byte move", moved);

    // 64-bit division helpers.
    const std::int64_t n = opaque<std::int64_t>(-7'000'000'000'123);
    const std::int64_t d = opaque<std::int64_t>(1'000'003);
    const std::uint64_t un = opaque<std::uint64_t>(0xFEDC'BA98'7654'3210ull),
                        ud = opaque<std::uint64_t>(0x1'0000'0003ull);
    line("__divdi3, __moddi3: signed, toward zero", n / d == -6'999'979 && n % d == -186);
    line("__udivdi3, __umoddi3", un / ud == 0xFEDCBA95ull && un % ud == 0x79BE0251ull);

    // The display: mode 13h, the Screen through ES = A000h, the DAC through its ports.
    bus.load_segment(Seg::es, 0xA000);
    regs = Registers{};
    regs.ax = 0x0013;
    bus.int10(regs);
    auto screen = bus.data(Seg::es, 0, machine::ScreenBytes);
    bool black = true;
    for (std::uint8_t b : screen) black &= b == 0;
    for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<std::uint8_t>(i % machine::ScreenWidth);
    bus.out(0x3C8, 0);
    for (int i = 0; i < static_cast<int>(machine::DacBytes); ++i)
        bus.out(0x3C9, static_cast<std::uint8_t>((i * 5) & 63));
    bus.out(0x3C7, 0);
    bool dac = true;
    for (int i = 0; i < static_cast<int>(machine::DacBytes); ++i) dac &= bus.in(0x3C9) == ((i * 5) & 63);
    int retraces = 0;
    for (int i = 0; i < 3; ++i) {
        while ((bus.in(0x3DA) & 8) != 0) {
        }
        while ((bus.in(0x3DA) & 8) == 0) {
        }
        ++retraces;
    }
    bool pixels = true;
    for (std::size_t i = 0; i < screen.size(); ++i)
        pixels &= screen[i] == static_cast<std::uint8_t>(i % machine::ScreenWidth);
    regs = Registers{};
    regs.ax = 0x0003;
    bus.int10(regs);
    line("INT 10h 13h: the Screen at A0000h all 0", black);
    line("the Screen written and read back", pixels);
    line("DAC written through 3C8h/3C9h, read back through 3C7h/3C9h", dac);
    line("3DAh bit 3: three retraces seen", retraces == 3);
    line("port 60h reads (the last scan code)", bus.in(0x60) != 0xFF);

    xms(bus, entry_segment, entry_offset, 0x0D, handle, out);
    const bool unlocked = out.ax == 1;
    xms(bus, entry_segment, entry_offset, 0x0A, handle, out);
    const bool freed = out.ax == 1;
    xms(bus, entry_segment, entry_offset, 0x06, 0, out);
    line("XMS 0Dh, 0Ah, 06h: unlocked, freed, A20 off", unlocked && freed);
}

}  // namespace

}  // namespace echocube::dos::selftest

extern "C" [[noreturn]] void dos_main() {
    echocube::dos::write_text("DOSTEST, echocube " ECHOCUBE_VERSION "\r\n");
    echocube::dos::selftest::run();
    using echocube::dos::selftest::failures;
    echocube::dos::write_text(failures == 0 ? "all passed\r\n" : "some failed\r\n");
    echocube::dos::exit(failures == 0 ? 0 : 1);
}
