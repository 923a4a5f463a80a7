// Port I/O on the real PC, and the ports the DOS layer uses for its own ends.
//
// 20h: the master interrupt controller's command port. Writing 0Ah or 0Bh (OCW3)
//   selects what a read of the same port returns: 0Ah the interrupt request
//   register (IRR, the power-on default the BIOS expects), 0Bh the in-service
//   register (ISR). Bit n stands for IRQ n: IRQ 0 (the timer) to 7, at INT 08h-0Fh.
// 40h, 43h: the interval timer's channel 0 data and its mode register. Channel 0
//   drives IRQ 0 at 1,193,182 / 65,536 = 18.2 Hz, which the BIOS counts at
//   0040:006Ch.
// 70h: the CMOS index register; bit 7 set masks the non-maskable interrupt.
#pragma once

#include <cstdint>

namespace echocube::dos {

inline constexpr std::uint16_t PortPicCommand = 0x20;
inline constexpr std::uint8_t PicReadIrr = 0x0A;
inline constexpr std::uint8_t PicReadIsr = 0x0B;
inline constexpr std::uint16_t PortTimer0 = 0x40;
inline constexpr std::uint16_t PortTimerMode = 0x43;
inline constexpr std::uint32_t TimerHz = 1193182;

inline std::uint8_t port_in(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void port_out(std::uint16_t port, std::uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

}  // namespace echocube::dos
