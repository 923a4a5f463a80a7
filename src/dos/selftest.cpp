// DOSTEST.EXE: proves each piece of the DOS machine layer on the machine it runs on,
// one line per piece ("ok ..." or "FAIL ..."), and ends with errorlevel 0 only if all
// of them held. It goes through the same seam calls as the show's start-up, in the
// same order, with a descriptor table and module of its own. Each check can fail:
// the waits give up after a time, A20 and flat mode are tested by what memory holds,
// the hand-written span loop is held to the renderer's reference filler.
#include "dos/selftest.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dos/a20.hpp"
#include "dos/breaks.hpp"
#include "dos/dos.hpp"
#include "dos/dos_bus.hpp"
#include "dos/flat_mode.hpp"
#include "dos/ports.hpp"
#include "echocube_version.hpp"
#include "render/span.hpp"

// A stand-in for the owner of the card's IRQ, for the check that the fault handler
// passes the IRQ on: it acknowledges the Sound Blaster (a read of its DSP status
// port, whose number it is given), notes that it ran, and ends the interrupt at the
// controller.
extern "C" {
volatile std::uint8_t echocube_test_irq_seen = 0;
std::uint16_t echocube_test_irq_ack_port = 0x22E;
void echocube_test_irq();
}

asm(R"(
    .text
    .globl echocube_test_irq
    .type echocube_test_irq, @function
echocube_test_irq:
    pushw %ax
    pushw %dx
    movw %cs:echocube_test_irq_ack_port, %dx
    inb %dx, %al
    movb $1, %cs:echocube_test_irq_seen
    movb $0x20, %al
    outb %al, $0x20
    popw %dx
    popw %ax
    iretw
)");

namespace echocube::dos::selftest {

extern const std::array<std::uint8_t, 100000> HighTable;
extern std::array<std::uint8_t, 100000> high_buffer;

namespace {

using machine::Bus;
using machine::Registers;
using machine::Seg;

int failures = 0;

}  // namespace

void line(std::string_view what, bool ok) {
    write_text(ok ? "ok   " : "FAIL ");
    write_text(what);
    write_text("\r\n");
    if (!ok) ++failures;
}

void skip(std::string_view what) {
    write_text("skip ");
    write_text(what);
    write_text("\r\n");
}

void write_hex(std::uint32_t value, int digits) {
    std::array<char, 8> text{};
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    }
    write_text({text.data(), static_cast<std::size_t>(digits)});
}

void write_decimal(std::uint32_t value) {
    std::array<char, 10> digits{};
    write_text({digits.data(), format_decimal(value, digits.data())});
}

int failure_count() { return failures; }

namespace {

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

std::uint16_t real_flags() {
    std::uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
    return flags;
}

// The flags register as the processor test leaves it: the test sees its bits, and the
// flags as found stay (IF and IOPL as they were, NT clear).
void check_flags(Bus& bus) {
    constexpr std::uint16_t InterruptFlag = 0x0200, Iopl = 0x3000, NestedTask = 0x4000;
    const std::uint16_t before = real_flags();
    bus.write_flags(0x0000);
    const std::uint16_t low = bus.read_flags();
    bus.write_flags(0x7000);
    const std::uint16_t high = bus.read_flags();
    const std::uint16_t after = real_flags();
    line("flags: bits 12-15 not stuck at 1 (not an 8086)", (low & 0xF000) != 0xF000);
    line("flags: bits 12-14 writable (not a 286)", (high & 0x7000) != 0);
    line("flags: the test leaves IF and IOPL as found and NT clear",
         (after & InterruptFlag) == (before & InterruptFlag) && (after & Iopl) == (before & Iopl) &&
             (after & NestedTask) == 0);
}

// The runtime's copies and fills against byte loops, at every alignment of source and
// destination and at sizes around the four-byte steps, with guard bytes around.
void check_memory_routines() {
    static std::array<std::uint8_t, 1100> source, copied, expected;
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13 + 7);
    constexpr std::size_t Sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 15, 16, 17, 31, 64, 255, 320, 1023};
    bool copies = true, fills = true;
    for (std::size_t to = 0; to < 4; ++to) {
        for (std::size_t from = 0; from < 4; ++from) {
            for (std::size_t size : Sizes) {
                copied.fill(0xEE);
                expected.fill(0xEE);
                std::memcpy(copied.data() + 8 + to, source.data() + from, size);
                for (std::size_t i = 0; i < size; ++i) expected[8 + to + i] = source[from + i];
                copies &= copied == expected;
                copied.fill(0xEE);
                expected.fill(0xEE);
                std::memset(copied.data() + 8 + to, static_cast<int>(0xA5 + from), size);
                for (std::size_t i = 0; i < size; ++i) expected[8 + to + i] = static_cast<std::uint8_t>(0xA5 + from);
                fills &= copied == expected;
            }
        }
    }
    line("memcpy: four bytes a move at every alignment, the bytes around untouched", copies);
    line("memset: four bytes a store at every alignment, the bytes around untouched", fills);
}

