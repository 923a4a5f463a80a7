#include "record/gif_writer.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <ratio>
#include <string>
#include <utility>

#include "os/error.hpp"
#include "record/recorder.hpp"

namespace echocube::record {

namespace {

// A refresh lasts 7,184 / 5,035 hundredths of a second.
using RefreshPeriodCs = std::ratio_multiply<machine::RefreshPeriod, std::ratio<100>>;
constexpr std::int64_t RefreshCsNumerator = RefreshPeriodCs::num;
constexpr std::int64_t RefreshCsDenominator = RefreshPeriodCs::den;
// The shortest delay that browsers show as written.
constexpr std::int64_t ShortestDelayCs = 2;
// Encoded bytes are passed on in pieces of about this size.
constexpr std::size_t SinkPiece = 1 << 20;

// The first whole hundredth at or after the start of refresh `k`.
std::int64_t first_cs_of(std::uint64_t k) {
    const auto scaled = static_cast<std::int64_t>(k) * RefreshCsNumerator;
    return (scaled + RefreshCsDenominator - 1) / RefreshCsDenominator;
}

// True if refresh `k` is still on screen at hundredth `cs`, given that it has begun.
bool on_screen_at(std::uint64_t k, std::int64_t cs) {
    return cs * RefreshCsDenominator < static_cast<std::int64_t>(k + 1) * RefreshCsNumerator;
}

// The length of `count` refreshes to the nearest hundredth.
std::int64_t length_cs_of(std::uint64_t count) {
    const auto scaled = static_cast<std::int64_t>(count) * RefreshCsNumerator;
    return (2 * scaled + RefreshCsDenominator) / (2 * RefreshCsDenominator);
}

[[noreturn]] void throw_gif_error(int error) {
    // giflib writes only into memory here (the output callbacks below), which fails
    // only when there is no more of it: giflib says a short write as either of the
    // first two; the third is its own allocation failing.
    if (error == E_GIF_ERR_WRITE_FAILED || error == E_GIF_ERR_DISK_IS_FULL || error == E_GIF_ERR_NOT_ENOUGH_MEM) {
        throw std::bad_alloc();
    }
    const char* reason = GifErrorString(error);
    throw os::Failure(std::string("cannot write the GIF: ") + (reason ? reason : "giflib failed"));
}

// Where a frame's encoder collects its bytes. Nothing is thrown through giflib's C
// frames: without memory, giflib is told the write failed.
int append_output(GifFileType* gif, const unsigned char* bytes, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), bytes, bytes + size);
    } catch (...) {
        return 0;
    }
    return size;
}

using Picture = GifWriter::Picture;

// Whether the 32 bytes from `a` and from `b` differ anywhere (one branch for all).
bool differ32(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t wa[4], wb[4];
    std::memcpy(wa, a, sizeof wa);
    std::memcpy(wb, b, sizeof wb);
    return ((wa[0] ^ wb[0]) | (wa[1] ^ wb[1]) | (wa[2] ^ wb[2]) | (wa[3] ^ wb[3])) != 0;
}

// The first and the last column in [from, to) where the two rows' indices differ, by
// 32 and then eight bytes at a time; `to` (or `from - 1`) where none does.
int first_difference(const std::uint8_t* a, const std::uint8_t* b, int from, int to) {
    int x = from;
    while (x + 32 <= to && !differ32(a + x, b + x)) x += 32;
    for (; x + 8 <= to; x += 8) {
        std::uint64_t wa, wb;
        std::memcpy(&wa, a + x, 8);
        std::memcpy(&wb, b + x, 8);
        if (const std::uint64_t differ = wa ^ wb) return x + std::countr_zero(differ) / 8;
    }
    for (; x < to; ++x) {
        if (a[x] != b[x]) return x;
    }
    return to;
}

int last_difference(const std::uint8_t* a, const std::uint8_t* b, int from, int to) {
    int x = to;
    while (x - 32 >= from && !differ32(a + x - 32, b + x - 32)) x -= 32;
    for (; x - 8 >= from; x -= 8) {
        std::uint64_t wa, wb;
        std::memcpy(&wa, a + x - 8, 8);
        std::memcpy(&wb, b + x - 8, 8);
        if (const std::uint64_t differ = wa ^ wb) return x - 1 - std::countl_zero(differ) / 8;
    }
    for (; x > from; --x) {
        if (a[x - 1] != b[x - 1]) return x - 1;
    }
    return from - 1;
}

