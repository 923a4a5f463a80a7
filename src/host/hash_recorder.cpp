// hash: one line "<SHA-256 of the raw stream>  <count> refreshes" (StreamDigest).
// OUT "-": standard output.
#include <string>

#include "host/output_file.hpp"
#include "host/recorder.hpp"
#include "host/stream_digest.hpp"

namespace echocube::host {

namespace fs = std::filesystem;

namespace {

// hash: the digest of the raw stream, written at the end in one line.
class HashRecorder final : public Recorder {
public:
    explicit HashRecorder(const fs::path& out) : file_(out) {}
    ~HashRecorder() override { abort(); }

    void refresh(machine::ScreenView screen, const machine::Dac& dac) override {
        if (done_) return;
        digest_.update_refresh(screen, dac);
        ++refreshes_;
    }

    void finish() override {
        if (done_) return;
        const std::string line = digest_.hex() + "  " + std::to_string(refreshes_) +
                                 (refreshes_ == 1 ? " refresh\n" : " refreshes\n");
        file_.write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        file_.commit();
        done_ = true;
    }

    void abort() override {
        done_ = true;
        file_.discard();
    }

private:
    OutputFile file_;
    StreamDigest digest_;
    std::uint64_t refreshes_ = 0;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Recorder> make_hash_recorder(const fs::path& out) { return std::make_unique<HashRecorder>(out); }

}  // namespace echocube::host