// The 64-bit division helpers: quotient and remainder agree with the dividend, the
// remainder is below the divisor, signed division truncates toward zero; divisors that
// fit in 32 bits (two DIVs) and wider ones (shift and subtract).
void check_divisions() {
    struct Unsigned {
        std::uint64_t n, d;
    };
    constexpr Unsigned Cases[] = {{0xFEDCBA9876543210ull, 0x100000003ull},
                                  {0xFFFFFFFFFFFFFFFFull, 3},
                                  {0x123456789ABCDEF0ull, 0xFFFFFFFFull},
                                  {0x8000000000000000ull, 0x80000000ull},
                                  {0x00000001FFFFFFFFull, 65536},
                                  {12345, 1},
                                  {0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFull},
                                  {7, 0x100000000ull}};
    bool exact = true;
    for (const Unsigned& c : Cases) {
        const std::uint64_t n = opaque(c.n), d = opaque(c.d);
        const std::uint64_t q = n / d, r = n % d;
        exact &= q * d + r == c.n && r < c.d;
    }
    const std::uint64_t un = opaque<std::uint64_t>(0xFEDC'BA98'7654'3210ull),
                        ud = opaque<std::uint64_t>(0x1'0000'0003ull);
    exact &= un / ud == 0xFEDCBA95ull && un % ud == 0x79BE0251ull;
    line("__udivdi3, __umoddi3: q * d + r is the dividend and r < d, narrow and wide divisors", exact);
    const std::int64_t n = opaque<std::int64_t>(-7'000'000'000'123), d = opaque<std::int64_t>(1'000'003);
    const std::int64_t m = opaque<std::int64_t>(-4'294'967'301), two = opaque<std::int64_t>(2);
    line("__divdi3, __moddi3: signed, toward zero", n / d == -6'999'979 && n % d == -186 && m / two == -2'147'483'650 &&
                                                        m % two == -1 && m / -two == 2'147'483'650 && -m % -two == 1);
}

// The span filler as the DOS build has it (the portable set-up, the hand-written inner
// loop) against the renderer's reference filler: random spans, clip windows and
// texture coordinates, on rows that must hold the same bytes afterwards, the bytes
// around the span included.
void check_span_filler() {
    Random random;
    std::uint8_t* const fast = high_buffer.data();
    std::uint8_t* const plain = high_buffer.data() + 512;
    const std::uint8_t* const texture = HighTable.data();
    constexpr int Spans = 3000, Columns = 400, Margin = 48;
    int wrong = 0, pixels = 0;
    for (int k = 0; k < Spans; ++k) {
        const int xl = random.below(Columns - 2 * Margin) - 8;
        const int xr = xl + random.below(k % 3 == 0 ? 12 : 330) - 2;
        const int clip_left = k % 4 == 0 ? random.below(Columns - 2 * Margin) : 0;
        const int clip_right = k % 4 == 0 ? random.below(Columns - 2 * Margin) : Columns - 2 * Margin;
        const auto left_uv = static_cast<std::uint16_t>(random.next());
        const auto right_uv = static_cast<std::uint16_t>(random.next());
        for (int i = 0; i < 512; ++i) fast[i] = plain[i] = static_cast<std::uint8_t>(i);
        render::detail::fill_span_clipped(xl, xr, left_uv, right_uv, fast + Margin, texture, clip_left, clip_right);
        render::detail::reference::fill_span_clipped(xl, xr, left_uv, right_uv, plain + Margin, texture, clip_left,
                                                     clip_right);
        wrong += std::memcmp(fast, plain, 512) != 0;
        for (int i = 0; i < 512; ++i) pixels += fast[i] != static_cast<std::uint8_t>(i);
    }
    line("span filler: the hand-written loop draws what the reference filler draws, 3,000 spans",
         wrong == 0 && pixels > Spans * 20);
}

// A retrace begins within `timeout_ticks` BIOS ticks: bit 3 of 3DAh goes from 0 to 1.
bool retrace_begins(Bus& bus, std::uint32_t timeout_ticks) {
    const std::uint32_t start = bios_ticks();
    while ((bus.in(machine::PortInputStatus1)&machine::StatusRetrace) != 0) {
        if (bios_ticks() - start > timeout_ticks) return false;
    }
    while ((bus.in(machine::PortInputStatus1)&machine::StatusRetrace) == 0) {
        if (bios_ticks() - start > timeout_ticks) return false;
    }
    return true;
}

// XMS 0Bh: moves `length` bytes (even) from conventional memory to offset `to` of the
// block `handle`.
bool xms_move_in(Bus& bus, std::uint16_t segment, std::uint16_t offset, const void* from, std::uint32_t length,
                 std::uint16_t handle, std::uint32_t to) {
    struct [[gnu::packed]] Move {
        std::uint32_t length;
        std::uint16_t source_handle;
        std::uint32_t source;  // handle 0: segment:offset
        std::uint16_t destination_handle;
        std::uint32_t destination;
    };
    static Move move;
    move = {length, 0,
            (static_cast<std::uint32_t>(own_segment()) << 16) |
                static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(from)),
            handle, to};
    Registers regs;
    regs.ax = 0x0B00;
    regs.si = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&move));
    regs.ds = own_segment();
    regs.es = own_segment();
    bus.far_call(segment, offset, regs);
    return regs.ax == 1;
}

