/*
 * Hands out extended memory in whole KB and reports through registers. A call is dispatched on AH
 * to a small operation that works on blocks_ and returns an XmsResult, which is then turned into
 * AX and BL. Free space is not stored anywhere: it is worked out from the gaps between blocks, so
 * blocks_ must stay in address order and free of overlaps. A block goes from allocated to locked
 * and back, and can be freed only when its lock count is 0.
 */
#include "machine/xms.hpp"

#include <algorithm>
#include <utility>

namespace echocube::machine {

namespace {

// Limits the blocks held at one time, not over the driver's life: freeing one makes room for
// another.
constexpr std::size_t MaxHandles = 32;
constexpr std::uint16_t DriverRevision = 0x0300;

}  // namespace

XmsDriver::XmsDriver(std::uint16_t version, std::uint32_t free_kb, Memory& memory)
    : version_(version), free_kb_(free_kb), memory_(memory) {}

void XmsDriver::call(Registers& regs) {
    // Keeps BH and replaces BL: an unknown handle with BX=1234h gives AX=0 and BX=12A2h.
    auto finish = [&regs](XmsResult result) {
        regs.ax = result == XmsResult::ok ? 1 : 0;
        regs.bx = static_cast<std::uint16_t>((regs.bx & 0xFF00) | static_cast<std::uint8_t>(result));
    };
    switch (static_cast<XmsFunction>(regs.ah())) {
        case XmsFunction::version:  // Get XMS Version Number
            regs.ax = version_;
            regs.bx = DriverRevision;
            regs.dx = 1;
            return;
        case XmsFunction::local_enable_a20:  // Local Enable A20
            memory_.set_a20(true);
            finish(XmsResult::ok);
            return;
        case XmsFunction::local_disable_a20:  // Local Disable A20
            memory_.set_a20(false);
            finish(XmsResult::ok);
            return;
        case XmsFunction::query_free: {  // Query Free Extended Memory
            const std::uint32_t largest = largest_free_kb();
            // AX carries a size here rather than a success flag, so finish is not used and a full
            // memory shows as AX=0 with A0h in BL.
            regs.ax = static_cast<std::uint16_t>(std::min<std::uint32_t>(largest, 0xFFFF));
            regs.dx = static_cast<std::uint16_t>(std::min<std::uint32_t>(total_free_kb(), 0xFFFF));
            regs.bx = static_cast<std::uint16_t>(
                (regs.bx & 0xFF00) |
                static_cast<std::uint8_t>(largest == 0 ? XmsResult::out_of_memory : XmsResult::ok));
            return;
        }
        case XmsFunction::allocate: {  // Allocate Extended Memory Block
            std::uint16_t handle = 0;
            const XmsResult result = allocate(regs.dx, handle);
            finish(result);
            // DX holds the size on entry and the handle on return; after a failure the caller
            // still finds its size there.
            if (result == XmsResult::ok) regs.dx = handle;
            return;
        }
        case XmsFunction::free:  // Free Extended Memory Block
            finish(free(regs.dx));
            return;
        case XmsFunction::lock: {  // Lock Extended Memory Block
            std::uint32_t address = 0;
            const XmsResult result = lock(regs.dx, address);
            finish(result);
            if (result == XmsResult::ok) {
                // Follows finish because the address takes all of BX, including the result code in
                // BL. Address 00120000h returns DX=0012h and BX=0000h, and success shows in AX
                // alone.
                regs.dx = static_cast<std::uint16_t>(address >> 16);
                regs.bx = static_cast<std::uint16_t>(address);
            }
            return;
        }
        case XmsFunction::unlock:  // Unlock Extended Memory Block
            finish(unlock(regs.dx));
            return;
        default: finish(XmsResult::not_implemented); return;
    }
}

std::size_t XmsDriver::locked_blocks() const {
    return static_cast<std::size_t>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.lock_count > 0; }));
}

