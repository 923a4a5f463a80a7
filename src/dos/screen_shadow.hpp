// The Screen across the bus. Video memory at A0000h lies on the VGA card, and on a
// 386 with a 16-bit ISA card every byte written to it waits for the bus: at 4 MB/s,
// the whole Screen takes 16 ms, more than a refresh. A frame of the show changes far
// less than that (a few thousand bytes of the window, a fifth of the title picture),
// so the layer keeps a copy of what video memory holds (the shadow, in ordinary
// memory) and writes to video memory only the 32-bit words of a block that differ
// from it, in runs, each at once: the picture after the write is the same, in far
// fewer bus cycles.
//
// A run ends at four equal words in a row: up to three equal words between two changed
// ones are written with them, which costs the bus less than a second run costs the
// processor.
// Words are the unit because the bus moves 16 bits a cycle either way, and because a
// frame's rows start on 4-byte boundaries; a block's bytes before its first word
// boundary and after its last are compared and written one by one.
//
// Comparing costs the processor as much as copying, so a block that has changed
// whole (the backdrop cut over the title picture, the Screen cleared for the lit
// phases) would cost half as much again for nothing: eight words spread over the
// block are looked at first, and if every one of them differs the block is written
// whole, without comparing the rest.
//
// The shadow is only as good as what it knows: a video mode set that clears video
// memory makes it all zeros, and video memory written some other way (a pointer to it
// handed out) makes it unknown: block writes then write every byte of their rows,
// until one covers the whole Screen and so makes it known again.
//
// A block of the whole Screen (the title scene's frames) may be compared ahead of its
// write, while the show waits for the retrace (prepare): its runs are kept, and the
// write that follows with the same source only copies them. The work is the same; it
// is only done before the retrace instead of after it, which evens out the refresh
// that also has the backdrop cut to write. Nothing is written to the shadow or to
// video memory ahead of time.
#pragma once

#include <cstdint>

namespace echocube::dos {

class ScreenShadow {
public:
    // From now on the shadow is `shadow` (64,000 bytes) and video memory is reached at
    // `video` (the Screen at A0000h, or any buffer, for a test): both hold zeros. The
    // runs found ahead of a write are kept in `runs` (room for `run_capacity`).
    void attach(std::uint8_t* shadow, std::uint8_t* video, std::uint32_t* runs, std::uint32_t run_capacity);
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

    // Compares `source` (the whole Screen's 64,000 bytes) with the shadow now, for a
    // write of it to come; forgotten if it does not come next.
    void prepare(const std::uint8_t* source);
    void unprepare() { prepared_ = nullptr; }
    bool prepared() const { return prepared_ != nullptr; }

private:
    static constexpr std::uint32_t Samples = 8;

    // One row: the changed words (or every byte, when the shadow is not known).
    std::uint32_t write_row(std::uint32_t offset, const std::uint8_t* source, std::uint32_t count);
    // True when every sampled word of a block differs from the shadow's.
    bool changed_whole(std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
                       std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) const;

    std::uint8_t* shadow_ = nullptr;
    std::uint8_t* video_ = nullptr;
    bool known_ = false;
    // The runs found ahead of a write: (first word << 16 | words), in screen order.
    std::uint32_t* runs_ = nullptr;
    std::uint32_t run_capacity_ = 0;
    std::uint32_t run_count_ = 0;
    const std::uint8_t* prepared_ = nullptr;  // the source they were found for
};

}  // namespace echocube::dos

// The hand-written loop, for the self-test to hold against a plain one: `rows` rows of
// `words` 32-bit words, row k at source + k * source_stride and shadow + k *
// shadow_stride; each run of words that differ is copied to the shadow and to the
// same place plus `video_delta`. Returns the words copied.
extern "C" std::uint32_t echocube_copy_changed_rows(const std::uint8_t* source, std::uint32_t source_stride,
                                                    std::uint8_t* shadow, std::uint32_t shadow_stride,
                                                    std::uint32_t words, std::uint32_t rows, std::int32_t video_delta);
// The same scan for one row, the runs kept in `runs` (first word << 16 | words) and not
// copied; returns their number, or capacity + 1 if they do not fit. Then the copies.
extern "C" std::uint32_t echocube_find_changed(const std::uint8_t* source, const std::uint8_t* shadow,
                                               std::uint32_t words, std::uint32_t* runs, std::uint32_t capacity);
extern "C" std::uint32_t echocube_copy_runs(const std::uint8_t* source, std::uint8_t* shadow, const std::uint32_t* runs,
                                            std::uint32_t count, std::int32_t video_delta);
