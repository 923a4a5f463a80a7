// The machine seam on the real PC: ports with IN and OUT, the interrupt services,
// the far call to the XMS driver, the flags register with PUSHF and POPF, the
// machine status word and CR0, LGDT, and the trip into protected mode and back
// that gives the data segments their flat limits.
//
// The compiler's code runs with DS = ES = SS = the program's own segment and cannot
// have them changed under it: a pointer is an offset from that base. So the data
// segments that the show names (DS = its module, ES = the Screen, FS = 0) are kept
// here as the selectors it loaded, and data(seg, offset, length) turns one into a
// pointer from that segment's base. FS and GS, which the compiler never uses, are
// loaded for real as well.
//
// The flags register: a value written is read back at once and the flags as found
// put back, so that the processor test's IF clear, NT set and IOPL 3 never stay; the
// next read gives what the processor made of the value.
//
// XMS: after the local enable of A20 the result is checked, and memory is tested for
// wrapping at 1 MB; either failure is a start-up failure (banner, message, exit code 1),
// made before anything is allocated. When the program ends after the show has set a
// video mode, the BIOS keyboard buffer is emptied.
//
// The switch to flat real mode arrives as a sequence of seam calls: CR0 with PE set,
// the segment loads in protected mode, CR0 with PE clear. The C++ code between them
// could not run with DS holding a protected-mode selector, so the processor is
// switched in one assembly sequence when the sequence completes, at the write that
// clears PE: PE on, the loads that were asked for, in their order of effect, the
// program's own SS given a flat limit too (through a descriptor table of this layer,
// since SS needs a 16-bit stack), PE off, and the real-mode segments back. The
// result is what the show's sequence asks of the processor, with no C++ code run in
// protected mode (flat_mode.hpp: the trip, and the fault handlers that are installed
// after the first one).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "dos/screen_shadow.hpp"
#include "machine/bus.hpp"

namespace echocube::dos {

class DosBus : public machine::Bus {
public:
    DosBus();

    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;
    std::span<std::uint8_t> data(machine::Seg seg, std::uint32_t offset, std::uint32_t length) override;
    // On the Screen, through its shadow once mode 13h is set (screen_shadow.hpp): only
    // the words that change reach video memory.
    void write(machine::Seg seg, std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
               std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) override;
    void fill(machine::Seg seg, std::uint32_t offset, std::uint8_t value, std::uint32_t length) override;

    void int10(machine::Registers& regs) override;
    void int21(machine::Registers& regs) override;
    void int2f(machine::Registers& regs) override;
    void far_call(std::uint16_t segment, std::uint16_t offset, machine::Registers& regs) override;

    std::uint16_t read_flags() override;
    void write_flags(std::uint16_t value) override;
    std::uint32_t read_cr0() override;
    void write_cr0(std::uint32_t value) override;
    void load_gdtr(std::uint32_t linear_address) override;
    std::uint16_t segment(machine::Seg seg) override;
    void load_segment(machine::Seg seg, std::uint16_t selector) override;
    void cli() override;
    void sti() override;

    std::uint16_t load_module(std::span<const std::uint8_t> image) override;
    [[noreturn]] void end_program(std::uint8_t exit_code) override;

    // Called once the data segments have their flat limits, at the show's STI right
    // after the switch: the first moment at which data above 64 KB may be touched, with
    // interrupts on again.
    using Hook = void (*)(void* context);
    void on_flat_mode(Hook hook, void* context) {
        flat_hook_ = hook;
        flat_context_ = context;
    }
    bool flat() const { return flat_; }

    // What to run before the program ends while the show plays (Ctrl+C, Ctrl+Break, a
    // file that cannot be written): the show's own shutdown (the arena given back, text
    // mode), so that what is said after it reaches the text screen.
    void on_stop(Hook hook, void* context) {
        stop_hook_ = hook;
        stop_context_ = context;
    }
    // The stop hook, then the end with `exit_code`.
    [[noreturn]] void stop(std::uint8_t exit_code);

