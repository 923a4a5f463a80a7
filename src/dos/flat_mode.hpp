// Flat real mode on the real PC: the trip into protected mode and back that gives the
// data segments 4 GB limits, and the fault handlers that make it last.
//
// Real mode keeps whatever limits the last protected-mode segment load left in the
// hidden descriptors, and other software may load them again: a BIOS block move
// (INT 15h, 87h), a memory manager, a disk cache that copies through extended memory
// while DOS writes a file. From then on an access beyond 64 KB of a segment raises an
// exception: interrupt 0Dh (general protection) through DS, ES, FS or GS, interrupt
// 0Ch (stack fault) through SS, which the program's EBP-based accesses use. In real
// mode those vectors are also the hardware interrupts IRQ 5 and IRQ 4, so each
// handler first reads the interrupt controller's in-service register: with the IRQ's
// bit set it passes control on to the vector's previous owner; otherwise it makes the
// trip again and returns with IRET to the faulting instruction, which runs again with
// flat limits. A fault that flat limits do not cure comes back at once, as it would
// under the system's own handler.
//
// The handlers are installed once the first trip has been made and removed when the
// program ends (an exit hook), whatever way it ends.
#pragma once

#include <array>
#include <cstdint>

namespace echocube::dos {

// A trip's operands. The trip runs with interrupts off and the non-maskable interrupt
// masked, and touches no memory but these (read through CS) while a segment register
// holds a protected-mode selector.
struct SegmentTrip {
    std::uint16_t fs, gs, es, ds;  // the selectors loaded in protected mode
    std::uint16_t stack_selector;
    std::array<std::uint8_t, 6> table_pointer;        // for FS, GS, ES and DS; GDTR keeps it
    std::array<std::uint8_t, 6> stack_table_pointer;  // for SS
};

// Bits of a trip's mask: the data segments to load, bit n for machine::Seg n.
inline constexpr std::uint8_t TripEs = 0x01, TripDs = 0x08, TripFs = 0x10, TripGs = 0x20;
inline constexpr std::uint8_t TripAllData = TripEs | TripDs | TripFs | TripGs;

// Protected mode on (CR0 = cr0_on), the segments of `mask` and SS loaded, protected mode
// off (CR0 = cr0_off), then DS = ES = SS = real_segment again and FS and GS as they were:
// their bases come back, the limits of the loaded descriptors stay. The flags (and so
// the interrupt flag) are as they were afterwards.
void make_segment_trip(const SegmentTrip& trip, std::uint8_t mask, std::uint32_t cr0_on, std::uint32_t cr0_off,
                       std::uint16_t real_segment);

// Installs the two fault handlers, which make `flat` (all four data segments) again
// when they take a fault, and arranges for their removal at exit.
void install_fault_handlers(const SegmentTrip& flat);
// Puts the vectors back as they were (the exit hook does it too).
void remove_fault_handlers();
bool fault_handlers_installed();
// How many times a handler has made the flat trip again.
std::uint32_t fault_reentries();

}  // namespace echocube::dos

// The handlers' entries, for the self-test to call as the processor would, and the
// far addresses (offset in the low half) each passes its IRQ on to: the vector's
// previous owner, which the self-test replaces for a moment.
extern "C" void echocube_fault_0c();
extern "C" void echocube_fault_0d();
extern "C" std::uint32_t echocube_fault_chain_0c;
extern "C" std::uint32_t echocube_fault_chain_0d;
