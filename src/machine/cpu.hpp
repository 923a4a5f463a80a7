// The parts of the processor that the program uses.
//
// Flags register (16 bits as seen by PUSHF/POPF):
//   bits 12-13 IOPL, bit 14 NT, bit 15 reserved. The generation test rests on them:
//   8086/186: bits 12-15 always read 1; 286 in real mode: bits 12-15 always read 0;
//   386 and later: bits 12-14 writable, bit 15 reads 0. Bit 1 always reads 1;
//   bit 9 is the interrupt flag.
// Control register 0 (386 and later): bit 0 PE, protected mode enable. Under a
//   virtual-8086 memory manager the program runs with PE already set.
// GDTR: 16-bit limit and 32-bit base, loaded from a 6-byte pointer in memory.
// Segment registers: a visible selector and a hidden descriptor (base, limit).
//   In real mode a load sets base = selector * 16 and keeps the limit; in protected
//   mode it decodes the descriptor's eight bytes from the table in memory, so the
//   limits set in protected mode survive the return to real mode ("flat real mode").
//   A data access beyond its segment's limit is a general-protection fault.
#pragma once

#include <array>
#include <cstdint>

#include "machine/bus.hpp"
#include "machine/memory.hpp"
#include "machine/profile.hpp"

namespace echocube::machine {

struct SegmentRegister {
    std::uint16_t selector = 0;
    std::uint32_t base = 0;
    std::uint32_t limit = 0xFFFF;
};

class Cpu {
public:
    Cpu(CpuGeneration generation, bool v86, Memory& memory);

    CpuGeneration generation() const { return generation_; }

    std::uint16_t read_flags() const { return flags_; }
    void write_flags(std::uint16_t value);
    void cli() { flags_ = static_cast<std::uint16_t>(flags_ & ~InterruptFlag); }
    void sti() { flags_ = static_cast<std::uint16_t>(flags_ | InterruptFlag); }
    bool interrupts_enabled() const { return (flags_ & InterruptFlag) != 0; }

    std::uint32_t read_cr0() const;
    void write_cr0(std::uint32_t value);
    bool protected_mode() const { return (cr0_ & 1) != 0; }

    // LGDT: loads the register from the 6-byte pointer at `linear_address`.
    void load_gdtr(std::uint32_t linear_address);
    std::uint32_t gdt_base() const { return gdt_base_; }
    std::uint16_t gdt_limit() const { return gdt_limit_; }

    void load_segment(Seg seg, std::uint16_t selector);
    const SegmentRegister& segment(Seg seg) const { return segments_[index(seg)]; }

    // The linear address of `length` bytes at seg:offset, after the limit check.
    std::uint32_t linear(Seg seg, std::uint32_t offset, std::uint32_t length) const;

    static constexpr std::uint16_t InterruptFlag = 0x0200;

    // The registers as they stand (a saved machine's), and putting them back.
    struct State {
        std::uint16_t flags;
        std::uint32_t cr0;
        std::uint32_t gdt_base;
        std::uint16_t gdt_limit;
        std::array<SegmentRegister, 6> segments;
    };
    State state() const { return {flags_, cr0_, gdt_base_, gdt_limit_, segments_}; }
    void set_state(const State& state) {
        flags_ = state.flags;
        cr0_ = state.cr0;
        gdt_base_ = state.gdt_base;
        gdt_limit_ = state.gdt_limit;
        segments_ = state.segments;
    }

private:
    static constexpr std::size_t index(Seg seg) { return static_cast<std::size_t>(seg); }
    [[noreturn]] void invalid_opcode(const char* what) const;

    CpuGeneration generation_;
    bool v86_;
    Memory& memory_;
    std::uint16_t flags_ = 0x0002;
    std::uint32_t cr0_ = 0;
    std::uint32_t gdt_base_ = 0;
    std::uint16_t gdt_limit_ = 0;
    std::array<SegmentRegister, 6> segments_{};
};

const char* segment_name(Seg seg);

}  // namespace echocube::machine
