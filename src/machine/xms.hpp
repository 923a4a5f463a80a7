// The XMS driver: extended memory handed out in blocks, reached by a far call to
// the entry point that multiplex interrupt 2Fh function 4310h gives.
//
// Registers in and out, as the driver defines them: AH = the function (XmsFunction,
// in machine/bus.hpp, lists each with its registers). On failure AX = 0 and BL holds
// the error code. Handle 0 is never given out.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/bus.hpp"
#include "machine/memory.hpp"
#include "machine/registers.hpp"

namespace echocube::machine {

enum class XmsResult : std::uint8_t {
    ok = 0x00,
    not_implemented = 0x80,
    out_of_memory = 0xA0,
    out_of_handles = 0xA1,
    invalid_handle = 0xA2,
    not_locked = 0xAA,
    locked = 0xAB,
    lock_overflow = 0xAC,
};

class XmsDriver {
public:
    XmsDriver(std::uint16_t version, std::uint32_t free_kb, Memory& memory);

    void call(Registers& regs);

    // The blocks the driver holds, for checks that nothing is left allocated.
    std::size_t allocated_blocks() const { return blocks_.size(); }
    std::size_t locked_blocks() const;
    // Makes the next allocation or lock fail with `result` (fault injection for tests).
    void fail_next_allocate(XmsResult result) { fail_allocate_ = result; }
    void fail_next_lock(XmsResult result) { fail_lock_ = result; }

    struct Block {
        std::uint16_t handle;
        std::uint32_t start_kb;
        std::uint32_t size_kb;
        std::uint8_t lock_count;
    };
    // The blocks handed out, in address order.
    const std::vector<Block>& blocks() const { return blocks_; }

    // The driver's bookkeeping as it stands (a saved machine's), and putting it back.
    struct State {
        std::vector<Block> blocks;
        std::uint16_t next_handle;
    };
    State state() const { return {blocks_, next_handle_}; }
    void set_state(const State& state) {
        blocks_ = state.blocks;
        next_handle_ = state.next_handle;
    }

private:
    std::uint32_t largest_free_kb() const;
    std::uint32_t total_free_kb() const;
    XmsResult allocate(std::uint32_t size_kb, std::uint16_t& handle);
    XmsResult free(std::uint16_t handle);
    XmsResult lock(std::uint16_t handle, std::uint32_t& address);
    XmsResult unlock(std::uint16_t handle);
    Block* find(std::uint16_t handle);

    std::uint16_t version_;
    std::uint32_t free_kb_;
    Memory& memory_;
    std::vector<Block> blocks_;
    std::uint16_t next_handle_ = 1;
    XmsResult fail_allocate_ = XmsResult::ok;
    XmsResult fail_lock_ = XmsResult::ok;
};

}  // namespace echocube::machine
