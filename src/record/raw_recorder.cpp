// raw: refresh after refresh, 64,000 Screen bytes, then 768 DAC bytes (6-bit red,
// green, blue of entry 0, 1, ...); no header. OUT "-": standard output.
#include <unistd.h>

#include "os/error.hpp"
#include "record/file_recorder.hpp"
#include "record/stream_digest.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// raw: each refresh in one writev() of the Screen and the DAC's levels, straight
// from where the machine keeps them.
class RawRecorder final : public FileRecorder {
public:
    RawRecorder(const fs::path& out, const RecordOptions& options) : FileRecorder(out, options) {
        if (file_.in_place() && isatty(file_.fd())) {
            throw os::Failure(
                "will not write the raw refresh stream to a terminal; give a file name or redirect standard output");
        }
    }

private:
    void take(const machine::Refresh& refresh) override { file_.write(refresh.screen, refresh.levels); }
};

}  // namespace

std::unique_ptr<Recorder> make_raw_recorder(const fs::path& out, const RecordOptions& options) {
    return std::make_unique<RawRecorder>(out, options);
}

}  // namespace echocube::record
