// The PC's linear address space, one flat array of bytes:
//   00000h-9FFFFh   640 KB conventional memory (the program's own segments)
//   A0000h-AFFFFh   the VGA window; in mode 13h the Screen is its first 64,000 bytes
//   B0000h-FFFFFh   other adapters and the BIOS (present, unused here)
//   100000h-10FFEFh the high memory area
//   110000h-...     extended memory, handed out in blocks by the XMS driver
// With the A20 line off, bit 20 of every address is forced to 0, as on the PC.
//
// The bytes are zero pages from the system (anonymous memory), so a 16 MB machine
// costs only the pages the program touches: the show uses about 2 MB of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace echocube::machine {

inline constexpr std::uint32_t VgaWindowAddress = 0xA0000;
inline constexpr std::uint32_t ExtendedMemoryAddress = 0x110000;

class Memory {
public:
    // All bytes read 0. Throws std::bad_alloc if the system has no room for them.
    explicit Memory(std::uint32_t extended_kb);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
    bool a20_enabled() const { return a20_; }
    void set_a20(bool enabled) { a20_ = enabled; }

    // `length` bytes from linear address `address`, after the A20 gate. Throws a
    // ProcessorFault if they lie outside the installed memory.
    std::span<std::uint8_t> range(std::uint32_t address, std::uint32_t length);
    std::span<const std::uint8_t> range(std::uint32_t address, std::uint32_t length) const;

    // `length` bytes at `address` as the memory holds them, the A20 gate left out (a
    // snapshot of the machine reads and writes them so). Throws a ProcessorFault if
    // they lie outside the installed memory.
    std::span<std::uint8_t> bytes(std::uint32_t address, std::uint32_t length);
    std::span<const std::uint8_t> bytes(std::uint32_t address, std::uint32_t length) const;

private:
    std::uint32_t gate(std::uint32_t address, std::uint32_t length) const;

    std::size_t size_;
    std::uint8_t* bytes_;
    bool a20_ = false;
};

}  // namespace echocube::machine
