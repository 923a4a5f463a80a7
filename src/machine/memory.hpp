// The PC's linear address space, one flat array of bytes:
//   00000h-9FFFFh   640 KB conventional memory (the program's own segments)
//   A0000h-AFFFFh   the VGA window; in mode 13h the Screen is its first 64,000 bytes
//   B0000h-FFFFFh   other adapters and the BIOS (present, unused here)
//   100000h-10FFEFh the high memory area
//   110000h-...     extended memory, handed out in blocks by the XMS driver
// With the A20 line off, bit 20 of every address is forced to 0, as on the PC.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace echocube::machine {

inline constexpr std::uint32_t VgaWindowAddress = 0xA0000;
inline constexpr std::uint32_t ScreenBytes = 64000;
inline constexpr std::uint32_t ExtendedMemoryAddress = 0x110000;

class Memory {
public:
    explicit Memory(std::uint32_t extended_kb);

    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    bool a20_enabled() const { return a20_; }
    void set_a20(bool enabled) { a20_ = enabled; }

    // `length` bytes from linear address `address`, after the A20 gate. Throws a
    // ProcessorFault if they lie outside the installed memory.
    std::span<std::uint8_t> range(std::uint32_t address, std::uint32_t length);
    std::span<const std::uint8_t> range(std::uint32_t address, std::uint32_t length) const;

private:
    std::uint32_t gate(std::uint32_t address, std::uint32_t length) const;

    std::vector<std::uint8_t> bytes_;
    bool a20_ = false;
};

}  // namespace echocube::machine
