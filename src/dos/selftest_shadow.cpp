// DOSTEST: the Screen's shadow (screen_shadow.hpp), with a buffer of the XMS block
// standing in for video memory: block writes and fills at aligned and odd offsets and
// sizes against plain byte copies (the "video memory" and the shadow as they must be,
// every changed byte written and no byte outside the block), a block that changed
// whole, one changed byte, a shadow that does not know, and a whole-Screen frame
// compared ahead of its write.
#include <cstdint>
#include <cstring>

#include "dos/screen_shadow.hpp"
#include "dos/selftest.hpp"
#include "machine/bus.hpp"

namespace echocube::dos::selftest {

namespace {

constexpr std::uint32_t ScreenBytes = machine::ScreenBytes;

struct Block {
    std::uint32_t offset, stride, source_stride, row_bytes, rows;

    std::uint32_t bytes() const { return rows * row_bytes; }
};

// The Screen as the block leaves it, by plain copies, row after row (a later row over
// an earlier one where they overlap); and the bytes it changes.
std::uint32_t apply(const Block& block, const std::uint8_t* source, std::uint8_t* screen) {
    std::uint32_t changed = 0;
    for (std::uint32_t row = 0; row < block.rows; ++row) {
        for (std::uint32_t k = 0; k < block.row_bytes; ++k) {
            std::uint8_t& to = screen[block.offset + row * block.stride + k];
            const std::uint8_t from = source[row * block.source_stride + k];
            changed += to != from;
            to = from;
        }
    }
    return changed;
}

}  // namespace

void check_screen_shadow(std::uint8_t* scratch) {
    std::uint8_t* const video = scratch;
    std::uint8_t* const shadow_bytes = scratch + ScreenBytes;
    std::uint8_t* const expected = scratch + 2 * ScreenBytes;
    std::uint8_t* const source = scratch + 3 * ScreenBytes;
    auto* const runs = reinterpret_cast<std::uint32_t*>(scratch + 4 * ScreenBytes);
    std::memset(video, 0, ScreenBytes);
    std::memset(expected, 0, ScreenBytes);
    ScreenShadow shadow;
    shadow.attach(shadow_bytes, video, runs, 4096);

    constexpr Block Blocks[] = {
        {0, 320, 320, 320, 200},     // the whole Screen, as rows
        {9032, 320, 200, 200, 132},  // the window's rows, from a slot
        {9032, 320, 600, 200, 3},    // a mosaic's band
        {1283, 320, 203, 37, 9},     // odd everything
        {3, 5, 7, 1, 30},            // single bytes
        {4000, 320, 600, 600, 3},    // rows that overlap: a later one over an earlier one
    };
    Random random;
    bool video_right = true, shadow_right = true, counts_right = true;
    for (int round = 0; round < 48; ++round) {
        const Block& block = Blocks[round % 6];
        // The source: mostly what the Screen holds where it goes, new bytes in runs.
        for (std::uint32_t row = 0; row < block.rows; ++row) {
            for (std::uint32_t k = 0; k < block.source_stride && row * block.source_stride + k < ScreenBytes; ++k) {
                const std::uint32_t at = block.offset + row * block.stride + k;
                source[row * block.source_stride + k] = at < ScreenBytes ? expected[at] : 0;
            }
        }
        for (int run = random.below(40); run > 0; --run) {
            const std::uint32_t at = static_cast<std::uint32_t>(
                random.below(static_cast<int>((block.rows - 1) * block.source_stride + block.row_bytes)));
            for (int k = random.below(9); k >= 0 && at + static_cast<std::uint32_t>(k) < ScreenBytes; --k) {
                source[at + static_cast<std::uint32_t>(k)] = static_cast<std::uint8_t>(random.next());
            }
        }
        const std::uint32_t changed = apply(block, source, expected);
        const std::uint32_t written =
            shadow.write(block.offset, block.stride, source, block.source_stride, block.row_bytes, block.rows);
        video_right &= std::memcmp(video, expected, ScreenBytes) == 0;
        shadow_right &= std::memcmp(shadow_bytes, expected, ScreenBytes) == 0;
        counts_right &= written >= changed && written <= block.bytes();
        if (round % 5 == 2) {
            const std::uint8_t value = static_cast<std::uint8_t>(random.below(3));
            const auto offset = static_cast<std::uint32_t>(random.below(20000)) * 2 + round % 3;
            const auto length = static_cast<std::uint32_t>(1 + random.below(9000));
            shadow.fill(offset, value, length);
            std::memset(expected + offset, value, length);
            video_right &= std::memcmp(video, expected, ScreenBytes) == 0;
            shadow_right &= std::memcmp(shadow_bytes, expected, ScreenBytes) == 0;
        }
    }
    line("Screen shadow: blocks, fills at any alignment reach video memory as copies do", video_right);
    line("Screen shadow: afterwards the shadow holds what video memory holds", shadow_right);
    line("Screen shadow: every changed byte written, no byte beyond the block's words", counts_right);

    // One changed byte writes its word and nothing else; a byte of video memory changed
    // behind the shadow's back is left alone.
    std::memcpy(source, expected, ScreenBytes);
    source[5001] ^= 0x55;
    video[30001] ^= 0x55;
    const std::uint32_t one = shadow.write(0, ScreenBytes, source, ScreenBytes, ScreenBytes, 1);
    video[30001] ^= 0x55;
    expected[5001] = source[5001];
    line("Screen shadow: one changed byte writes its one word",
         one == 4 && std::memcmp(video, expected, ScreenBytes) == 0);

    // A block in which every word changes is written whole.
    for (std::uint32_t i = 0; i < ScreenBytes; ++i) source[i] = static_cast<std::uint8_t>(~expected[i]);
    const Block window{9032, 320, 200, 200, 132};
    apply(window, source, expected);
    const std::uint32_t whole = shadow.write(window.offset, window.stride, source, 200, 200, window.rows);
    line("Screen shadow: a block changed whole is written whole",
         whole == window.bytes() && std::memcmp(video, expected, ScreenBytes) == 0);

    // A whole-Screen frame compared ahead of its write, then written: the same bytes.
    for (std::uint32_t i = 0; i < ScreenBytes; ++i) {
        source[i] = random.below(20) == 0 ? static_cast<std::uint8_t>(random.next()) : expected[i];
    }
    const std::uint32_t changed = apply({0, ScreenBytes, ScreenBytes, ScreenBytes, 1}, source, expected);
    shadow.prepare(source);
    const bool prepared = shadow.prepared();
    const std::uint32_t ahead = shadow.write(0, ScreenBytes, source, ScreenBytes, ScreenBytes, 1);
    line("Screen shadow: a whole-Screen frame compared ahead writes what it must",
         prepared && ahead >= changed && std::memcmp(video, expected, ScreenBytes) == 0 &&
             std::memcmp(shadow_bytes, expected, ScreenBytes) == 0);

    // Video memory written behind its back: the shadow writes every byte of each block
    // until one covers the whole Screen.
    shadow.forget();
    std::memcpy(source, expected, ScreenBytes);
    const std::uint32_t unknown = shadow.write(window.offset, window.stride, source + 9032, 320, 200, window.rows);
    const std::uint32_t known_again = shadow.write(0, ScreenBytes, source, ScreenBytes, ScreenBytes, 1);
    const std::uint32_t after = shadow.write(0, ScreenBytes, source, ScreenBytes, ScreenBytes, 1);
    line("Screen shadow: unknown, each block written whole until the whole Screen is",
         unknown == window.bytes() && known_again == ScreenBytes && shadow.known() && after == 0 &&
             std::memcmp(video, expected, ScreenBytes) == 0);
}

}  // namespace echocube::dos::selftest