// True if `refresh` shows `last`'s picture: colour by colour, since different indices
// and palettes can show the same picture. Under the same colours only the pixels
// whose indices differ are looked at.
bool shows_the_same(const machine::Refresh& refresh, const Picture& last) {
    const std::uint8_t* now = refresh.screen.data();
    const std::uint8_t* before = last.screen.data();
    const int pixels = static_cast<int>(machine::ScreenBytes);
    if (std::equal(refresh.colours.begin(), refresh.colours.end(), last.colours.begin())) {
        for (int x = first_difference(now, before, 0, pixels); x < pixels;
             x = first_difference(now, before, x + 1, pixels)) {
            if (last.colours[now[x]] != last.colours[before[x]]) return false;
        }
        return true;
    }
    for (int x = 0; x < pixels; ++x) {
        if (refresh.colours[now[x]] != last.colours[before[x]]) return false;
    }
    return true;
}

// What of a picture differs from what a decoder already shows.
struct Changes {
    // The rectangle of the pixels whose colour differs, inclusive (all of the screen
    // for the first frame; right < 0 when nothing differs).
    int left = ScreenWidth, top = ScreenHeight, right = -1, bottom = -1;
    // The indices those pixels use (and one more entry for find_changes' own use).
    std::array<bool, machine::DacEntries + 1> used{};
    // 1 for each pixel whose colour differs, 0 for the others, as the Screen's bytes.
    std::array<std::uint8_t, machine::ScreenBytes> changed{};
};

// Marks the pixels of columns [from, to) of one row whose colour differs (1 in
// `changed`), and the indices they use (true in `used`, whose entry 256 takes the
// marks of the pixels that did not change). Without branches or reads of `used`:
// which pixels differ follows the picture, which no prediction does, and a flat run
// of one index would otherwise wait on its own marks.
void mark_changes(std::uint8_t* __restrict changed, bool* __restrict used, const std::uint8_t* __restrict now,
                  const std::uint8_t* __restrict before, int from, int to, const machine::DacColours& colours,
                  const machine::DacColours& shown_colours,
                  const std::array<bool, machine::DacEntries>& entry_changed) {
    for (int x = from; x < to; ++x) {
        const unsigned index = now[x], shown_index = before[x];
        const unsigned same_index = index == shown_index;
        const unsigned other_colour = colours[index] != shown_colours[shown_index];
        const unsigned differing =
            (same_index & static_cast<unsigned>(entry_changed[index])) | (~same_index & 1u & other_colour);
        changed[x] = static_cast<std::uint8_t>(differing);
        used[(index & (0u - differing)) | (machine::DacEntries & (differing - 1u))] = true;  // index, or 256
    }
}

// Compares `picture` with `shown` (nothing before the first frame) row by row: a row
// whose indices are the same under the same colours is passed over whole; in any
// other, the pixels from the first to the last of a different colour are visited.
// A pixel is changed when its colour differs, whatever its index: where its index is
// the one shown, when that entry's colour changed.
void find_changes(const Picture& picture, const Picture* shown, Changes& changes) {
    changes.left = ScreenWidth;
    changes.top = ScreenHeight;
    changes.right = changes.bottom = -1;
    changes.used.fill(false);
    if (!shown) {
        for (const std::uint8_t index : picture.screen) changes.used[index] = true;
        changes.left = changes.top = 0;
        changes.right = ScreenWidth - 1;
        changes.bottom = ScreenHeight - 1;
        changes.changed.fill(1);
        return;
    }
    changes.changed.fill(0);
    const bool same_colours = picture.colours == shown->colours;
    std::array<bool, machine::DacEntries> entry_changed{};
    for (std::size_t i = 0; i < machine::DacEntries; ++i) entry_changed[i] = picture.colours[i] != shown->colours[i];
    for (int y = 0; y < ScreenHeight; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * ScreenWidth;
        const std::uint8_t* now = picture.screen.data() + at;
        const std::uint8_t* before = shown->screen.data() + at;
        auto differs = [&](int x) {
            return now[x] == before[x] ? entry_changed[now[x]] : picture.colours[now[x]] != shown->colours[before[x]];
        };
        int first = 0, last = ScreenWidth - 1;
        if (same_colours) {
            // Only where the indices differ can the colours.
            first = first_difference(now, before, 0, ScreenWidth);
            while (first < ScreenWidth && !differs(first))
                first = first_difference(now, before, first + 1, ScreenWidth);
            if (first == ScreenWidth) continue;
            last = last_difference(now, before, first, ScreenWidth);
            while (!differs(last)) last = last_difference(now, before, first, last);
        } else {
            while (first < ScreenWidth && !differs(first)) ++first;
            if (first == ScreenWidth) continue;
            while (!differs(last)) --last;
        }
        mark_changes(changes.changed.data() + at, changes.used.data(), now, before, first, last + 1, picture.colours,
                     shown->colours, entry_changed);
        changes.left = std::min(changes.left, first);
        changes.right = std::max(changes.right, last);
        changes.top = std::min(changes.top, y);
        changes.bottom = y;
    }
}

