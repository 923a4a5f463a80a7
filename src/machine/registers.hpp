// The registers an interrupt service or the XMS driver's far entry takes and gives
// back: AX, BX, CX, DX, SI, DI and the two data segments DS and ES, as the caller
// loads them before the call and reads them after it.
#pragma once

#include <cstdint>

namespace echocube::machine {

struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    std::uint16_t ds = 0, es = 0;

    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
};

}  // namespace echocube::machine
