/*
 * Turns a format into its recorder, handing OUT and the options on unchanged, so a failure to
 * start reaches the caller as that recorder threw it.
 */
#include "record/recorder.hpp"

#include "os/error.hpp"
#include "record/output_file.hpp"

namespace echocube::record {

std::unique_ptr<Recorder> make_recorder(RecordFormat format, const std::filesystem::path& out,
                                        const RecordOptions& options) {
    switch (format) {
        case RecordFormat::raw: return make_raw_recorder(out, options);
        case RecordFormat::hash: return make_hash_recorder(out, options);
        case RecordFormat::png: return make_png_recorder(out, options);
        case RecordFormat::gif: return make_gif_recorder(out, options);
        // Both share one recorder, which needs the format to choose encoder and container.
        case RecordFormat::mp4:
        case RecordFormat::mkv: return make_video_recorder(format, out, options);
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    throw os::Failure("unknown recording format");
}

}  // namespace echocube::record