// Each pixel of a row: its index where it changed, `unchanged` where not (by masks,
// which the compiler turns into vector code).
void select_pixels(GifPixelType* __restrict out, const std::uint8_t* __restrict now,
                   const std::uint8_t* __restrict changed, int width, GifPixelType unchanged) {
    for (int x = 0; x < width; ++x) {
        const auto keep = static_cast<std::uint8_t>(0 - changed[x]);  // 0xFF where changed
        out[x] = static_cast<GifPixelType>((now[x] & keep) | (unchanged & ~keep));
    }
}

// Writes one frame through `gif`: its graphic control extension, its image
// descriptor and colour table, the rectangle's pixels.
void put_frame(GifFileType* gif, const Picture& picture, std::int64_t delay_cs, ScreenScale scale,
               const Changes& changes, int transparent) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = static_cast<int>(delay_cs);
    control.TransparentColor = transparent;
    GifByteType extension[4];
    const std::size_t extension_size = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension) != GIF_OK) {
        throw_gif_error(gif->Error);
    }

    struct FreeMap {
        void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
    };
    const std::unique_ptr<ColorMapObject, FreeMap> map(GifMakeMapObject(256, nullptr));
    if (!map) throw_gif_error(E_GIF_ERR_NOT_ENOUGH_MEM);
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t colour = picture.colours[i];
        map->Colors[i] = {static_cast<GifByteType>(colour >> 16), static_cast<GifByteType>(colour >> 8),
                          static_cast<GifByteType>(colour)};
    }
    const int left = changes.left, top = changes.top;
    const int width = changes.right - left + 1;
    const int height = changes.bottom - top + 1;
    if (EGifPutImageDesc(gif, left * scale.x, top * scale.y, width * scale.x, height * scale.y, false, map.get()) !=
        GIF_OK) {
        throw_gif_error(gif->Error);
    }
    // A pixel whose colour is shown already becomes the transparent index.
    const auto unchanged_value = static_cast<GifPixelType>(transparent >= 0 ? transparent : 0);
    std::vector<GifPixelType> row(static_cast<std::size_t>(width) * scale.x);
    for (int y = top; y < top + height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * ScreenWidth + static_cast<std::size_t>(left);
        const std::uint8_t* now = picture.screen.data() + at;
        const std::uint8_t* changed = changes.changed.data() + at;
        GifPixelType* out = row.data();
        if (scale.x == 1 && transparent >= 0) {
            select_pixels(out, now, changed, width, unchanged_value);
        } else if (scale.x == 1) {
            std::copy_n(now, width, out);
        } else {
            for (int x = 0; x < width; ++x) {
                const GifPixelType value = transparent < 0 || changed[x] ? now[x] : unchanged_value;
                out = std::fill_n(out, scale.x, value);
            }
        }
        for (int repeat = 0; repeat < scale.y; ++repeat) {
            if (EGifPutLine(gif, row.data(), width * scale.x) != GIF_OK) throw_gif_error(gif->Error);
        }
    }
}

