// Block copies and fills for the core. They are the compiler's own memcpy and memset,
// inlined where the size is known, so the core needs no C library header; the two
// routines behind them are the ones every machine's runtime must supply anyway (the
// C library natively, the DOS build's own versions with 32-bit addressing).
#pragma once

#include <cstddef>
#include <cstdint>

namespace echocube::platform {

inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    __builtin_memcpy(to, from, count);
}

inline void fill_bytes(std::uint8_t* to, std::uint8_t value, std::size_t count) { __builtin_memset(to, value, count); }

}  // namespace echocube::platform