// Reads the 32-bit value at `offset` from the program's base through DS, after
// reloading DS with its own real-mode value (which resets its base, not its limit).
std::uint32_t read_through_reloaded_ds(std::uint32_t offset) {
    std::uint32_t value;
    asm volatile(
        "movw %%ds, %%ax\n\t"
        "movw %%ax, %%ds\n\t"
        "movl (%%esi), %%eax"
        : "=a"(value)
        : "S"(offset)
        : "memory");
    return value;
}

// Enters the general-protection fault handler as the processor does (FLAGS, CS and IP
// of the faulting instruction on the stack): the instruction, a read through DS at
// `offset`, must run after the handler returns. EBX, EDX, EDI and EBP carry values
// that must come back unchanged: their sum less the expected one is returned in `changed`.
std::uint32_t fault_at_read(std::uint32_t offset, std::uint32_t& changed) {
    std::uint32_t value, b, d, di, bp;
    asm volatile(
        "pushl %%ebp\n\t"
        "movl $0x11111111, %%ebx\n\t"
        "movl $0x22222222, %%edx\n\t"
        "movl $0x33333333, %%edi\n\t"
        "movl $0x44444444, %%ebp\n\t"
        "pushfw\n\t"
        "pushw %%cs\n\t"
        "pushw $1f\n\t"
        "jmp echocube_fault_0d\n"
        "1:\n\t"
        "movl (%%esi), %%eax\n\t"
        "movl %%ebp, %%ecx\n\t"
        "popl %%ebp"
        : "=a"(value), "=b"(b), "=d"(d), "=D"(di), "=c"(bp)
        : "S"(offset)
        : "memory", "cc");
    changed = (b - 0x11111111u) | (d - 0x22222222u) | (di - 0x33333333u) | (bp - 0x44444444u);
    return value;
}

std::array<std::uint16_t, 5> segment_registers() {
    std::uint16_t ds, es, fs, gs, ss;
    asm volatile("movw %%ds, %0\n\tmovw %%es, %1\n\tmovw %%fs, %2\n\tmovw %%gs, %3\n\tmovw %%ss, %4"
                 : "=r"(ds), "=r"(es), "=r"(fs), "=r"(gs), "=r"(ss));
    return {ds, es, fs, gs, ss};
}

// Real-mode limits back, as a BIOS block move or a memory manager leaves them: a trip
// through a table whose selector 8 has a 64 KB limit (byte granularity).
alignas(8) std::array<std::uint8_t, 16> real_limit_table{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0x93, 0x00, 0};
SegmentTrip real_limit_trip;

