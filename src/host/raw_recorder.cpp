// raw: refresh after refresh, 64,000 Screen bytes, then 768 DAC bytes (6-bit red,
// green, blue of entry 0, 1, ...); no header. OUT "-": standard output.
#include <unistd.h>

#include <vector>

#include "host/output_file.hpp"
#include "host/recorder.hpp"
#include "host/stream_digest.hpp"

namespace echocube::host {

namespace fs = std::filesystem;

namespace {

// raw: the refresh stream, buffered in blocks of 16 refreshes (about 1 MB).
class RawRecorder final : public Recorder {
public:
    explicit RawRecorder(const fs::path& out) : file_(out) {
        if (file_.in_place() && isatty(file_.fd())) {
            fail("will not write the raw refresh stream to a terminal; give a file name or redirect standard output");
        }
        buffer_.reserve(BufferedRefreshes * RefreshBytes);
    }
    ~RawRecorder() override { abort(); }

    void refresh(machine::ScreenView screen, const machine::Dac& dac) override {
        if (done_) return;
        const auto palette = dac_bytes(dac);
        buffer_.insert(buffer_.end(), screen.begin(), screen.end());
        buffer_.insert(buffer_.end(), palette.begin(), palette.end());
        if (buffer_.size() >= BufferedRefreshes * RefreshBytes) flush();
    }

    void finish() override {
        if (done_) return;
        flush();
        file_.commit();
        done_ = true;
    }

    void abort() override {
        done_ = true;
        file_.discard();
    }

private:
    static constexpr std::size_t BufferedRefreshes = 16;

    void flush() {
        file_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    OutputFile file_;
    std::vector<std::uint8_t> buffer_;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Recorder> make_raw_recorder(const fs::path& out) { return std::make_unique<RawRecorder>(out); }

}  // namespace echocube::host
