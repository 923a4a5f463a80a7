// The Screen across the bus. Video memory at A0000h lies on the VGA card, and on a
// 386 with a 16-bit ISA card every byte written to it waits for the bus: at 4 MB/s,
// the whole Screen takes 16 ms, more than a refresh. A frame of the show changes far
// less than that (a few thousand bytes of the window, a fifth of the title picture),
// so the layer keeps a copy of what video memory holds (the shadow, in ordinary
// memory) and writes to video memory only the 32-bit words of a block that differ
// from it, in runs, each at once: the picture after the write is the same, in far
// fewer bus cycles.
//
// A run ends at two equal words in a row: one equal word between two changed ones is
// written with them, which costs the bus less than a second run costs the processor.
// Words are the unit because the bus moves 16 bits a cycle either way, and because a
// frame's rows start on 4-byte boundaries; a block's bytes before its first word
// boundary and after its last are compared and written one by one.
//
// The shadow is only as good as what it knows: a video mode set that clears video
// memory makes it all zeros, and video memory written some other way (a pointer to it
// handed out) makes it unknown: block writes then write every byte of their rows,
// until one covers the whole Screen and so makes it known again.
#pragma once

#include <cstdint>

namespace echocube::dos {

class ScreenShadow {
public:
    // From now on the shadow is `shadow` (64,000 bytes) and video memory is reached at
    // `video` (the Screen at A0000h, or any buffer, for a test): both hold zeros.
    void attach(std::uint8_t* shadow, std::uint8_t* video);
    void detach() { shadow_ = nullptr; }
    bool attached() const { return shadow_ != nullptr; }
    // Video memory may have been written behind the shadow's back.
    void forget() { known_ = false; }
    bool known() const { return known_; }

    // The block writes of the machine seam, on the Screen (offset and extent within its
    // 64,000 bytes): `rows` rows of `row_bytes`, row k from source + k * source_stride
    // to offset + k * stride; or `length` bytes of `value`. Each returns the bytes it
    // wrote to video memory.
    std::uint32_t write(std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
                        std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows);
    std::uint32_t fill(std::uint32_t offset, std::uint8_t value, std::uint32_t length);

private:
    // One row: the changed words (or every byte, when the shadow is not known).
    std::uint32_t write_row(std::uint32_t offset, const std::uint8_t* source, std::uint32_t count);

    std::uint8_t* shadow_ = nullptr;
    std::uint8_t* video_ = nullptr;
    bool known_ = false;
};

}  // namespace echocube::dos

// The hand-written inner loop, for the self-test to hold against a plain one: compares
// `words` 32-bit words at `source` with those at `shadow`, and copies each run that
// differs to `shadow` and to `shadow + video_delta`. Returns the words copied.
extern "C" std::uint32_t echocube_copy_changed(const std::uint8_t* source, std::uint8_t* shadow, std::uint32_t words,
                                               std::int32_t video_delta);
