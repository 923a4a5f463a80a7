#include "machine/memory.hpp"

#include <cstdio>

#include "machine/faults.hpp"

namespace echocube::machine {

Memory::Memory(std::uint32_t extended_kb)
    : bytes_(ExtendedMemoryAddress + static_cast<std::size_t>(extended_kb) * 1024, 0) {}

std::uint32_t Memory::gate(std::uint32_t address, std::uint32_t length) const {
    if (!a20_) {
        // With A20 off the PC wraps at 1 MB: bit 20 of every address is 0. A block
        // that would straddle the wrap is not contiguous; no program here makes one.
        const std::uint32_t last = address + (length == 0 ? 0 : length - 1);
        if (((address ^ last) & 0x100000) != 0) {
            char message[128];
            std::snprintf(message, sizeof message,
                          "memory access at %08Xh (%u bytes) straddles the A20 wrap", address, length);
            throw ProcessorFault(message);
        }
        address &= ~0x100000u;
    }
    if (static_cast<std::uint64_t>(address) + length > bytes_.size()) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "memory access at %08Xh (%u bytes) lies outside the installed %u KB", address,
                      length, static_cast<unsigned>(bytes_.size() / 1024));
        throw ProcessorFault(message);
    }
    return address;
}

std::span<std::uint8_t> Memory::range(std::uint32_t address, std::uint32_t length) {
    return {bytes_.data() + gate(address, length), length};
}

std::span<const std::uint8_t> Memory::range(std::uint32_t address, std::uint32_t length) const {
    return {bytes_.data() + gate(address, length), length};
}

}  // namespace echocube::machine