// A giflib handle for the frames coded by one job after another, opened at its first
// frame and closed with the writer: to giflib the frames are images of one file, each
// started afresh (a new code table, a new colour table), which it writes wherever
// the frame's bytes go. The header it wrote when opened is not kept: the file's own
// is written once, by the writer.
class FrameEncoder {
public:
    GifFileType* handle(ScreenScale scale) {
        if (gif_ && (width_ != scale.width() || height_ != scale.height())) close();
        if (!gif_) {
            int error = 0;
            gif_ = EGifOpen(&discarded_, append_output, &error);
            if (!gif_) throw_gif_error(error);
            EGifSetGifVersion(gif_, true);
            if (EGifPutScreenDesc(gif_, scale.width(), scale.height(), 8, 0, nullptr) != GIF_OK) {
                const int failure = gif_->Error;
                close();
                throw_gif_error(failure);
            }
            width_ = scale.width();
            height_ = scale.height();
        }
        discarded_.clear();
        return gif_;
    }
    // After a failure the handle may be midway through an image: the next frame
    // starts on a new one.
    void close() {
        if (!gif_) return;
        gif_->UserData = &discarded_;
        EGifCloseFile(gif_, nullptr);
        gif_ = nullptr;
    }
    ~FrameEncoder() { close(); }

private:
    GifFileType* gif_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> discarded_;
};

// One frame's bytes: its graphic control extension, its image descriptor with the
// picture's colours as its local colour table, and the LZW-coded rectangle of what
// changed since `shown`, in which the pixels whose colour is already shown are
// transparent (an index that no changed pixel uses).
std::vector<std::uint8_t> encode_frame(const Picture& picture, const Picture* shown, std::int64_t delay_cs,
                                       ScreenScale scale, FrameEncoder& frame_encoder, Changes& changes) {
    find_changes(picture, shown, changes);
    if (changes.right < 0) changes.left = changes.right = changes.top = changes.bottom = 0;  // nothing: one pixel
    const auto indices_end = changes.used.begin() + machine::DacEntries;
    const auto unused = std::find(changes.used.begin(), indices_end, false);
    const int transparent = shown && unused != indices_end ? static_cast<int>(unused - changes.used.begin()) : -1;

    std::vector<std::uint8_t> bytes;
    GifFileType* const gif = frame_encoder.handle(scale);
    gif->UserData = &bytes;
    try {
        put_frame(gif, picture, delay_cs, scale, changes, transparent);
    } catch (...) {
        frame_encoder.close();
        throw;
    }
    return bytes;
}

}  // namespace

// What a job codes its frames with: a giflib handle and the changes (64 KB), kept for
// the next job rather than made afresh for every frame. Kept by the writer, not by
// each worker thread: a thread's own objects are registered with the C library at the
// thread's first frame, and that registration, without memory, ends the process.
struct GifWriter::FrameCoder {
    FrameEncoder encoder;
    Changes changes;
};

std::unique_ptr<GifWriter::FrameCoder> GifWriter::take_coder() {
    {
        const std::lock_guard lock(coders_mutex_);
        if (!coders_.empty()) {
            std::unique_ptr<FrameCoder> coder = std::move(coders_.back());
            coders_.pop_back();
            return coder;
        }
    }
    return std::make_unique<FrameCoder>();
}

void GifWriter::give_back(std::unique_ptr<FrameCoder> coder) {
    const std::lock_guard lock(coders_mutex_);
    coders_.push_back(std::move(coder));
}

// giflib's output callback for the file's header and trailer: keeps the bytes for the
// sink, which may throw, so that nothing is thrown through giflib's C frames (nor out
// of the writer's destructor, which closes the handle); without memory, giflib is told
// the write failed.
int gif_output(GifFileType* gif, const unsigned char* bytes, int size) {
    auto* writer = static_cast<GifWriter*>(gif->UserData);
    try {
        writer->pending_.insert(writer->pending_.end(), bytes, bytes + size);
    } catch (...) {
        return 0;
    }
    return size;
}

GifWriter::GifWriter(ScreenScale scale, Sink sink, unsigned workers)
    : scale_(scale), sink_(std::move(sink)), workers_(workers, workers + 2, JobsHeld * (workers + 2)) {
    int error = 0;
    gif_.reset(EGifOpen(this, gif_output, &error));
    if (!gif_) throw_gif_error(error);
    GifFileType* const gif = gif_.get();
    EGifSetGifVersion(gif, true);
    // No global colour table: every frame brings its own.
    if (EGifPutScreenDesc(gif, scale_.width(), scale_.height(), 8, 0, nullptr) != GIF_OK) throw_gif_error(gif->Error);
    // Loop forever (the application extension every browser reads).
    static const unsigned char application[] = "NETSCAPE2.0";
    static const unsigned char loop_forever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, application) != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, loop_forever) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK) {
        throw_gif_error(gif->Error);
    }
}

// The workers end first; closing the file's handle writes its trailer through
// gif_output, so giflib goes before the rest.
GifWriter::~GifWriter() {
    workers_.stop();
    gif_.reset();
}

