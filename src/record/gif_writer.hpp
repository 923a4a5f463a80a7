// Writes a run of refreshes as an animated GIF, with giflib.
//
// Colours: every frame carries its refresh's own 256 DAC colours as a local colour
// table, so each pixel is exactly the colour the refresh shows.
//
// Size: a frame stores only the rectangle that differs from the picture already
// shown, and inside it the unchanged pixels are transparent (an index the changed
// pixels do not use), so that still parts of the picture cost almost nothing.
// Refreshes that show what the previous frame shows add no frame at all.
//
// Time: GIF delays are whole hundredths of a second, and browsers show a delay
// below 2/100 s as 1/10 s, so a frame lasts at least 2/100 s. Each frame begins at a
// whole hundredth C and shows the refresh on screen at C/100 s of the run (the
// refreshes begin every 359,200 / 25,175,000 s, 1.4268/100 s); the next begins
// at the first whole hundredth, 2/100 s or more later, at which a different picture
// is on screen. The refreshes between are merged into the frames around them. The
// GIF's clock is then the show's at every frame's start, and its length is the
// run's to the nearest hundredth: it never drifts from the show by 1/100 s.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "machine/bus.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "record/screen_scale.hpp"

struct GifFileType;

namespace echocube::record {

class GifWriter {
public:
    // `sink` receives the file's bytes in order, in pieces; it may throw to stop.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    GifWriter(ScreenScale scale, Sink sink);
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // The next refresh of the run: its Screen bytes and DAC as its retrace began.
    void refresh(const machine::Refresh& refresh);
    // Writes the last frames and the trailer. Throws os::Failure if the run held
    // no refresh or giflib fails.
    void finish();

    std::uint64_t frames_written() const { return frames_written_; }

private:
    struct Picture {
        std::array<std::uint8_t, machine::ScreenBytes> screen;
        machine::DacColours colours;  // 0xRRGGBB of each DAC entry
        std::int64_t start_cs = 0;    // when the frame begins, in 1/100 s
    };

    void write_frame(const Picture& picture, std::int64_t delay_cs);
    void flush();
    [[noreturn]] void throw_gif_error(int error) const;
    friend int gif_output(GifFileType* gif, const unsigned char* bytes, int size);

    ScreenScale scale_;
    Sink sink_;
    struct CloseGif {
        void operator()(GifFileType* gif) const;
    };
    std::unique_ptr<GifFileType, CloseGif> gif_;
    // The encoded bytes not yet given to the sink.
    std::vector<std::uint8_t> pending_;
    // The latest frame taken (its length not yet known) and the one before it, held
    // back so that the end of the run can lengthen it instead of ending on a frame
    // too short to show.
    std::unique_ptr<Picture> shown_;
    std::unique_ptr<Picture> previous_;
    std::unique_ptr<Picture> spare_;
    // What a decoder shows after the frames written so far, one colour a pixel.
    std::vector<std::uint32_t> canvas_;
    bool canvas_drawn_ = false;
    std::uint64_t refreshes_ = 0;
    std::uint64_t frames_written_ = 0;
    std::vector<std::uint8_t> rows_;
};

}  // namespace echocube::record
