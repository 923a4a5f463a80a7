#include "record/gif_writer.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cstring>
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
    const char* reason = GifErrorString(error);
    throw os::Failure(std::string("cannot write the GIF: ") + (reason ? reason : "giflib failed"));
}

// Where a frame's encoder collects its bytes.
int append_output(GifFileType* gif, const unsigned char* bytes, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + size);
    return size;
}

using Picture = GifWriter::Picture;

// The first and the last column in [from, to) where the two rows' indices differ, by
// eight bytes at a time; `to` where none does.
int first_difference(const std::uint8_t* a, const std::uint8_t* b, int from, int to) {
    int x = from;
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

// What of a picture differs from what a decoder already shows.
struct Changes {
    // The rectangle of the pixels whose colour differs, inclusive (all of the screen
    // for the first frame; right < 0 when nothing differs).
    int left = ScreenWidth, top = ScreenHeight, right = -1, bottom = -1;
    // The indices those pixels use.
    std::array<bool, machine::DacEntries> used{};
};

// Compares `picture` with `shown` (nothing before the first frame) row by row: a row
// whose indices are the same under the same colours is passed over whole; in any
// other, the pixels from the first to the last of a different colour are visited.
// A pixel is changed when its colour differs, whatever its index.
Changes find_changes(const Picture& picture, const Picture* shown) {
    Changes changes;
    if (!shown) {
        for (const std::uint8_t index : picture.screen) changes.used[index] = true;
        changes = {0, 0, ScreenWidth - 1, ScreenHeight - 1, changes.used};
        return changes;
    }
    const bool same_colours = picture.colours == shown->colours;
    for (int y = 0; y < ScreenHeight; ++y) {
        const std::uint8_t* now = picture.screen.data() + static_cast<std::size_t>(y) * ScreenWidth;
        const std::uint8_t* before = shown->screen.data() + static_cast<std::size_t>(y) * ScreenWidth;
        auto differs = [&](int x) { return picture.colours[now[x]] != shown->colours[before[x]]; };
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
        for (int x = first; x <= last; ++x) {
            if (differs(x)) changes.used[now[x]] = true;
        }
        changes.left = std::min(changes.left, first);
        changes.right = std::max(changes.right, last);
        changes.top = std::min(changes.top, y);
        changes.bottom = y;
    }
    return changes;
}

// One frame's bytes: its graphic control extension, its image descriptor with the
// picture's colours as its local colour table, and the LZW-coded rectangle of what
// changed since `shown`, in which the pixels whose colour is already shown are
// transparent (an index that no changed pixel uses). giflib codes a frame on a
// handle of its own: it starts each image afresh, so the bytes are those it would
// write in the middle of the file.
std::vector<std::uint8_t> encode_frame(const Picture& picture, const Picture* shown, std::int64_t delay_cs,
                                       ScreenScale scale) {
    Changes changes = find_changes(picture, shown);
    if (changes.right < 0) changes.left = changes.right = changes.top = changes.bottom = 0;  // nothing: one pixel
    const auto unused = std::find(changes.used.begin(), changes.used.end(), false);
    const int transparent =
        shown && unused != changes.used.end() ? static_cast<int>(unused - changes.used.begin()) : -1;

    std::vector<std::uint8_t> bytes;
    int error = 0;
    struct CloseFrameGif {
        void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
    };
    std::unique_ptr<GifFileType, CloseFrameGif> handle(EGifOpen(&bytes, append_output, &error));
    GifFileType* const gif = handle.get();
    if (!gif) throw_gif_error(error);
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, scale.width(), scale.height(), 8, 0, nullptr) != GIF_OK) throw_gif_error(gif->Error);
    bytes.clear();  // the file's header is written once, by the writer itself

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
    std::vector<GifPixelType> row(static_cast<std::size_t>(width) * scale.x);
    for (int y = top; y < top + height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * ScreenWidth;
        GifPixelType* out = row.data();
        for (int x = left; x < left + width; ++x) {
            const std::uint8_t index = picture.screen[at + x];
            GifPixelType value = index;
            if (transparent >= 0 && picture.colours[index] == shown->colours[shown->screen[at + x]]) {
                value = static_cast<GifPixelType>(transparent);
            }
            out = std::fill_n(out, scale.x, value);
        }
        for (int repeat = 0; repeat < scale.y; ++repeat) {
            if (EGifPutLine(gif, row.data(), width * scale.x) != GIF_OK) throw_gif_error(gif->Error);
        }
    }
    // Closing the handle writes a trailer: the file's, not the frame's.
    const std::size_t frame_size = bytes.size();
    if (EGifCloseFile(handle.release(), &error) != GIF_OK) throw_gif_error(error);
    bytes.resize(frame_size);
    return bytes;
}

}  // namespace

// giflib's output callback for the file's header and trailer: keeps the bytes for the
// sink, which may throw, so that nothing is thrown through giflib's C frames.
int gif_output(GifFileType* gif, const unsigned char* bytes, int size) {
    auto* writer = static_cast<GifWriter*>(gif->UserData);
    writer->pending_.insert(writer->pending_.end(), bytes, bytes + size);
    return size;
}

GifWriter::GifWriter(ScreenScale scale, Sink sink, unsigned workers)
    : scale_(scale), sink_(std::move(sink)), workers_(workers) {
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

void GifWriter::refresh(const machine::Refresh& refresh) {
    const std::uint64_t k = refreshes_++;
    if (!spare_) spare_ = std::make_shared<Picture>();
    Picture& next = *spare_;
    std::copy(refresh.screen.begin(), refresh.screen.end(), next.screen.begin());
    std::copy(refresh.colours.begin(), refresh.colours.end(), next.colours.begin());
    std::int64_t start = first_cs_of(k);
    if (shown_) {
        // The same picture as the frame on show (compared colour by colour, since
        // different indices and palettes can show the same picture) lengthens it.
        const Picture& last = *shown_;
        auto same_colour = [&](std::uint8_t a, std::uint8_t b) { return next.colours[a] == last.colours[b]; };
        const bool same = (last.screen == next.screen && last.colours == next.colours) ||
                          std::equal(next.screen.begin(), next.screen.end(), last.screen.begin(), same_colour);
        if (same) return;
        start = std::max(start, last.start_cs + ShortestDelayCs);
        // Off the screen before a frame could begin: merged into the frames around it.
        if (!on_screen_at(k, start)) return;
    }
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
    workers_.finish();
    int error = 0;
    const int status = EGifCloseFile(gif_.release(), &error);
    if (status != GIF_OK) throw_gif_error(error);
    flush();
}

void GifWriter::write_frame(const std::shared_ptr<const Picture>& picture, std::int64_t delay_cs) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    workers_.submit([bytes, picture, shown = written_, delay_cs,
                     scale = scale_] { *bytes = encode_frame(*picture, shown.get(), delay_cs, scale); },
                    [this, bytes] {
                        pending_.insert(pending_.end(), bytes->begin(), bytes->end());
                        ++frames_written_;
                        if (pending_.size() >= SinkPiece) flush();
                    });
    written_ = picture;
}

void GifWriter::flush() {
    if (pending_.empty()) return;
    sink_(pending_);
    pending_.clear();
}

}  // namespace echocube::record
