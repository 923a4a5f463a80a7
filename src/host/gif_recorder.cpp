// gif: an animated GIF written here with giflib (gif_writer.hpp says how its frames,
// colours and timing are made), at the native 320x200 unless --scale says otherwise.
#include "host/gif_writer.hpp"
#include "host/output_file.hpp"
#include "host/recorder.hpp"

namespace echocube::host {

namespace fs = std::filesystem;

namespace {

class GifRecorder final : public Recorder {
public:
    GifRecorder(const fs::path& out, const RecordOptions& options)
        : file_(out, ".gif"),
          writer_(options.scale.value_or(NativeScale),
                  [this](std::span<const std::uint8_t> bytes) { file_.write(bytes.data(), bytes.size()); }) {}
    ~GifRecorder() override { abort(); }

    void refresh(machine::ScreenView screen, const machine::Dac& dac) override {
        if (done_) return;
        writer_.refresh(screen, dac);
    }

    void finish() override {
        if (done_) return;
        writer_.finish();
        file_.commit();
        done_ = true;
    }

    void abort() override {
        done_ = true;
        file_.discard();
    }

private:
    OutputFile file_;
    GifWriter writer_;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Recorder> make_gif_recorder(const fs::path& out, const RecordOptions& options) {
    if (out == "-") fail("a GIF cannot go to standard output; give a file name");
    return std::make_unique<GifRecorder>(out, options);
}

}  // namespace echocube::host
