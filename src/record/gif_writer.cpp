#include "record/gif_writer.hpp"

#include <gif_lib.h>

#include <algorithm>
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

}  // namespace

// giflib's output callback: keeps the bytes for the sink, which may throw, so that
// nothing is thrown through giflib's C frames.
int gif_output(GifFileType* gif, const unsigned char* bytes, int size) {
    auto* writer = static_cast<GifWriter*>(gif->UserData);
    writer->pending_.insert(writer->pending_.end(), bytes, bytes + size);
    return size;
}

GifWriter::GifWriter(ScreenScale scale, Sink sink)
    : scale_(scale), sink_(std::move(sink)), canvas_(ScreenBytes), rows_(static_cast<std::size_t>(scale.width())) {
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

// Closing writes the trailer through gif_output, so giflib goes before the rest.
GifWriter::~GifWriter() { gif_.reset(); }

void GifWriter::CloseGif::operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }

void GifWriter::throw_gif_error(int error) const {
    const char* reason = GifErrorString(error);
    throw os::Failure(std::string("cannot write the GIF: ") + (reason ? reason : "giflib failed"));
}

void GifWriter::refresh(const machine::Refresh& refresh) {
    const std::uint64_t k = refreshes_++;
    if (!spare_) spare_ = std::make_unique<Picture>();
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
    if (previous_) write_frame(*previous_, shown_->start_cs - previous_->start_cs);
    std::unique_ptr<Picture> taken = std::move(spare_);
    spare_ = std::move(previous_);
    previous_ = std::move(shown_);
    shown_ = std::move(taken);
}

void GifWriter::finish() {
    if (!gif_) return;
    if (!shown_) throw os::Failure("cannot write the GIF: the run held no refresh");
    const std::int64_t rest = length_cs_of(refreshes_) - shown_->start_cs;
    if (!previous_) {
        write_frame(*shown_, std::max(rest, ShortestDelayCs));
    } else if (rest >= ShortestDelayCs) {
        write_frame(*previous_, shown_->start_cs - previous_->start_cs);
        write_frame(*shown_, rest);
    } else {
        // Too little time is left to show the last picture: the frame before it
        // lasts to the end instead.
        write_frame(*previous_, shown_->start_cs - previous_->start_cs + rest);
    }
    int error = 0;
    const int status = EGifCloseFile(gif_.release(), &error);
    if (status != GIF_OK) throw_gif_error(error);
    flush();
}

void GifWriter::write_frame(const Picture& picture, std::int64_t delay_cs) {
    GifFileType* const gif = gif_.get();
    // The rectangle of pixels whose colour differs from what is shown, and the
    // indices those pixels use.
    int left = ScreenWidth, top = ScreenHeight, right = -1, bottom = -1;
    std::array<bool, machine::DacEntries> used{};
    for (int y = 0; y < ScreenHeight; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * ScreenWidth;
        for (int x = 0; x < ScreenWidth; ++x) {
            const std::uint8_t index = picture.screen[row + x];
            if (canvas_drawn_ && picture.colours[index] == canvas_[row + x]) continue;
            used[index] = true;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) left = right = top = bottom = 0;  // nothing changed: one pixel
    // Unchanged pixels inside the rectangle become an index no changed pixel uses.
    const auto unused = std::find(used.begin(), used.end(), false);
    const int transparent = canvas_drawn_ && unused != used.end() ? static_cast<int>(unused - used.begin()) : -1;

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
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    if (EGifPutImageDesc(gif, left * scale_.x, top * scale_.y, width * scale_.x, height * scale_.y, false, map.get()) !=
        GIF_OK) {
        throw_gif_error(gif->Error);
    }
    for (int y = top; y <= bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * ScreenWidth;
        GifPixelType* out = rows_.data();
        for (int x = left; x <= right; ++x) {
            const std::uint8_t index = picture.screen[row + x];
            const std::uint32_t colour = picture.colours[index];
            GifPixelType value = index;
            if (transparent >= 0 && colour == canvas_[row + x]) value = static_cast<GifPixelType>(transparent);
            canvas_[row + x] = colour;
            out = std::fill_n(out, scale_.x, value);
        }
        for (int repeat = 0; repeat < scale_.y; ++repeat) {
            if (EGifPutLine(gif, rows_.data(), width * scale_.x) != GIF_OK) throw_gif_error(gif->Error);
        }
    }
    canvas_drawn_ = true;
    ++frames_written_;
    if (pending_.size() >= SinkPiece) flush();
}

void GifWriter::flush() {
    if (pending_.empty()) return;
    sink_(pending_);
    pending_.clear();
}

}  // namespace echocube::record
