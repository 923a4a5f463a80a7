#include "dos/dos_bus.hpp"

#include <cstring>

#include "dos/dos.hpp"

namespace echocube::dos {

using machine::Registers;
using machine::Seg;

namespace {

constexpr std::uint32_t RealModeLimit = 0x10000;

// Where the show's module (its descriptor table and messages) is placed: in the
// program's first 64 KB, on a paragraph boundary, so that it starts at offset 0 of
// a segment of its own, as a module loaded by DOS would.
alignas(16) std::array<std::uint8_t, 1024> module_area;

// The descriptor table of this layer, for SS alone: selector 8 is a data segment
// with base 0, a 4 GB limit (FFFFFh pages) and the B bit clear (CFh would set it),
// so that the stack stays a 16-bit stack: PUSH, CALL and interrupts use SP.
alignas(8) constexpr std::array<std::uint8_t, 16> StackDescriptorTable{0,    0,    0,    0,    0,    0,    0,    0,
                                                                       0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x8F, 0x00};
constexpr std::uint16_t StackSelector = 8;

// The trip's operands, at fixed addresses: during the switch every general
// register is taken, so they are read as direct memory operands.
struct FlatTrip {
    std::uint16_t fs, gs, es, ds;
    std::array<std::uint8_t, 6> stack_table_pointer;  // limit 15, linear base
};
FlatTrip trip;

constexpr std::uint8_t bit(Seg seg) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(seg)); }

}  // namespace

DosBus::DosBus() {
    const std::uint16_t own = own_segment();
    std::uint16_t fs = 0, gs = 0;
    asm("movw %%fs, %0\n\tmovw %%gs, %1" : "=r"(fs), "=r"(gs));
    selectors_ = {own, own, own, own, fs, gs};  // ES, CS, SS, DS, FS, GS
}

