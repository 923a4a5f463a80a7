// The artwork tables that only the building of the ShowState reads: the texture
// sheet and the big texture, which it copies into its TextureBlock (81,920 bytes).
// The linker script puts them next to each other in the image; once the ShowState is
// built, their memory is free for other use (the Screen's shadow).
#pragma once

#include <cstdint>

extern "C" std::uint8_t __startup_tables_start[];
extern "C" std::uint8_t __startup_tables_end[];

namespace echocube::dos {

inline std::uint8_t* startup_tables() { return __startup_tables_start; }
inline std::uint32_t startup_tables_bytes() {
    return static_cast<std::uint32_t>(__startup_tables_end - __startup_tables_start);
}

}  // namespace echocube::dos