// With 100 KB in all and blocks at 10 (20 KB) and 50 (10 KB), the gaps are 10, 20 and 40 KB, so
// the answer is 40. The unsigned subtraction relies on each block starting at or after the end of
// the one before.
std::uint32_t XmsDriver::largest_free_kb() const {
    std::uint32_t largest = 0;
    std::uint32_t cursor = 0;
    for (const Block& block : blocks_) {  // blocks_ is kept in address order
        largest = std::max(largest, block.start_kb - cursor);
        cursor = block.start_kb + block.size_kb;
    }
    return std::max(largest, free_kb_ - cursor);
}

// Adds up all gaps, so it can exceed what one allocation can get: 70 KB in the example above,
// against a largest block of 40.
std::uint32_t XmsDriver::total_free_kb() const {
    std::uint32_t used = 0;
    for (const Block& block : blocks_) used += block.size_kb;
    return free_kb_ - used;
}

XmsResult XmsDriver::allocate(std::uint32_t size_kb, std::uint16_t& handle) {
    if (fail_allocate_ != XmsResult::ok) {
        // Hands back the injected failure and clears it in one step, so only one call fails.
        return std::exchange(fail_allocate_, XmsResult::ok);
    }
    if (blocks_.size() >= MaxHandles) return XmsResult::out_of_handles;
    // First fit in address order.
    std::uint32_t cursor = 0;
    auto position = blocks_.begin();
    for (; position != blocks_.end(); ++position) {
        // Stops with cursor at the start of the gap. In the same example a request for 15 KB
        // passes over the first gap of 10 and is placed at 30. A request for 0 KB fits at once and
        // still uses up a handle.
        if (position->start_kb - cursor >= size_kb) break;
        cursor = position->start_kb + position->size_kb;
    }
    // The room after the last block counts only when no earlier gap was large enough.
    if (position == blocks_.end() && free_kb_ - cursor < size_kb) return XmsResult::out_of_memory;
    handle = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;  // handle 0 is never given out
    // Inserting before the block that ends the gap keeps the address order.
    blocks_.insert(position, Block{handle, cursor, size_kb, 0});
    return XmsResult::ok;
}

// The pointer leads into blocks_ and holds only until a block is inserted or erased.
XmsDriver::Block* XmsDriver::find(std::uint16_t handle) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [handle](const Block& b) { return b.handle == handle; });
    return it == blocks_.end() ? nullptr : &*it;
}

XmsResult XmsDriver::free(std::uint16_t handle) {
    Block* block = find(handle);
    if (!block) return XmsResult::invalid_handle;
    if (block->lock_count > 0) return XmsResult::locked;
    // Turns the pointer back into an iterator. The freed room joins its neighbouring gaps without
    // further work.
    blocks_.erase(blocks_.begin() + (block - blocks_.data()));
    return XmsResult::ok;
}

XmsResult XmsDriver::lock(std::uint16_t handle, std::uint32_t& address) {
    if (fail_lock_ != XmsResult::ok) {
        return std::exchange(fail_lock_, XmsResult::ok);
    }
    Block* block = find(handle);
    if (!block) return XmsResult::invalid_handle;
    // Tested before counting up, since the 8-bit count would wrap from 255 to 0 and make a locked
    // block look free to release.
    if (block->lock_count == 0xFF) return XmsResult::lock_overflow;
    ++block->lock_count;
    // Blocks do not move while allocated, so locking a block again gives the same address.
    address = ExtendedMemoryAddress + block->start_kb * 1024;
    return XmsResult::ok;
}

XmsResult XmsDriver::unlock(std::uint16_t handle) {
    Block* block = find(handle);
    if (!block) return XmsResult::invalid_handle;
    // Keeps the count from wrapping from 0 to 255. Each lock needs its own unlock before the block
    // can be freed.
    if (block->lock_count == 0) return XmsResult::not_locked;
    --block->lock_count;
    return XmsResult::ok;
}

}  // namespace echocube::machine
