// The tiled backdrop and the CubeWindow: the BackdropTile repeated over the whole
// BackBuffer, copied to the Screen around the window, and the piece under the
// window (133 rows, including screen row 160) kept in WindowSave, which lies at the
// start of WindowSaveStorage.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "history/frame_ring.hpp"
#include "show/show_state.hpp"

namespace echocube::platform {
class Display;
}

namespace echocube::show {

inline constexpr std::size_t WindowSaveBytes = history::SlotBytes;  // 26,600
static_assert(WindowSaveBytes <= WindowSaveStorageBytes);

using BackBuffer = std::array<std::uint8_t, BackBufferBytes>;
using WindowSaveStorage = std::array<std::uint8_t, WindowSaveStorageBytes>;

// WindowSave: row r, column c is BackBuffer row 28 + r, column 72 + c.
inline std::span<std::uint8_t, WindowSaveBytes> window_save(WindowSaveStorage& storage) {
    return std::span<std::uint8_t, WindowSaveBytes>(storage.data(), WindowSaveBytes);
}
inline history::WindowSaveView window_save(const WindowSaveStorage& storage) {
    return history::WindowSaveView(storage.data(), WindowSaveBytes);
}

// BackBuffer row y, column x = tile row y mod 20, column x mod 32.
void tile_backdrop(BackBuffer& back_buffer);

// Copies the BackBuffer to the Screen everywhere except rows 28 to 159, columns 72
// to 271 (left as they are), then saves rows 28 to 160, columns 72 to 271, of the
// BackBuffer into WindowSave.
void cut_cube_window(const BackBuffer& back_buffer, platform::Display& display, WindowSaveStorage& storage);

}  // namespace echocube::show
