/*
 * Keeps at most one extended memory block, with its handle and a flag shared by the functions
 * here. Reserving asks the XMS driver for its version, then its largest free block, then allocates
 * and locks. Each refusal returns 0, and release undoes what was taken.
 */
#include "dos/high_state.hpp"

#include <array>

#include "dos/dos.hpp"
#include "dos/dos_bus.hpp"
#include "machine/bus.hpp"

namespace echocube::dos {

namespace {

using machine::Registers;
using machine::XmsFunction;

std::uint32_t driver = 0;  // the XMS driver's entry point
std::uint16_t block_handle = 0;
bool held = false;

// For allocate and lock a result of 0 means refusal; the handle or address comes back in `regs`.
std::uint16_t xms(XmsFunction function, std::uint16_t dx, Registers& regs) {
    return xms_call(driver, static_cast<std::uint8_t>(function), dx, regs);
}

// "N" in decimal into `text` from `at` on; returns where it ends.
std::size_t put_decimal(std::array<char, 160>& text, std::size_t at, std::uint32_t value) {
    return at + format_decimal(value, text.data() + at);
}

// The 160 characters must hold the whole message: its fixed parts take 121, the numbers at most 5
// and 6 digits.
std::size_t put_text(std::array<char, 160>& text, std::size_t at, std::string_view part) {
    for (char c : part) text[at++] = c;
    return at;
}

}  // namespace

std::uint32_t reserve_high_block(std::uint16_t size_kb, std::uint16_t arena_kb) {
    driver = xms_entry();
    if (driver == 0) return 0;
    Registers regs;
    if (xms(XmsFunction::version, 0, regs) < 0x0200) return 0;
    const std::uint16_t largest = xms(XmsFunction::query_free, 0, regs);
    // Summed in 32 bits, so 65535 + 1 gives 65536 and not 0.
    if (static_cast<std::uint32_t>(largest) < static_cast<std::uint32_t>(size_kb) + arena_kb) return 0;
    if (xms(XmsFunction::allocate, size_kb, regs) == 0) return 0;
    block_handle = regs.dx;
    // Set before the lock, since release_high_block does nothing unless `held` is true.
    held = true;
    add_exit_hook(&release_high_block);
    if (xms(XmsFunction::lock, block_handle, regs) == 0) {
        release_high_block();
        return 0;
    }
    // DX is the high half: DX = 0011h, BX = 0000h gives 00110000h.
    return (static_cast<std::uint32_t>(regs.dx) << 16) | regs.bx;
}

void high_block_missing(DosBus& bus, std::uint16_t size_kb, std::uint16_t arena_kb) {
    std::array<char, 160> text{};
    std::size_t at =
        put_text(text, 0, "Not enough continuous XMS memory available for the show's state: a\r\nsecond block of ");
    at = put_decimal(text, at, size_kb);
    at = put_text(text, at, " kB is required, ");
    at = put_decimal(text, at, static_cast<std::uint32_t>(size_kb) + arena_kb);
    at = put_text(text, at, " kB of XMS in all.\r\n");
    bus.start_up_failure({text.data(), at});
}

void release_high_block() {
    if (!held) return;
    // Cleared first, so the exit hook finds nothing to do after an earlier release.
    held = false;
    Registers regs;
    xms(XmsFunction::unlock, block_handle, regs);  // refused if it was never locked: no matter
    xms(XmsFunction::free, block_handle, regs);
}

bool high_block_held() { return held; }

}  // namespace echocube::dos