void reset_segment_limits() {
    const std::uint32_t table =
        own_base() + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(real_limit_table.data()));
    const std::array<std::uint8_t, 6> pointer{15,
                                              0,
                                              static_cast<std::uint8_t>(table),
                                              static_cast<std::uint8_t>(table >> 8),
                                              static_cast<std::uint8_t>(table >> 16),
                                              static_cast<std::uint8_t>(table >> 24)};
    real_limit_trip = {8, 8, 8, 8, 8, pointer, pointer};
    std::uint32_t cr0;
    asm volatile("movl %%cr0, %0" : "=r"(cr0));
    make_segment_trip(real_limit_trip, TripAllData, cr0 | 1, cr0 & ~1u, own_segment());
}

// An IRQ through the fault handler that shares its vector: in real mode IRQ 5 is
// INT 0Dh (the general-protection fault's) and IRQ 4 is INT 0Ch (the stack fault's).
// A Sound Blaster on one of them is made to interrupt (DSP command F2h), and the
// handler must pass the IRQ on to the vector's previous owner, here a stand-in that
// acknowledges it, rather than take it for a fault. The card's port and IRQ come from
// the BLASTER variable (A220 I5 ...), as its drivers take them, or where it says no
// IRQ, from an SB16's mixer (register 80h); without a card, or without an IRQ that
// can be known, or with one that no fault shares (IRQ 7, 2, 10), the check says so
// and is skipped.
struct SoundBlaster {
    std::uint16_t base = 0x220;
    int irq = 0;  // 0: not known
    bool present = false;
    bool irq_from_mixer = false;
};

// A hexadecimal or decimal number after `key` in BLASTER's words ("A220", "I5").
bool blaster_field(const char* blaster, char key, int base, int& value) {
    for (const char* at = blaster; *at != 0; ++at) {
        if ((*at != key && *at != key + 32) || (at != blaster && at[-1] != ' ')) continue;
        value = 0;
        int digits = 0;
        for (const char* d = at + 1; *d != 0 && *d != ' '; ++d, ++digits) {
            int digit = -1;
            if (*d >= '0' && *d <= '9') digit = *d - '0';
            if (base == 16 && *d >= 'A' && *d <= 'F') digit = *d - 'A' + 10;
            if (base == 16 && *d >= 'a' && *d <= 'f') digit = *d - 'a' + 10;
            if (digit < 0 || digit >= base) return false;
            value = value * base + digit;
        }
        return digits > 0;
    }
    return false;
}

bool dsp_reset(std::uint16_t base) {
    port_out(static_cast<std::uint16_t>(base + 6), 1);
    for (int i = 0; i < 16; ++i) port_in(static_cast<std::uint16_t>(base + 0xE));  // a few microseconds
    port_out(static_cast<std::uint16_t>(base + 6), 0);
    const std::uint32_t start = bios_ticks();
    while (bios_ticks() - start < 3) {
        if ((port_in(static_cast<std::uint16_t>(base + 0xE)) & 0x80) != 0 &&
            port_in(static_cast<std::uint16_t>(base + 0xA)) == 0xAA) {
            return true;
        }
    }
    return false;
}

bool dsp_write(std::uint16_t base, std::uint8_t value) {
    const std::uint32_t start = bios_ticks();
    while ((port_in(static_cast<std::uint16_t>(base + 0xC)) & 0x80) != 0) {
        if (bios_ticks() - start > 3) return false;
    }
    port_out(static_cast<std::uint16_t>(base + 0xC), value);
    return true;
}

int dsp_read(std::uint16_t base) {
    const std::uint32_t start = bios_ticks();
    while ((port_in(static_cast<std::uint16_t>(base + 0xE)) & 0x80) == 0) {
        if (bios_ticks() - start > 3) return -1;
    }
    return port_in(static_cast<std::uint16_t>(base + 0xA));
}

