// The window's icon: the program's icon at 64x64, the very pixels of the 64-pixel
// icon that the install puts in the icon theme, built into the window plugin (the
// artwork generator writes the table at build time: echocube_assetgen --window-icon).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace echocube::host {

inline constexpr int WindowIconSize = 64;
inline constexpr std::size_t WindowIconBytes = std::size_t{WindowIconSize} * WindowIconSize * 4;

// Red, green, blue and alpha of each pixel, 8 bits each, rows top to bottom.
extern const std::array<std::uint8_t, WindowIconBytes> WindowIcon;

}  // namespace echocube::host
