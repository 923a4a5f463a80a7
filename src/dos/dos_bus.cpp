#include "dos/dos_bus.hpp"

#include <cstring>
#include <string_view>

#include "dos/a20.hpp"
#include "dos/breaks.hpp"
#include "dos/dos.hpp"
#include "dos/flat_mode.hpp"
#include "platform/arena.hpp"

namespace echocube::dos {

using machine::Registers;
using machine::ScreenSegment;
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

// The trip's operands: the flat trip the show asked for, kept for the fault handlers.
SegmentTrip trip;

// The flags register's nested-task bit, which the program never leaves set.
constexpr std::uint16_t NestedTask = 0x4000;

constexpr std::uint8_t bit(Seg seg) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(seg)); }

}  // namespace

void DosBus::start_up_failure(std::string_view message) {
    constexpr std::string_view banner{platform::BannerText, sizeof platform::BannerText - 2};  // without "$"
    write_text(banner);
    write_text(message);
    end_program(static_cast<std::uint8_t>(machine::ExitCode::start_up_failed));
    __builtin_trap();  // a variant of the bus that returned
}

DosBus::DosBus() {
    const std::uint16_t own = own_segment();
    std::uint16_t fs = 0, gs = 0;
    asm("movw %%fs, %0\n\tmovw %%gs, %1" : "=r"(fs), "=r"(gs));
    selectors_ = {own, own, own, own, fs, gs};  // ES, CS, SS, DS, FS, GS
}

