// png: a folder of paletted PNGs, refresh-00000.png ... named by their refresh's
// number, 1600x1200 (each pixel 5 wide and 6 tall: the monitor's 4:3 shape with
// whole-number factors) or at --scale; or, for --refresh N, that one picture as OUT.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.hpp"
#include "record/file_recorder.hpp"
#include "record/output_file.hpp"
#include "record/png_writer.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"
#include "record/workers.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// "refresh-00042.png": the name of refresh 42's picture.
std::string png_name(std::uint64_t refresh) {
    char name[40];
    std::snprintf(name, sizeof name, "refresh-%05llu.png", static_cast<unsigned long long>(refresh));
    return name;
}

}  // namespace

std::optional<std::uint64_t> png_number(std::string_view name) {
    constexpr std::string_view NamePrefix = "refresh-";
    constexpr std::string_view NameSuffix = ".png";
    if (name.size() < NamePrefix.size() + 5 + NameSuffix.size() || !name.starts_with(NamePrefix) ||
        !name.ends_with(NameSuffix)) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(NamePrefix.size(), name.size() - NamePrefix.size() - NameSuffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // A number too big for any refresh is not one of these names: someone else's file.
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

namespace {

// png: a folder of pictures, filled in place (OutputFolder): each picture is written
// under a hidden name inside OUT, and on finish they all take their own names.
// Pictures of an earlier recording that this one did not replace (refresh-NNNNN.png
// numbered outside its range) are removed only then, so that the folder holds
// exactly this recording's sequence. Other files are left alone.
class PngRecorder final : public Recorder {
public:
    PngRecorder(const fs::path& out, const RecordOptions& options)
        : folder_(out, false, options.other_run),
          scale_(options.scale.value_or(LargeScale)),
          first_(options.first_refresh) {
        // A name of this recording's range that cannot be replaced is found now, not
        // at the end, when every picture has been made.
        const std::uint64_t last = options.last_refresh.value_or(UINT32_MAX);
        folder_.check_replaceable([this, last](const std::string& name) {
            const auto number = png_number(name);
            return number && *number >= first_ && *number <= last;
        });
    }
    ~PngRecorder() override { abort(); }

    // Each picture is encoded and written by a worker; the show's thread only keeps a
    // copy of the refresh for it.
    void refresh(const machine::Refresh& refresh) override {
        if (done_) return;
        auto picture = std::make_shared<machine::KeptRefresh>();
        picture->keep(refresh);
        workers_.submit([this, picture, name = png_name(first_ + refreshes_)] {
            folder_.write(name, encode_png(screen_image(picture->view(), scale_)));
        });
        ++refreshes_;
    }

    void finish() override {
        if (done_) return;
        workers_.finish();
        workers_.stop();
        folder_.commit([this](const std::string& name) {
            const auto number = png_number(name);
            return number && !(*number >= first_ && *number < first_ + refreshes_);
        });
        done_ = true;
    }

    void abort() override {
        done_ = true;
        workers_.stop();
        folder_.discard();
    }

private:
    OutputFolder folder_;
    ScreenScale scale_;
    std::uint64_t first_;
    std::uint64_t refreshes_ = 0;
    bool done_ = false;
    OrderedWorkers workers_{output_workers()};
};

// png --refresh N: the one refresh recorded, as the picture OUT.
class SinglePngRecorder final : public FileRecorder {
public:
    SinglePngRecorder(const fs::path& out, const RecordOptions& options)
        : FileRecorder(out, options, ".png"), scale_(options.scale.value_or(LargeScale)) {}

private:
    void take(const machine::Refresh& refresh) override {
        refresh_.keep(refresh);
        taken_ = true;
    }

    void write_end() override {
        if (!taken_) throw os::Failure("no refresh was recorded for the picture");
        const std::vector<std::uint8_t> bytes = encode_png(screen_image(refresh_.view(), scale_));
        file_.write(bytes.data(), bytes.size());
    }

    ScreenScale scale_;
    machine::KeptRefresh refresh_;
    bool taken_ = false;
};

}  // namespace

std::unique_ptr<Recorder> make_png_recorder(const fs::path& out, const RecordOptions& options) {
    if (out == "-") throw os::Failure("pictures cannot go to standard output; give a folder");
    if (options.single_picture) return std::make_unique<SinglePngRecorder>(out, options);
    return std::make_unique<PngRecorder>(out, options);
}

}  // namespace echocube::record