std::uint8_t DosBus::in(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void DosBus::out(std::uint16_t port, std::uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

std::span<std::uint8_t> DosBus::data(Seg seg, std::uint32_t offset, std::uint32_t length) {
    const std::uint32_t linear = static_cast<std::uint32_t>(selectors_[static_cast<std::size_t>(seg)]) * 16 + offset;
    std::uint8_t* const pointer = linear_pointer(linear);
    if (!flat_) {
        // A real 386 faults on an offset beyond 64 KB in real mode; DOSBox does not,
        // so the limit is checked here: both the show's segment and the program's.
        const auto from = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
        if (offset + length > RealModeLimit || from + length > RealModeLimit) {
            fatal("echocube: data beyond 64 KB before flat real mode\r\n");
        }
    }
    return {pointer, length};
}

void DosBus::int10(Registers& regs) { dos::int10(regs); }

void DosBus::int21(Registers& regs) {
    // Terminate goes through end_program, whoever asks for it, so that a variant of
    // the bus sees the program end.
    if (regs.ah() == 0x4C) end_program(regs.al());
    dos::int21(regs);
}

void DosBus::int2f(Registers& regs) { dos::int2f(regs); }

void DosBus::far_call(std::uint16_t segment, std::uint16_t offset, Registers& regs) {
    dos::far_call(segment, offset, regs);
}

std::uint16_t DosBus::read_flags() {
    std::uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
    return flags;
}

void DosBus::write_flags(std::uint16_t value) { asm volatile("pushw %0\n\tpopfw" : : "r"(value) : "cc", "memory"); }

std::uint32_t DosBus::read_cr0() {
    // The machine status word is CR0's low half and may be read in any mode; CR0
    // itself is privileged under a virtual-8086 manager.
    std::uint16_t msw;
    asm volatile("smsw %0" : "=r"(msw));
    if ((msw & 1) != 0) return msw;
    if (protected_pending_) return cr0_on_;
    std::uint32_t cr0;
    asm volatile("movl %%cr0, %0" : "=r"(cr0));
    return cr0;
}

void DosBus::write_cr0(std::uint32_t value) {
    if (protected_pending_) {
        if ((value & 1) != 0) {
            cr0_on_ = value;
            return;
        }
        protected_pending_ = false;
        switch_to_flat_mode(cr0_on_, value);
        return;
    }
    if ((value & 1) != 0) {
        protected_pending_ = true;
        cr0_on_ = value;
        pending_mask_ = 0;
        return;
    }
    asm volatile("movl %0, %%cr0" : : "r"(value) : "memory");
}

void DosBus::load_gdtr(std::uint32_t linear_address) {
    std::uint8_t* const pointer = linear_pointer(linear_address);
    if (reinterpret_cast<std::uintptr_t>(pointer) + 6 > RealModeLimit) {
        fatal("echocube: descriptor table pointer beyond 64 KB\r\n");
    }
    asm volatile("lgdtl (%0)" : : "r"(pointer) : "memory");
    gdt_pointer_linear_ = linear_address;
}

std::uint16_t DosBus::segment(Seg seg) { return selectors_[static_cast<std::size_t>(seg)]; }

void DosBus::load_segment(Seg seg, std::uint16_t selector) {
    selectors_[static_cast<std::size_t>(seg)] = selector;
    if (protected_pending_) {
        pending_mask_ = static_cast<std::uint8_t>(pending_mask_ | bit(seg));
        return;
    }
    // FS and GS are the show's alone and are loaded as asked; DS, ES and SS stay the
    // program's (their selectors above give the show's view).
    if (seg == Seg::fs) asm volatile("movw %0, %%fs" : : "r"(selector));
    if (seg == Seg::gs) asm volatile("movw %0, %%gs" : : "r"(selector));
}

void DosBus::cli() { asm volatile("cli" : : : "memory"); }

void DosBus::sti() { asm volatile("sti" : : : "memory"); }

std::uint16_t DosBus::load_module(std::span<const std::uint8_t> image) {
    if (image.size() > module_area.size()) fatal("echocube: the module does not fit its area\r\n");
    std::memcpy(module_area.data(), image.data(), image.size());
    return segment_of(module_area.data());
}

void DosBus::end_program(std::uint8_t exit_code) { dos::exit(exit_code); }

void DosBus::switch_to_flat_mode(std::uint32_t cr0_on, std::uint32_t cr0_off) {
    if (gdt_pointer_linear_ == 0) fatal("echocube: protected mode entered without a descriptor table\r\n");
    trip.fs = selectors_[static_cast<std::size_t>(Seg::fs)];
    trip.gs = selectors_[static_cast<std::size_t>(Seg::gs)];
    trip.es = selectors_[static_cast<std::size_t>(Seg::es)];
    trip.ds = selectors_[static_cast<std::size_t>(Seg::ds)];
    const std::uint32_t stack_table =
        own_base() + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(StackDescriptorTable.data()));
    trip.stack_table_pointer = {15,
                                0,
                                static_cast<std::uint8_t>(stack_table),
                                static_cast<std::uint8_t>(stack_table >> 8),
                                static_cast<std::uint8_t>(stack_table >> 16),
                                static_cast<std::uint8_t>(stack_table >> 24)};
    // BL: which segments to load, bit n for machine::Seg n.
    const std::uint32_t mask = pending_mask_;
    const std::uint32_t show_table = gdt_pointer_linear_ - own_base();
    const std::uint32_t own = own_segment();

    // PE on and a short jump; FS, GS and ES, then SS from this layer's table, then
    // the show's table back in GDTR and DS last, since its selector is read through
    // DS; PE off and a short jump; the program's DS, ES and SS again (their bases
    // come back, the limits stay), FS and GS as they were. Interrupts are off (the
    // show cleared IF before), and nothing touches memory while SS or DS holds a
    // protected-mode selector.
    asm volatile(
        "pushw %%fs\n\t"
        "pushw %%gs\n\t"
        "movl %%eax, %%cr0\n\t"
        "jmp 1f\n"
        "1:\n\t"
        "testb %[fs_bit], %%bl\n\t"
        "jz 2f\n\t"
        "movw %[fs], %%fs\n"
        "2:\n\t"
        "testb %[gs_bit], %%bl\n\t"
        "jz 3f\n\t"
        "movw %[gs], %%gs\n"
        "3:\n\t"
        "testb %[es_bit], %%bl\n\t"
        "jz 4f\n\t"
        "movw %[es], %%es\n"
        "4:\n\t"
        "lgdtl %[stack_table]\n\t"
        "movw %%si, %%ss\n\t"
        "lgdtl (%%edi)\n\t"
        "testb %[ds_bit], %%bl\n\t"
        "jz 5f\n\t"
        "movw %[ds], %%ds\n"
        "5:\n\t"
        "movl %%edx, %%cr0\n\t"
        "jmp 6f\n"
        "6:\n\t"
        "movw %%cx, %%ss\n\t"
        "movw %%cx, %%ds\n\t"
        "movw %%cx, %%es\n\t"
        "popw %%gs\n\t"
        "popw %%fs"
        :
        : "a"(cr0_on), "d"(cr0_off), "b"(mask), "c"(own), "D"(show_table),
          "S"(std::uint32_t{StackSelector}), [fs] "m"(trip.fs), [gs] "m"(trip.gs), [es] "m"(trip.es), [ds] "m"(trip.ds),
          [stack_table] "m"(trip.stack_table_pointer), [fs_bit] "i"(bit(Seg::fs)), [gs_bit] "i"(bit(Seg::gs)),
          [es_bit] "i"(bit(Seg::es)), [ds_bit] "i"(bit(Seg::ds))
        : "memory", "cc");

    flat_ = true;
    if (flat_hook_) flat_hook_(flat_context_);
}

}  // namespace echocube::dos