    // A start-up failure of the DOS layer's own, as the arena prints its own: the
    // banner, the message (CR LF lines), exit code 1.
    [[noreturn]] void start_up_failure(std::string_view message);

    // Where the Screen's shadow is kept (`bytes`, 64,000 of them for the shadow and the
    // rest for the runs found ahead of a write; above 64 KB), from the next mode 13h set
    // on; without it every block goes straight to video memory.
    void keep_screen_shadow(std::uint8_t* storage, std::uint32_t bytes) {
        shadow_storage_ = storage;
        shadow_storage_bytes_ = bytes;
    }
    // The bytes written to video memory through the Screen's shadow so far.
    std::uint32_t video_bytes_written() const { return video_bytes_; }

protected:
    ~DosBus() = default;
    // Every read of the input status register, by any variant of the bus: the first
    // after a block of the whole Screen has been written has that block compared ahead
    // of its next write (screen_shadow.hpp). Any other call of the seam forgets it.
    void status_read();
    void other_call() { shadow_.unprepare(); }
    // The stop hook, once.
    void run_stop_hook();
    // Ctrl+C or Ctrl+Break has been pressed (breaks.hpp), seen at a status read: what
    // the variant of the bus makes of it. Here nothing: the self-test goes on.
    virtual void on_break() {}
    // A video mode other than text has been set: the show has begun.
    bool show_started() const { return show_started_; }

private:
    void switch_to_flat_mode(std::uint32_t cr0_on, std::uint32_t cr0_off);
    // True when a block of the Screen (ES = A000h) goes through the shadow.
    bool through_shadow(machine::Seg seg, std::uint32_t offset, std::uint32_t extent) const;

    static constexpr std::size_t SegCount = 6;
    // The selectors the show loaded, by machine::Seg.
    std::array<std::uint16_t, SegCount> selectors_{};
    // Protected mode asked for and not yet left: the loads made meanwhile.
    bool protected_pending_ = false;
    std::uint32_t cr0_on_ = 0;
    std::uint8_t pending_mask_ = 0;  // bit n: machine::Seg n was loaded
    std::uint32_t gdt_pointer_linear_ = 0;
    bool flat_ = false;
    bool flat_hook_due_ = false;
    // The flags as the processor returned the last value written, for read_flags.
    bool flags_written_ = false;
    std::uint16_t flags_seen_ = 0;
    // A video mode other than text has been set: the show has begun.
    bool show_started_ = false;
    Hook flat_hook_ = nullptr;
    void* flat_context_ = nullptr;
    Hook stop_hook_ = nullptr;
    void* stop_context_ = nullptr;
    std::uint8_t* shadow_storage_ = nullptr;
    std::uint32_t shadow_storage_bytes_ = 0;
    ScreenShadow shadow_;
    // The source of the last block written, if it was the whole Screen, and whether a
    // Screen write has come since the last status read.
    const std::uint8_t* whole_screen_source_ = nullptr;
    bool screen_written_ = false;
    std::uint32_t video_bytes_ = 0;
};

class PaceLog;

// The bus of the show itself: the real ports, and the pace log when ECHOCUBE /PACE
// asks for one (see pace.hpp).
class ShowBus final : public DosBus {
public:
    ~ShowBus() = default;

    void keep_pace(PaceLog& log) { pace_ = &log; }

    std::uint8_t in(std::uint16_t port) override;
    std::span<std::uint8_t> data(machine::Seg seg, std::uint32_t offset, std::uint32_t length) override;
    void write(machine::Seg seg, std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
               std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) override;
    void fill(machine::Seg seg, std::uint32_t offset, std::uint8_t value, std::uint32_t length) override;
    // Prints the pace report after a show that ran to its end.
    [[noreturn]] void end_program(std::uint8_t exit_code) override;

protected:
    // Ctrl+C or Ctrl+Break ends the show as Esc ends its last phase: the show's shutdown,
    // exit code 0 (and the pace report, of what was shown).
    void on_break() override { stop(0); }

private:
    PaceLog* pace_ = nullptr;
};

}  // namespace echocube::dos
