// gif: an animated GIF written here with giflib (gif_writer.hpp says how its frames,
// colours and timing are made), at the native 320x200 unless --scale says otherwise.
#include "os/error.hpp"
#include "record/file_recorder.hpp"
#include "record/gif_writer.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

class GifRecorder final : public FileRecorder {
public:
    GifRecorder(const fs::path& out, const RecordOptions& options)
        : FileRecorder(out, options, ".gif"),
          writer_(options.scale.value_or(NativeScale),
                  [this](std::span<const std::uint8_t> bytes) { file_.write(bytes.data(), bytes.size()); }) {}

private:
    void take(const machine::Refresh& refresh) override { writer_.refresh(refresh); }
    void write_end() override { writer_.finish(); }

    GifWriter writer_;
};

}  // namespace

std::unique_ptr<Recorder> make_gif_recorder(const fs::path& out, const RecordOptions& options) {
    if (out == "-") throw os::Failure("a GIF cannot go to standard output; give a file name");
    return std::make_unique<GifRecorder>(out, options);
}

}  // namespace echocube::record
