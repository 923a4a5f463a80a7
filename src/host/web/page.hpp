// The page's side, as the web build's C++ sees it: each function calls into the
// object that index.html hands to the module as `page`.
#pragma once

#include <cstdint>
#include <string_view>

namespace echocube::host::page {

// Yields to the browser until its next animation frame (the show's stack is saved
// and restored around it by ASYNCIFY).
void wait_for_frame();
// Yields to the browser for as short a time as it allows, so that the page stays
// responsive during a long computation.
void yield();

// Whether the viewer has paused the show (P).
bool paused();
// The next key event the viewer made, as a set-1 byte, or -1 if there is none.
int next_key();

// Shows refresh number `refresh` (counted from 0): 320x200 pixels of R, G, B, A
// bytes, and the border around it in `border` (0xFFRRGGBB).
void present(const std::uint32_t* rgba, std::uint32_t border, std::uint64_t refresh);

// Text that the program printed (CR LF line ends), and messages of the page's host.
void console_write(std::string_view text);
void failure(std::string_view message);

// The deterministic run: progress (refreshes computed) and its result line.
void progress(std::uint32_t refreshes);
void digest(std::string_view line);

}  // namespace echocube::host::page