SoundBlaster find_sound_blaster() {
    SoundBlaster card;
    std::array<char, 64> blaster{};
    const bool have_blaster = environment_value("BLASTER", blaster.data(), blaster.size());
    int value = 0;
    if (have_blaster && blaster_field(blaster.data(), 'A', 16, value)) card.base = static_cast<std::uint16_t>(value);
    card.present = dsp_reset(card.base);
    if (!card.present) return card;
    if (have_blaster && blaster_field(blaster.data(), 'I', 10, value)) {
        card.irq = value;
        return card;
    }
    // An SB16 (DSP 4.xx) says its IRQ in mixer register 80h: one bit of 2, 5, 7, 10.
    if (!dsp_write(card.base, 0xE1)) return card;
    const int major = dsp_read(card.base);
    dsp_read(card.base);  // the minor version
    if (major < 4) return card;
    port_out(static_cast<std::uint16_t>(card.base + 4), 0x80);
    const std::uint8_t irqs = port_in(static_cast<std::uint16_t>(card.base + 5));
    constexpr std::array<std::pair<std::uint8_t, int>, 4> Bits{{{0x01, 2}, {0x02, 5}, {0x04, 7}, {0x08, 10}}};
    for (const auto& [bit, irq] : Bits) {
        if (irqs == bit) card.irq = irq;
    }
    card.irq_from_mixer = card.irq != 0;
    return card;
}

void check_irq_passed_on() {
    const SoundBlaster card = find_sound_blaster();
    if (!card.present) {
        skip("an IRQ through a fault handler: no Sound Blaster (at BLASTER's port, or 220h)");
        return;
    }
    if (card.irq == 0) {
        skip("an IRQ through a fault handler: the Sound Blaster's IRQ is not known");
        write_text("     (BLASTER gives no I, and the card has no SB16 mixer to ask)\r\n");
        return;
    }
    if (card.irq != 4 && card.irq != 5) {
        write_text("skip an IRQ through a fault handler: the Sound Blaster is on IRQ ");
        write_decimal(static_cast<std::uint32_t>(card.irq));
        write_text(card.irq_from_mixer ? " (its mixer says)\r\n" : " (BLASTER says)\r\n");
        write_text("     and only IRQ 4 and 5 share a vector with a fault\r\n");
        return;
    }
    const std::uint8_t irq_bit = static_cast<std::uint8_t>(1u << card.irq);
    std::uint32_t& chain = card.irq == 5 ? echocube_fault_chain_0d : echocube_fault_chain_0c;
    const std::uint32_t previous = chain;
    chain = own_far(&echocube_test_irq);
    echocube_test_irq_ack_port = static_cast<std::uint16_t>(card.base + 0xE);
    const std::uint8_t mask = port_in(0x21);
    port_out(0x21, static_cast<std::uint8_t>(mask & ~irq_bit));
    const std::uint32_t before = fault_reentries();
    echocube_test_irq_seen = 0;
    const std::uint32_t start = bios_ticks();
    dsp_write(card.base, 0xF2);
    while (echocube_test_irq_seen == 0 && bios_ticks() - start < 9) {
    }
    port_out(0x21, mask);
    chain = previous;
    line(card.irq == 5 ? "fault handler: the card's IRQ 5 (in service) is passed on, not a fault"
                       : "fault handler: the card's IRQ 4 (in service) is passed on, not a fault",
         echocube_test_irq_seen != 0 && fault_reentries() == before);
}

// The fault handlers: installed by the switch, a fault taken through them returns to
// the faulting instruction with flat limits again (after the limits were put back to
// 64 KB) and every register as it was, and removing them puts the vectors back.
void check_fault_handlers(std::uint32_t vector_0c, std::uint32_t vector_0d, std::uint32_t marker_offset,
                          std::uint32_t marker) {
    line("fault handlers: INT 0Ch and 0Dh are the layer's after the switch",
         fault_handlers_installed() && interrupt_vector(0x0C) == own_far(&echocube_fault_0c) &&
             interrupt_vector(0x0D) == own_far(&echocube_fault_0d));
    const std::array<std::uint16_t, 5> segments = segment_registers();
    reset_segment_limits();
    const std::uint32_t before = fault_reentries();
    std::uint32_t changed = 1;
    const std::uint32_t value = fault_at_read(marker_offset, changed);
    line("fault handler: back at the faulting read, flat again, registers and segments kept",
         value == marker && changed == 0 && fault_reentries() == before + 1 && segment_registers() == segments);
    // A real fault, where the processor enforces real-mode limits (DOSBox does not).
    reset_segment_limits();
    line("fault handler: a read above 1 MB after the limits were reset",
         read_through_reloaded_ds(marker_offset) == marker);
    asm volatile("int $0x0d" : : : "memory");  // flat again, whatever the read did
    check_irq_passed_on();
    remove_fault_handlers();
    line("fault handlers: removed, INT 0Ch and 0Dh as they were",
         !fault_handlers_installed() && interrupt_vector(0x0C) == vector_0c && interrupt_vector(0x0D) == vector_0d);
}

