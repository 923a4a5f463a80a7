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
// Speed: a frame's bytes depend only on its picture, the picture before it and its
// delay, so each frame is found and encoded by a worker of its own (workers.hpp),
// and the frames are handed to the sink in order: the same bytes as on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "machine/bus.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "record/screen_scale.hpp"
#include "record/workers.hpp"

struct GifFileType;

namespace echocube::record {

class GifWriter {
public:
    // `sink` receives the file's bytes in order, in pieces; it may throw to stop. It
    // is called on the thread that calls refresh() and finish().
    using Sink = std::function<void(std::span<const std::uint8_t>)>;

    // The frames are encoded on `workers` threads (0: on the caller's thread).
    GifWriter(ScreenScale scale, Sink sink, unsigned workers = output_workers());
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // The next refresh of the run: its Screen bytes and DAC as its retrace began.
    void refresh(const machine::Refresh& refresh);
    // Writes the last frames and the trailer. Throws os::Failure if the run held
    // no refresh or giflib fails.
    void finish();

    std::uint64_t frames_written() const { return frames_written_; }

    // One refresh's picture as the writer keeps it; unchanged once taken, so that
    // the frames being encoded can share it.
    struct Picture {
        std::array<std::uint8_t, machine::ScreenBytes> screen;
        machine::DacColours colours;  // 0xRRGGBB of each DAC entry
        std::int64_t start_cs = 0;    // when the frame begins, in 1/100 s
    };

private:
    // A frame to write: its picture, the one it is drawn over (none for the first)
    // and how long it lasts.
    struct Frame {
        std::shared_ptr<const Picture> picture;
        std::shared_ptr<const Picture> shown;
        std::int64_t delay_cs;
    };
    // Frames go to the workers a few at a time: each takes a hundred microseconds or
    // so, and handing one over (waking a worker) costs the show's thread a fair part
    // of that.
    static constexpr std::size_t FramesPerJob = 4;
    // A job's frames, once coded, hold only their bytes (their pictures go back to
    // the pool), so the jobs after a slow one may finish and wait for their turn:
    // this many times the jobs in flight.
    static constexpr std::size_t JobsHeld = 4;

    void write_frame(const std::shared_ptr<const Picture>& picture, std::int64_t delay_cs);
    void submit_batch();
    void flush();
    // What each job codes its frames with (gif_writer.cpp), one for each job running
    // at once, kept between jobs.
    struct FrameCoder;
    std::unique_ptr<FrameCoder> take_coder();
    void give_back(std::unique_ptr<FrameCoder> coder);
    friend int gif_output(GifFileType* gif, const unsigned char* bytes, int size);

    ScreenScale scale_;
    Sink sink_;
    struct CloseGif {
        void operator()(GifFileType* gif) const;
    };
    // The file's own header and trailer; the frames between are encoded apart.
    std::unique_ptr<GifFileType, CloseGif> gif_;
    // The encoded bytes not yet given to the sink.
    std::vector<std::uint8_t> pending_;
    // The latest frame taken (its length not yet known) and the one before it, held
    // back so that the end of the run can lengthen it instead of ending on a frame
    // too short to show.
    std::shared_ptr<Picture> shown_;
    std::shared_ptr<Picture> previous_;
    std::shared_ptr<Picture> spare_;
    // Pictures whose frames are done, for the next refreshes taken: 65 KB each, which
    // the allocator would otherwise hand back to the system and fault in afresh for
    // every refresh. A picture's last owner (a worker, often) returns it here.
    struct PicturePool {
        std::mutex mutex;
        std::vector<std::unique_ptr<Picture>> free;
    };
    std::shared_ptr<PicturePool> pictures_ = std::make_shared<PicturePool>();
    std::shared_ptr<Picture> new_picture();
    // The last frame handed to a worker: what a decoder shows once it is drawn, which
    // the next frame is compared with.
    std::shared_ptr<const Picture> written_;
    // The frames not yet handed to a worker.
    std::vector<Frame> batch_;
    std::uint64_t refreshes_ = 0;
    std::uint64_t frames_written_ = 0;
    std::mutex coders_mutex_;
    std::vector<std::unique_ptr<FrameCoder>> coders_;
    // Last, so that its workers end before what their jobs use goes.
    OrderedWorkers workers_;
};

}  // namespace echocube::record