std::uint8_t DosBus::in(std::uint16_t port) {
    if (port == machine::PortInputStatus1) {
        status_read();
    } else {
        other_call();
    }
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void DosBus::out(std::uint16_t port, std::uint8_t value) {
    other_call();
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

void DosBus::status_read() {
    if (break_requested()) on_break();
    if (!screen_written_) return;
    screen_written_ = false;
    if (whole_screen_source_ != nullptr && shadow_.attached() && shadow_.known()) {
        shadow_.prepare(whole_screen_source_);
    }
}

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
    // The Screen may be written through this pointer behind its shadow's back.
    other_call();
    if (seg == Seg::es && shadow_.attached()) shadow_.forget();
    return {pointer, length};
}

bool DosBus::through_shadow(Seg seg, std::uint32_t offset, std::uint32_t extent) const {
    return seg == Seg::es && shadow_.attached() && selectors_[static_cast<std::size_t>(Seg::es)] == ScreenSegment &&
           offset <= machine::ScreenBytes && extent <= machine::ScreenBytes - offset;
}

void DosBus::write(Seg seg, std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
                   std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) {
    if (rows == 0 || row_bytes == 0) return;
    if (!through_shadow(seg, offset, (rows - 1) * stride + row_bytes)) {
        other_call();
        Bus::write(seg, offset, stride, source, source_stride, row_bytes, rows);
        return;
    }
    video_bytes_ += shadow_.write(offset, stride, source, source_stride, row_bytes, rows);
    screen_written_ = true;
    const bool whole_screen = offset == 0 && (rows == 1 || (stride == row_bytes && source_stride == row_bytes)) &&
                              (rows - 1) * stride + row_bytes == machine::ScreenBytes;
    whole_screen_source_ = whole_screen ? source : nullptr;
}

void DosBus::fill(Seg seg, std::uint32_t offset, std::uint8_t value, std::uint32_t length) {
    if (length == 0) return;
    if (!through_shadow(seg, offset, length)) {
        other_call();
        Bus::fill(seg, offset, value, length);
        return;
    }
    video_bytes_ += shadow_.fill(offset, value, length);
    screen_written_ = true;
    whole_screen_source_ = nullptr;
}

void DosBus::int10(Registers& regs) {
    other_call();
    const bool mode_set = regs.ah() == 0x00;
    const std::uint8_t mode = regs.al();
    if (mode_set && mode != machine::TextMode) show_started_ = true;
    dos::int10(regs);
    if (!mode_set) return;
    // Mode 13h clears video memory (unless bit 7 asks it not to): the shadow starts
    // out all zeros, as the Screen does. Video memory lies above 64 KB of the program,
    // so the shadow is used only once the data segments are flat.
    whole_screen_source_ = nullptr;
    if (mode == machine::GraphicsMode && shadow_storage_ != nullptr && flat_) {
        std::uint32_t* const runs = reinterpret_cast<std::uint32_t*>(shadow_storage_ + machine::ScreenBytes);
        shadow_.attach(shadow_storage_, linear_pointer(static_cast<std::uint32_t>(ScreenSegment) << 4), runs,
                       (shadow_storage_bytes_ - machine::ScreenBytes) / 4);
    } else {
        shadow_.detach();
    }
}

void DosBus::int21(Registers& regs) {
    other_call();
    // Terminate goes through end_program, whoever asks for it, so that a variant of
    // the bus sees the program end.
    if (regs.ah() == 0x4C) end_program(regs.al());
    dos::int21(regs);
}

void DosBus::int2f(Registers& regs) {
    other_call();
    dos::int2f(regs);
}

void DosBus::far_call(std::uint16_t segment, std::uint16_t offset, Registers& regs) {
    other_call();
    const auto function = static_cast<machine::XmsFunction>(regs.ah());
    dos::far_call(segment, offset, regs);
    if (function != machine::XmsFunction::local_enable_a20) return;
    // The arena goes on without looking at this call's result, and then every access
    // above 1 MB would land in conventional memory: make sure the line is on, and
    // that memory really does not wrap, before anything is allocated.
    if (regs.ax != 1) {
        start_up_failure("The A20 line could not be enabled (the XMS driver refused).\r\n");
    }
    if (memory_wraps_at_1mb()) {
        Registers off;
        off.ax = static_cast<std::uint16_t>(static_cast<unsigned>(machine::XmsFunction::local_disable_a20) << 8);
        off.ds = regs.ds;
        off.es = regs.es;
        dos::far_call(segment, offset, off);
        start_up_failure("The A20 line could not be enabled (memory above 1 MB wraps to 0).\r\n");
    }
}

std::uint16_t DosBus::read_flags() {
    if (flags_written_) return flags_seen_;
    std::uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
    return flags;
}

void DosBus::write_flags(std::uint16_t value) {
    // The value is written and read back at once, and the flags as found put back
    // (NT cleared): the show's processor test writes IF clear, NT set and IOPL 3,
    // none of which the program may keep. The test sees what the processor made of
    // the value.
    std::uint16_t seen;
    asm volatile(
        "pushfw\n\t"
        "popw %%dx\n\t"
        "pushw %%ax\n\t"
        "popfw\n\t"
        "pushfw\n\t"
        "popw %%ax\n\t"
        "andw %[keep], %%dx\n\t"
        "pushw %%dx\n\t"
        "popfw"
        : "=a"(seen)
        : "a"(value), [keep] "i"(static_cast<std::uint16_t>(~NestedTask))
        : "edx", "cc", "memory");
    flags_seen_ = seen;
    flags_written_ = true;
}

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

void DosBus::sti() {
    asm volatile("sti" : : : "memory");
    if (flat_hook_due_) {
        flat_hook_due_ = false;
        if (flat_hook_) flat_hook_(flat_context_);
    }
}

std::uint16_t DosBus::load_module(std::span<const std::uint8_t> image) {
    if (image.size() > module_area.size()) fatal("echocube: the module does not fit its area\r\n");
    std::memcpy(module_area.data(), image.data(), image.size());
    return segment_of(module_area.data());
}

void DosBus::run_stop_hook() {
    const Hook hook = stop_hook_;
    stop_hook_ = nullptr;
    if (hook) hook(stop_context_);
}

void DosBus::stop(std::uint8_t exit_code) {
    run_stop_hook();
    end_program(exit_code);
    __builtin_trap();  // a variant of the bus that returned
}

void DosBus::end_program(std::uint8_t exit_code) {
    // What was typed while the show ran is not for the prompt after it.
    if (show_started_) empty_keyboard_buffer();
    dos::exit(exit_code);
}

void DosBus::switch_to_flat_mode(std::uint32_t cr0_on, std::uint32_t cr0_off) {
    if (gdt_pointer_linear_ == 0) fatal("echocube: protected mode entered without a descriptor table\r\n");
    trip.fs = selectors_[static_cast<std::size_t>(Seg::fs)];
    trip.gs = selectors_[static_cast<std::size_t>(Seg::gs)];
    trip.es = selectors_[static_cast<std::size_t>(Seg::es)];
    trip.ds = selectors_[static_cast<std::size_t>(Seg::ds)];
    trip.stack_selector = StackSelector;
    // The show's table pointer as it stands in its module, and one for this layer's.
    std::memcpy(trip.table_pointer.data(), linear_pointer(gdt_pointer_linear_), trip.table_pointer.size());
    const std::uint32_t stack_table =
        own_base() + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(StackDescriptorTable.data()));
    trip.stack_table_pointer = {15,
                                0,
                                static_cast<std::uint8_t>(stack_table),
                                static_cast<std::uint8_t>(stack_table >> 8),
                                static_cast<std::uint8_t>(stack_table >> 16),
                                static_cast<std::uint8_t>(stack_table >> 24)};

    // PE on; FS, GS and ES, then SS from this layer's table, then the show's table back
    // in GDTR and DS last; PE off; the program's DS, ES and SS again (their bases come
    // back, the limits stay), FS and GS as they were. The show cleared IF before.
    make_segment_trip(trip, pending_mask_, cr0_on, cr0_off, own_segment());

    if (!flat_) {
        flat_ = true;
        install_fault_handlers(trip);
        flat_hook_due_ = true;
    }
}

}  // namespace echocube::dos