// The keyboard buffer emptied at the end of the show: keys put in through the BIOS
// (INT 16h 05h) are there, and gone afterwards.
void check_keyboard_buffer() {
    constexpr std::uint16_t ZeroFlag = 0x0040;
    for (const std::uint16_t key :
         {std::uint16_t{0x2064}, std::uint16_t{0x1769}, std::uint16_t{0x1372}}) {  // "d", "i", "r"
        Registers regs;
        regs.ax = 0x0500;
        regs.cx = key;
        int16(regs);
    }
    Registers regs;
    regs.ax = 0x0100;
    const bool waiting = (int16(regs) & ZeroFlag) == 0;
    empty_keyboard_buffer();
    regs.ax = 0x0100;
    const bool empty = (int16(regs) & ZeroFlag) != 0;
    line("keyboard: three keys put into the BIOS buffer, then emptied", waiting && empty);
}

// The layer's bus as the show's start-up uses it.
class TestBus final : public DosBus {
public:
    ~TestBus() = default;
};

// DS, ES and SS all hold the program's one segment, as at the start and after the
// switch to flat real mode.
bool segments_are_the_programs() {
    std::uint16_t cs, ds, es, ss;
    asm("movw %%cs, %0\n\tmovw %%ds, %1\n\tmovw %%es, %2\n\tmovw %%ss, %3" : "=r"(cs), "=r"(ds), "=r"(es), "=r"(ss));
    return cs == ds && ds == es && es == ss;
}

void check_start_up() {
    line("start-up: CS, DS, ES and SS hold the PSP's segment", segments_are_the_programs());
    line("start-up: the stack lies in the first 64 KB", [] {
        std::uint32_t esp;
        asm("movl %%esp, %0" : "=r"(esp));
        return esp < 0x10000 && esp > 0x1000;
    }());
}

// The XMS driver found through INT 2Fh, and the block the checks work in.
struct XmsBlock {
    std::uint16_t entry_segment = 0;
    std::uint16_t entry_offset = 0;
    std::uint16_t handle = 0;
    std::uint32_t linear = 0;  // the locked block's linear address
    bool ready = false;        // found, allocated and locked
    static constexpr std::uint16_t Kb = 1663;

    std::uint16_t call(Bus& bus, std::uint8_t function, std::uint16_t dx, Registers& out) const {
        return xms(bus, entry_segment, entry_offset, function, dx, out);
    }
};

// The block, given back at exit if the checks end before they give it back.
XmsBlock held_block;
bool block_held = false;

void release_held_block() {
    if (!block_held) return;
    block_held = false;
    Registers regs;
    regs.ax = 0x0D00;
    regs.dx = held_block.handle;
    regs.ds = own_segment();
    regs.es = own_segment();
    far_call(held_block.entry_segment, held_block.entry_offset, regs);
    regs.ax = 0x0A00;
    regs.dx = held_block.handle;
    far_call(held_block.entry_segment, held_block.entry_offset, regs);
}

// The driver, its version and free memory, A20, and the show's block allocated and
// locked; not ready if any of that failed (and said so).
XmsBlock check_xms_start(DosBus& bus) {
    Registers regs;
    regs.ax = 0x4300;
    bus.int2f(regs);
    line("INT 2Fh 4300h: an XMS driver answers 80h", regs.al() == 0x80);
    XmsBlock xms_block;
    if (regs.al() != 0x80) return xms_block;
    regs.ax = 0x4310;
    bus.int2f(regs);
    xms_block.entry_segment = regs.es;
    xms_block.entry_offset = regs.bx;
    Registers out;
    const std::uint16_t version = xms_block.call(bus, 0x00, 0, out);
    write_text("     XMS version ");
    write_hex(version, 4);
    write_text("h\r\n");
    line("XMS 00h: version 2.00 or later", version >= 0x0200);
    const std::uint16_t free_kb = xms_block.call(bus, 0x08, 0, out);
    line("XMS 08h: 1663 KB free", free_kb >= XmsBlock::Kb);
    xms_block.call(bus, 0x05, 0, out);
    line("XMS 05h: A20 on, memory above 1 MB does not wrap to 0", out.ax == 1 && !memory_wraps_at_1mb());
    const bool allocated = xms_block.call(bus, 0x09, XmsBlock::Kb, out) != 0;
    xms_block.handle = out.dx;
    if (allocated) {
        held_block = xms_block;
        block_held = true;
        add_exit_hook(&release_held_block);
    }
    line("XMS 09h: 1663 KB allocated", allocated);
    const bool locked = xms_block.call(bus, 0x0C, xms_block.handle, out) != 0;
    xms_block.linear = (static_cast<std::uint32_t>(out.dx) << 16) | out.bx;
    line("XMS 0Ch: the block locked", locked);
    write_text("     block at linear ");
    write_hex(xms_block.linear, 8);
    write_text("h\r\n");
    xms_block.ready = allocated && locked;
    return xms_block;
}

