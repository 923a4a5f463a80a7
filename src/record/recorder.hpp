// A recorder receives every refresh of a headless run and writes it out. Output goes
// to a temporary name and is renamed into place by finish(); abort() (or destroying
// an unfinished recorder) removes it, so no half-written output is ever left.
//
// One file per format: raw_recorder.cpp, hash_recorder.cpp, png_recorder.cpp,
// gif_recorder.cpp (gif_writer.*), video_recorder.cpp (mp4 and mkv through ffmpeg);
// output_file.* is the temporary name and rename they share, file_recorder.hpp the
// life of those that write one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/bus.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "record/output_file.hpp"
#include "record/screen_scale.hpp"

namespace echocube::record {

enum class RecordFormat { raw, png, mp4, mkv, gif, hash };

using machine::ScreenBytes;
using machine::ScreenHeight;
using machine::ScreenView;
using machine::ScreenWidth;
// One refresh of the raw stream: the Screen, then the DAC's 768 bytes.
inline constexpr std::size_t RefreshBytes = ScreenBytes + machine::DacBytes;

class Recorder {
public:
    virtual ~Recorder() = default;

    // One refresh: the Screen and the DAC as they stood when its retrace began.
    // Throws os::Failure on a write failure.
    virtual void refresh(const machine::Refresh& refresh) = 0;
    // The run is complete: flush, close and rename into place.
    virtual void finish() = 0;
    // The run failed or was interrupted: remove everything written.
    virtual void abort() = 0;
};

// How a recording is made, beyond its format and OUT.
struct RecordOptions {
    // The picture's size for png, gif, mp4 and mkv; nothing for the format's own
    // default (LargeScale, 1600x1200; gif NativeScale, 320x200).
    std::optional<ScreenScale> scale;
    // The number of the first refresh the recorder receives: png names its pictures
    // by their refresh's number, hash --per-refresh numbers its lines.
    std::uint32_t first_refresh = 0;
    // png: one picture written to OUT itself (the one refresh recorded), no folder.
    bool single_picture = false;
    // hash: also a line for each refresh.
    bool per_refresh = false;
    // The last refresh the recorder will receive, where it is known beforehand: png
    // checks that no name of its range is in the way before the first refresh.
    std::optional<std::uint32_t> last_refresh;
    // What to do when another run is writing the same folder (--no-wait: fail).
    OtherRun other_run = OtherRun::wait;
    // mp4, mkv: how long ffmpeg may do nothing before the run gives up on it
    // (--ffmpeg-timeout), in seconds; nothing to wait for as long as it takes.
    std::optional<std::uint32_t> ffmpeg_timeout_s;
};

// Makes the recorder for `format` writing to `out`. Throws os::Failure if it
// cannot start (for example the folder does not exist or ffmpeg is missing).
std::unique_ptr<Recorder> make_recorder(RecordFormat format, const std::filesystem::path& out,
                                        const RecordOptions& options = {});

// The recorder of each format, as make_recorder() chooses them.
std::unique_ptr<Recorder> make_raw_recorder(const std::filesystem::path& out, const RecordOptions& options);
std::unique_ptr<Recorder> make_hash_recorder(const std::filesystem::path& out, const RecordOptions& options);
std::unique_ptr<Recorder> make_png_recorder(const std::filesystem::path& out, const RecordOptions& options);
// The refresh that a picture's name in a png folder names ("refresh-00042.png" is
// 42), or nothing for any other name (a number too big to be a refresh's included).
std::optional<std::uint64_t> png_number(std::string_view name);
std::unique_ptr<Recorder> make_gif_recorder(const std::filesystem::path& out, const RecordOptions& options);
std::unique_ptr<Recorder> make_video_recorder(RecordFormat format, const std::filesystem::path& out,
                                              const RecordOptions& options);

}  // namespace echocube::record
