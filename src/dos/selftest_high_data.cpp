// The self-test's data above 64 KB: a table the program reads once the data
// segments are flat, and a buffer beyond the end of the file that the start-up code
// must have zeroed.
#include <array>
#include <cstdint>

namespace echocube::dos::selftest {

namespace {

constexpr std::array<std::uint8_t, 100000> make_table() {
    std::array<std::uint8_t, 100000> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return table;
}

}  // namespace

extern const std::array<std::uint8_t, 100000> HighTable;
constexpr std::array<std::uint8_t, 100000> HighTable = make_table();

std::array<std::uint8_t, 100000> high_buffer;

}  // namespace echocube::dos::selftest