// A module's bytes through its segment, and DOS printing from it, before the switch:
// within 64 KB. Returns the module's segment.
std::uint16_t check_module(DosBus& bus) {
    const Module module_image;
    const std::uint16_t module_segment =
        bus.load_module({reinterpret_cast<const std::uint8_t*>(&module_image), sizeof module_image});
    bus.load_segment(Seg::ds, module_segment);
    bus.load_segment(Seg::fs, 0);
    line("load_module: the bytes at module:0000",
         std::memcmp(bus.data(Seg::ds, 0, sizeof module_image).data(), &module_image, sizeof module_image) == 0);
    Registers regs;
    regs.ax = 0x0900;
    regs.ds = module_segment;
    regs.dx = offsetof(Module, text);
    write_text("     INT 21h 09h prints: ");
    bus.int21(regs);
    write_text("\n");
    return module_segment;
}

// A known value put above 1 MB by the driver (no flat mode needed); the module; the
// switch to flat real mode, in the arena's order of seam calls, with the module's
// descriptor table; then the value read through DS reloaded, and the fault handlers.
void check_flat_mode(DosBus& bus, const XmsBlock& xms_block) {
    static const std::array<std::uint8_t, 16> marker_bytes{'f', 'l', 'a', 't', ' ', 'm', 'o',  'd',
                                                           'e', ' ', 'm', 'a', 'r', 'k', 0x5A, 0xA5};
    constexpr std::uint32_t MarkerAt = 0x1234;
    std::uint32_t marker;
    std::memcpy(&marker, marker_bytes.data() + 12, sizeof marker);
    line("XMS 0Bh: a known value moved into the block",
         xms_move_in(bus, xms_block.entry_segment, xms_block.entry_offset, marker_bytes.data(), marker_bytes.size(),
                     xms_block.handle, MarkerAt));
    const std::uint32_t marker_offset = xms_block.linear + MarkerAt + 12 - own_base();
    const std::uint32_t vector_0c = interrupt_vector(0x0C), vector_0d = interrupt_vector(0x0D);
    const std::uint16_t module_segment = check_module(bus);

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
    line("flat real mode: DS, ES and SS are the program's again", segments_are_the_programs());
    const std::uint32_t reentries = fault_reentries();
    line("flat real mode: the value above 1 MB read through DS reloaded, a 32-bit offset, no fault",
         read_through_reloaded_ds(marker_offset) == marker && fault_reentries() == reentries);
    check_fault_handlers(vector_0c, vector_0d, marker_offset, marker);
}

