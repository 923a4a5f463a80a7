// The flat memory arena: one contiguous, zero-filled block of extended memory,
// taken from the XMS driver at start-up and reached through 32-bit linear
// addresses in flat real mode. The module carries its own banner, messages and
// descriptor table in the program's memory, as a loaded module would.
#pragma once

#include <cstdint>
#include <span>

#include "machine/bus.hpp"

namespace echocube::platform {

class FlatArena {
public:
    explicit FlatArena(machine::Bus& bus);

    // The module's single entry point: bit 0 of `function` selects arena_init
    // (ArenaInit) or arena_shutdown (ArenaShutdown); `size_kb` is stored as
    // request_kb on every call.
    // arena_init returns the block's linear address; on a failed start-up check it
    // prints the banner and a message and ends the program with exit code 1.
    std::uint32_t arena_call(std::uint16_t function, std::uint16_t size_kb);

    // arena_base: the block's linear address (0 before arena_init).
    std::uint32_t base() const { return block_address_; }
    std::uint16_t request_kb() const { return request_kb_; }
    bool held() const { return held_; }

    // `length` bytes at arena offset `offset`, reached as arena_base + offset
    // through the flat data segment (FS = 0), checked once against its limit.
    std::span<std::uint8_t> bytes(std::uint32_t offset, std::uint32_t length);

    // The segment the module was loaded at, and where its descriptor table lies in
    // it (for tests that change a descriptor byte).
    std::uint16_t module_segment() const { return module_segment_; }
    static std::uint16_t descriptor_table_offset();

private:
    std::uint32_t arena_init();
    void arena_shutdown();
    void enter_flat_mode();
    [[noreturn]] void start_up_failure(std::uint16_t message_offset);
    bool xms(machine::XmsFunction function, std::uint16_t dx, std::uint16_t& ax_out, std::uint16_t& bx_out,
             std::uint16_t& dx_out);

    machine::Bus& bus_;
    std::uint16_t module_segment_;
    std::uint16_t request_kb_ = 0;
    std::uint16_t block_handle_ = 0;
    std::uint32_t block_address_ = 0;
    std::uint16_t driver_entry_offset_ = 0;
    std::uint16_t driver_entry_segment_ = 0;
    bool held_ = false;
};

// The function numbers of arena_call.
inline constexpr std::uint16_t ArenaInit = 0;
inline constexpr std::uint16_t ArenaShutdown = 1;

// The module's banner and its old-processor message, "$"-terminated for DOS's print
// function. A DOS program's start-up code prints them itself on an 8086 or a 286,
// where it cannot run this module's own check (it is 386 code).
inline constexpr char BannerText[] = "TOLVERA Version 0.3\r\n$";
inline constexpr char OldProcessorText[] =
    "This program requires 80386 or above processor due to use of flat\r\n"
    "address space.\r\n$";

// The request the show makes: the frame ring's 1,702,400 bytes in whole KB.
inline constexpr std::uint16_t ShowArenaKb = 1663;

}  // namespace echocube::platform
