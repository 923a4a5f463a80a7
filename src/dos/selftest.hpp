// DOSTEST's pieces, one file each, and what they share: the line each check prints
// ("ok", "FAIL" or "skip", with what it proved) and the count of the failed ones.
#pragma once

#include <cstdint>
#include <string_view>

namespace echocube::dos::selftest {

// One check's line; a failed one is counted.
void line(std::string_view what, bool ok);
// A check that could not be made here, and why.
void skip(std::string_view what);
void write_hex(std::uint32_t value, int digits);
void write_decimal(std::uint32_t value);
int failure_count();

// A small generator of test values (a linear congruential one), the same on every run.
struct Random {
    std::uint32_t state = 12345;
    std::uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// The Screen's shadow (selftest_shadow.cpp): the hand-written compare and copy against
// byte loops, on ordinary memory.
void check_screen_shadow(std::uint8_t* scratch);  // 272 KB of it
// Ctrl+C, Ctrl+Break and critical errors (selftest_exits.cpp): the handlers called as
// DOS calls them, the keys put in the BIOS buffer; then the show and the recorder run
// as children and stopped by Ctrl+C and Ctrl+Break, and the machine looked at after.
void check_break_handlers();
void check_exit_paths();

}  // namespace echocube::dos::selftest