void GifWriter::CloseGif::operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }

std::shared_ptr<GifWriter::Picture> GifWriter::new_picture() {
    std::unique_ptr<Picture> picture;
    {
        const std::lock_guard lock(pictures_->mutex);
        if (!pictures_->free.empty()) {
            picture = std::move(pictures_->free.back());
            pictures_->free.pop_back();
        }
    }
    // Left uninitialised, as make_unique_for_overwrite would (which the web build's
    // library lacks): every byte is written before it is read.
    if (!picture) picture = std::unique_ptr<Picture>(new Picture);
    // A picture's last owner gives it back here, which must not throw: where the pool
    // has no room for it, it goes.
    return {picture.release(), [pool = pictures_](Picture* done) noexcept {
                std::unique_ptr<Picture> kept(done);
                const std::lock_guard lock(pool->mutex);
                try {
                    pool->free.push_back(std::move(kept));
                } catch (const std::bad_alloc&) {
                }
            }};
}

void GifWriter::refresh(const machine::Refresh& refresh) {
    const std::uint64_t k = refreshes_++;
    std::int64_t start = first_cs_of(k);
    if (shown_) {
        const Picture& last = *shown_;
        start = std::max(start, last.start_cs + ShortestDelayCs);
        // Off the screen before a frame could begin: merged into the frames around it.
        if (!on_screen_at(k, start)) return;
        // The same picture as the frame on show lengthens it.
        if (shows_the_same(refresh, last)) return;
    }
    if (!spare_) spare_ = new_picture();
    Picture& next = *spare_;
    std::copy(refresh.screen.begin(), refresh.screen.end(), next.screen.begin());
    std::copy(refresh.colours.begin(), refresh.colours.end(), next.colours.begin());
    next.start_cs = start;
    if (previous_) write_frame(previous_, shown_->start_cs - previous_->start_cs);
    // The picture taken is shared with the frame's worker from now on: never reused.
    previous_ = std::move(shown_);
    shown_ = std::move(spare_);
}

void GifWriter::finish() {
    if (!gif_) return;
    if (!shown_) throw os::Failure("cannot write the GIF: the run held no refresh");
    const std::int64_t rest = length_cs_of(refreshes_) - shown_->start_cs;
    if (!previous_) {
        write_frame(shown_, std::max(rest, ShortestDelayCs));
    } else if (rest >= ShortestDelayCs) {
        write_frame(previous_, shown_->start_cs - previous_->start_cs);
        write_frame(shown_, rest);
    } else {
        // Too little time is left to show the last picture: the frame before it
        // lasts to the end instead.
        write_frame(previous_, shown_->start_cs - previous_->start_cs + rest);
    }
    submit_batch();
    workers_.finish();
    int error = 0;
    const int status = EGifCloseFile(gif_.release(), &error);
    if (status != GIF_OK) throw_gif_error(error);
    flush();
}

void GifWriter::write_frame(const std::shared_ptr<const Picture>& picture, std::int64_t delay_cs) {
    batch_.push_back({picture, written_, delay_cs});
    written_ = picture;
    if (batch_.size() == FramesPerJob) submit_batch();
}

void GifWriter::submit_batch() {
    if (batch_.empty()) return;
    auto frames = std::make_shared<std::vector<Frame>>(std::move(batch_));
    batch_.clear();
    auto bytes = std::make_shared<std::vector<std::vector<std::uint8_t>>>(frames->size());
    workers_.submit(
        [this, frames, bytes, scale = scale_] {
            std::unique_ptr<FrameCoder> coder = take_coder();
            for (std::size_t i = 0; i < frames->size(); ++i) {
                const Frame& frame = (*frames)[i];
                (*bytes)[i] = encode_frame(*frame.picture, frame.shown.get(), frame.delay_cs, scale, coder->encoder,
                                           coder->changes);
            }
            frames->clear();  // the pictures go as soon as they are coded
            give_back(std::move(coder));
        },
        [this, bytes] {
            for (const auto& frame : *bytes) {
                pending_.insert(pending_.end(), frame.begin(), frame.end());
                ++frames_written_;
            }
            if (pending_.size() >= SinkPiece) flush();
        });
}

void GifWriter::flush() {
    if (pending_.empty()) return;
    sink_(pending_);
    pending_.clear();
}

}  // namespace echocube::record