// Above 64 KB: the table in the file, the zeroed .bss beyond it.
void check_high_data() {
    bool table_ok = true;
    for (std::size_t i = 0; i < HighTable.size(); ++i) {
        table_ok &= HighTable[i] == static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    line("a 100,000-byte table across 64 KB reads back",
         table_ok && reinterpret_cast<std::uintptr_t>(HighTable.data() + HighTable.size()) > 0x10000);
    bool zero = true;
    for (std::uint8_t b : high_buffer) zero &= b == 0;
    line("the 100,000-byte .bss beyond the file is zero", zero);
}

// The whole block through FS = 0 and 32-bit offsets; the memory routines across 64 KB
// boundaries.
void check_block(DosBus& bus, const XmsBlock& xms_block) {
    const std::uint32_t block_bytes = std::uint32_t{XmsBlock::Kb} * 1024;
    auto arena = bus.data(Seg::fs, xms_block.linear, block_bytes);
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
}

// The display: mode 13h, the Screen through ES = A000h, the DAC through its ports, the
// retrace, the keyboard port.
void check_display(DosBus& bus) {
    bus.load_segment(Seg::es, 0xA000);
    Registers regs;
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
    // A retrace comes 70 times a second; each wait gives up after half a second.
    int retraces = 0;
    for (int i = 0; i < 3; ++i) retraces += retrace_begins(bus, 9);
    bool pixels = true;
    for (std::size_t i = 0; i < screen.size(); ++i)
        pixels &= screen[i] == static_cast<std::uint8_t>(i % machine::ScreenWidth);
    regs = Registers{};
    regs.ax = 0x0003;
    bus.int10(regs);
    line("INT 10h 13h: the Screen at A0000h all 0", black);
    line("the Screen written and read back", pixels);
    line("DAC written through 3C8h/3C9h, read back through 3C7h/3C9h", dac);
    line("3DAh bit 3: three retraces seen, each within half a second", retraces == 3);
    line("port 60h reads (the last scan code)", bus.in(0x60) != 0xFF);
}

// The block unlocked and freed.
void check_xms_end(DosBus& bus, const XmsBlock& xms_block) {
    Registers out;
    xms_block.call(bus, 0x0D, xms_block.handle, out);
    const bool unlocked = out.ax == 1;
    xms_block.call(bus, 0x0A, xms_block.handle, out);
    const bool freed = out.ax == 1;
    block_held = false;
    line("XMS 0Dh, 0Ah: unlocked, freed", unlocked && freed);
}

// A20 off again: the memory wraps at 1 MB, unless the driver reports the line kept on
// for others (DOS in the HMA), and then it must not.
void check_a20_off(DosBus& bus, const XmsBlock& xms_block) {
    Registers out;
    xms_block.call(bus, 0x06, 0, out);
    const bool disabled = out.ax == 1;
    xms_block.call(bus, 0x07, 0, out);
    const bool still_on = out.ax == 1;
    if (still_on) write_text("     the XMS driver keeps A20 on (DOS in the HMA?)\r\n");
    line("XMS 06h: A20 off, memory wraps at 1 MB (as XMS 07h reports)", disabled && memory_wraps_at_1mb() == !still_on);
}

// Under a virtual-8086 memory manager (EMM386, QEMM) the program cannot switch to
// protected mode and back (the show refuses to start there, with its message), and
// the checks after this one all need the switch, or the memory the show takes: the
// self-test says so and stops, with errorlevel 1, before anything is changed.
void check_virtual_8086(DosBus& bus) {
    const bool real_mode = (bus.read_cr0() & 1) == 0;
    line("machine status word: real mode, not virtual-8086", real_mode);
    if (real_mode) return;
    write_text(
        "     Already in Virtual-86 mode: a memory manager (EMM386, QEMM) runs DOS in it, and\r\n"
        "     the show cannot run there. Remove it from CONFIG.SYS; the other checks need the\r\n"
        "     switch to protected mode and are not made.\r\n");
    write_text("some failed\r\n");
    exit(1);
}

// Every check, in the order of the show's start-up; the XMS driver's and the block's
// need the ones before them.
void run() {
    TestBus bus;
    check_start_up();
    check_break_handlers();
    // The processor checks, as the arena makes them.
    check_flags(bus);
    check_virtual_8086(bus);
    const XmsBlock xms_block = check_xms_start(bus);
    if (!xms_block.ready) return;
    check_flat_mode(bus, xms_block);
    check_high_data();
    check_block(bus, xms_block);
    check_screen_shadow(bus.data(Seg::fs, xms_block.linear, 4 * machine::ScreenBytes + 16384).data());
    check_memory_routines();
    check_divisions();
    check_span_filler();
    check_display(bus);
    check_xms_end(bus, xms_block);
    check_keyboard_buffer();
    check_a20_off(bus, xms_block);
    check_exit_paths();
}

}  // namespace

}  // namespace echocube::dos::selftest

extern "C" [[noreturn]] void dos_main() {
    echocube::dos::install_break_handlers();
    echocube::dos::write_text("DOSTEST, echocube " ECHOCUBE_VERSION "\r\n");
    echocube::dos::selftest::run();
    const int failures = echocube::dos::selftest::failure_count();
    echocube::dos::write_text(failures == 0 ? "all passed\r\n" : "some failed\r\n");
    echocube::dos::exit(failures == 0 ? 0 : 1);
}
