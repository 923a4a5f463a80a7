#include "dos/flat_mode.hpp"

#include <cstddef>

#include "dos/dos.hpp"
#include "machine/registers.hpp"

// The trip, the handlers and their data. Everything the trip reads while a segment
// register holds a protected-mode selector is reached through CS, which is never
// reloaded: SI holds the trip's offset. No stack access is made between the two
// writes of CR0 (SS's base is 0 in protected mode).
//
//   echocube_segment_trip: EAX = CR0 with PE, EDX = CR0 without, BL = the mask,
//   CX = the real-mode segment for DS, ES and SS afterwards, SI = the trip.
//
// Port 70h: writing 8Dh masks the NMI (bit 7) with CMOS register D selected, 0Dh
// unmasks it; each write is followed by a read of port 71h, as the CMOS expects. Port
// 20h: OCW3 0Bh makes the next read return the in-service register, 0Ah puts the
// request register back, which the BIOS reads by default.
extern "C" {
std::uint32_t echocube_fault_chain_0c = 0;
std::uint32_t echocube_fault_chain_0d = 0;
std::uint32_t echocube_fault_count = 0;
echocube::dos::SegmentTrip echocube_flat_trip{};
void echocube_segment_trip();
}

static_assert(offsetof(echocube::dos::SegmentTrip, fs) == 0 && offsetof(echocube::dos::SegmentTrip, gs) == 2 &&
              offsetof(echocube::dos::SegmentTrip, es) == 4 && offsetof(echocube::dos::SegmentTrip, ds) == 6 &&
              offsetof(echocube::dos::SegmentTrip, stack_selector) == 8 &&
              offsetof(echocube::dos::SegmentTrip, table_pointer) == 10 &&
              offsetof(echocube::dos::SegmentTrip, stack_table_pointer) == 16);

asm(R"(
    .text
    .globl echocube_segment_trip
    .type echocube_segment_trip, @function
echocube_segment_trip:
    pushfw
    cli
    pushw %fs
    pushw %gs
    pushl %eax
    movb $0x8D, %al
    outb %al, $0x70
    inb $0x71, %al
    popl %eax
    lgdtl %cs:10(%esi)
    movl %eax, %cr0
    jmp 1f
1:
    testb $0x10, %bl
    jz 2f
    movw %cs:0(%esi), %fs
2:
    testb $0x20, %bl
    jz 3f
    movw %cs:2(%esi), %gs
3:
    testb $0x01, %bl
    jz 4f
    movw %cs:4(%esi), %es
4:
    lgdtl %cs:16(%esi)
    movw %cs:8(%esi), %ss
    lgdtl %cs:10(%esi)
    testb $0x08, %bl
    jz 5f
    movw %cs:6(%esi), %ds
5:
    movl %edx, %cr0
    jmp 6f
6:
    movw %cx, %ss
    movw %cx, %ds
    movw %cx, %es
    popw %gs
    popw %fs
    movb $0x0D, %al
    outb %al, $0x70
    inb $0x71, %al
    popfw
    retl

    .macro ECHOCUBE_FAULT_ENTRY name, irq_bit, chain
    .globl \name
    .type \name, @function
\name:
    pushw %ax
    movb $0x0B, %al
    outb %al, $0x20
    inb $0x20, %al
    movb %al, %ah
    movb $0x0A, %al
    outb %al, $0x20
    testb $\irq_bit, %ah
    popw %ax
    jz echocube_fault_reenter
    ljmpw *%cs:\chain
    .endm

    ECHOCUBE_FAULT_ENTRY echocube_fault_0c, 0x10, echocube_fault_chain_0c
    ECHOCUBE_FAULT_ENTRY echocube_fault_0d, 0x20, echocube_fault_chain_0d

echocube_fault_reenter:
    pushal
    pushw %ds
    pushw %es
    movl %cr0, %eax
    movl %eax, %edx
    orb $1, %al
    andb $0xFE, %dl
    movb $0x39, %bl
    movw %ss, %cx
    movl $echocube_flat_trip, %esi
    calll echocube_segment_trip
    addl $1, %cs:echocube_fault_count
    popw %es
    popw %ds
    popal
    iretw
)");

namespace echocube::dos {

namespace {

using machine::Registers;

constexpr std::uint8_t StackFaultVector = 0x0C;
constexpr std::uint8_t ProtectionFaultVector = 0x0D;

bool installed = false;

std::uint32_t get_vector(std::uint8_t vector) {
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(0x3500 | vector);
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
    return (static_cast<std::uint32_t>(regs.es) << 16) | regs.bx;
}

void set_vector(std::uint8_t vector, std::uint32_t far_address) {
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(0x2500 | vector);
    regs.dx = static_cast<std::uint16_t>(far_address);
    regs.ds = static_cast<std::uint16_t>(far_address >> 16);
    regs.es = own_segment();
    int21(regs);
}

std::uint32_t own_far(void (*handler)()) {
    return (static_cast<std::uint32_t>(own_segment()) << 16) |
           static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(handler));
}

}  // namespace

void make_segment_trip(const SegmentTrip& trip, std::uint8_t mask, std::uint32_t cr0_on, std::uint32_t cr0_off,
                       std::uint16_t real_segment) {
    std::uint32_t clobbered = cr0_on;  // AL carries the CMOS index
    asm volatile("calll echocube_segment_trip"
                 : "+a"(clobbered)
                 : "d"(cr0_off), "b"(std::uint32_t{mask}), "c"(std::uint32_t{real_segment}), "S"(&trip)
                 : "memory", "cc");
}

void install_fault_handlers(const SegmentTrip& flat) {
    if (installed) return;
    echocube_flat_trip = flat;
    echocube_fault_chain_0c = get_vector(StackFaultVector);
    echocube_fault_chain_0d = get_vector(ProtectionFaultVector);
    set_vector(StackFaultVector, own_far(&echocube_fault_0c));
    set_vector(ProtectionFaultVector, own_far(&echocube_fault_0d));
    installed = true;
    add_exit_hook(&remove_fault_handlers);
}

bool fault_handlers_installed() { return installed; }

void remove_fault_handlers() {
    if (!installed) return;
    set_vector(ProtectionFaultVector, echocube_fault_chain_0d);
    set_vector(StackFaultVector, echocube_fault_chain_0c);
    installed = false;
}

std::uint32_t fault_reentries() { return echocube_fault_count; }

}  // namespace echocube::dos
