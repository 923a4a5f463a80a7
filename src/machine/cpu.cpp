/*
 * Models the processor state that the start-up checks and flat real mode depend on. Writes to the
 * flags and CR0 are filtered by generation, and LGDT reads its table's limit and base through
 * Memory. The PE bit in CR0 then decides how a segment load works, by shifting the selector or by
 * decoding a descriptor from that table. The base and limit left in the segment register are what
 * linear() later checks and adds. Refused operations leave as a ProcessorFault.
 */
#include "machine/cpu.hpp"

#include <cstdio>

#include "machine/faults.hpp"

namespace echocube::machine {

namespace {

const char* generation_name(CpuGeneration generation) {
    switch (generation) {
        case CpuGeneration::i8086: return "8086";
        case CpuGeneration::i286: return "80286";
        case CpuGeneration::i386: return "80386";
    }
    return "?";
}

// Walks from the last byte down, so the first ends up lowest: 34h, 12h gives 1234h.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

const char* segment_name(Seg seg) {
    switch (seg) {
        case Seg::es: return "ES";
        case Seg::cs: return "CS";
        case Seg::ss: return "SS";
        case Seg::ds: return "DS";
        case Seg::fs: return "FS";
        case Seg::gs: return "GS";
    }
    return "?";
}

Cpu::Cpu(CpuGeneration generation, bool v86, Memory& memory) : generation_(generation), v86_(v86), memory_(memory) {
    // Goes through the generation's mask, so an 8086 starts with F002h rather than 0002h.
    write_flags(0x0002);
}

// Writing 7000h reads back as F002h on an 8086, 0002h on a 286 and 7002h on a 386, which tells the
// three apart.
void Cpu::write_flags(std::uint16_t value) {
    // Bit 1 always reads 1; bits 3, 5 and 15 read 0 on the 286 and later.
    std::uint16_t kept = static_cast<std::uint16_t>(value & 0x0FD5);
    switch (generation_) {
        case CpuGeneration::i8086: kept = static_cast<std::uint16_t>(kept | 0xF000); break;
        case CpuGeneration::i286: break;  // real mode: IOPL and NT cannot be set
        case CpuGeneration::i386: kept = static_cast<std::uint16_t>(kept | (value & 0x7000)); break;
    }
    flags_ = static_cast<std::uint16_t>(kept | 0x0002);
}

void Cpu::invalid_opcode(const char* what) const {
    char message[128];
    std::snprintf(message, sizeof message, "invalid opcode: %s on an %s", what, generation_name(generation_));
    throw ProcessorFault(message);
}

std::uint32_t Cpu::read_cr0() const {
    if (generation_ != CpuGeneration::i386) invalid_opcode("MOV from CR0");
    // PE is added only to the value read. cr0_ itself stays without it, so under virtual-8086 mode
    // load_segment still takes the real-mode path.
    return cr0_ | (v86_ ? 1u : 0u);
}

void Cpu::write_cr0(std::uint32_t value) {
    if (generation_ != CpuGeneration::i386) invalid_opcode("MOV to CR0");
    if (v86_) throw ProcessorFault("general protection fault: MOV to CR0 in virtual-8086 mode");
    cr0_ = value;
}

void Cpu::load_gdtr(std::uint32_t linear_address) {
    if (generation_ == CpuGeneration::i8086) invalid_opcode("LGDT");
    const auto pointer = memory_.range(linear_address, 6);
    gdt_limit_ = static_cast<std::uint16_t>(little_endian(pointer.subspan(0, 2)));
    gdt_base_ = little_endian(pointer.subspan(2, 4));
}

// Every check throws before the register is written, so a faulting load leaves the old selector,
// base and limit in place.
void Cpu::load_segment(Seg seg, std::uint16_t selector) {
    SegmentRegister& reg = segments_[index(seg)];
    if (!protected_mode()) {
        // Real mode: the base follows the selector; the hidden limit stays.
        reg.selector = selector;
        reg.base = static_cast<std::uint32_t>(selector) << 4;
        return;
    }
    char message[160];
    // The low three bits are not part of the offset; bit 2 would select a local table, which is
    // refused. The descriptor's last byte must lie within the limit: selector 0008h needs a limit
    // of at least 15.
    const std::uint32_t table_offset = selector & ~7u;
    if ((selector & 4) != 0 || table_offset + 7 > gdt_limit_) {
        std::snprintf(message, sizeof message,
                      "general protection fault: selector %04Xh lies outside the descriptor table "
                      "(limit %u)",
                      selector, gdt_limit_);
        throw ProcessorFault(message);
    }
    if (table_offset == 0) {
        // The null selector may be loaded into a data segment; any access through it faults.
        reg = {selector, 0, 0};
        return;
    }
    const auto descriptor = memory_.range(gdt_base_ + table_offset, 8);
    const std::uint8_t access = descriptor[5];
    const std::uint8_t flags = descriptor[6];
    const bool present = (access & 0x80) != 0;
    const bool code_or_data = (access & 0x10) != 0;
    const bool code = (access & 0x08) != 0;
    // Data segments can always be read; a code segment only if its bit 1 is set.
    const bool readable = !code || (access & 0x02) != 0;
    if (!code_or_data || !readable) {
        std::snprintf(message, sizeof message,
                      "general protection fault: descriptor %04Xh (access byte %02Xh) is not a "
                      "data segment",
                      selector, access);
        throw ProcessorFault(message);
    }
    if (!present) {
        std::snprintf(message, sizeof message, "segment not present: descriptor %04Xh", selector);
        throw ProcessorFault(message);
    }
    std::uint32_t limit = descriptor[0] | (descriptor[1] << 8) | ((flags & 0x0Fu) << 16);
    // A 20-bit limit of FFFFFh becomes FFFFFFFFh, the 4 GB that flat real mode needs.
    if ((flags & 0x80) != 0) limit = (limit << 12) | 0xFFF;  // 4 KB granularity
    reg.selector = selector;
    reg.base = descriptor[2] | (descriptor[3] << 8) | (descriptor[4] << 16) |
               (static_cast<std::uint32_t>(descriptor[7]) << 24);
    reg.limit = limit;
    descriptor[5] = static_cast<std::uint8_t>(access | 0x01);  // the processor marks it accessed
}

std::uint32_t Cpu::linear(Seg seg, std::uint32_t offset, std::uint32_t length) const {
    const SegmentRegister& reg = segments_[index(seg)];
    // Summed in 64 bits so that the end cannot wrap: FFFFFFFFh with 2 bytes gives 100000000h,
    // beyond even a 4 GB limit. The limit is the last valid offset, and an empty block still has
    // its offset checked.
    const std::uint64_t last = static_cast<std::uint64_t>(offset) + (length == 0 ? 0 : length - 1);
    if (last > reg.limit) {
        char message[192];
        std::snprintf(message, sizeof message,
                      "general protection fault: %s:%08Xh (%u bytes) lies beyond the segment's "
                      "limit of %08Xh",
                      segment_name(seg), offset, length, reg.limit);
        throw ProcessorFault(message);
    }
    return reg.base + offset;
}

}  // namespace echocube::machine
