// The machine profiles: what kind of PC the program finds, as an emulator offers it.
#pragma once

#include <cstdint>
#include <optional>

namespace echocube::machine {

enum class CpuGeneration { i8086, i286, i386 };

struct Profile {
    CpuGeneration cpu = CpuGeneration::i386;
    // A virtual-8086 memory manager is running (control register 0 bit 0 reads 1).
    bool v86 = false;
    // The XMS driver's version as BCD (0300h for 3.00), or none when no driver is loaded.
    std::optional<std::uint16_t> xms_version = 0x0300;
    // The largest free block of extended memory in KB (15,360: a 16 MB PC).
    std::uint32_t xms_free_kb = 15360;
};

// The largest free block the XMS 2.0 interface can report (its sizes are 16-bit KB).
inline constexpr std::uint32_t MaxXmsFreeKb = 65535;

}  // namespace echocube::machine
