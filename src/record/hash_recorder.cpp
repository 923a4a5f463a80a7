// hash: one line "<SHA-256 of the raw stream>  <count> refreshes" (StreamDigest).
// With --per-refresh, first a line "<SHA-256 of its 64,768 raw bytes>  refresh <N>"
// for each refresh as it comes, so that two runs' lists differ first at the first
// refresh that differs. OUT "-": standard output.
#include <string>

#include "record/file_recorder.hpp"
#include "record/stream_digest.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

class HashRecorder final : public FileRecorder {
public:
    HashRecorder(const fs::path& out, const RecordOptions& options)
        : FileRecorder(out, options), per_refresh_(options.per_refresh), first_refresh_(options.first_refresh) {}

private:
    void take(const machine::Refresh& refresh) override {
        digest_.update_refresh(refresh);
        if (per_refresh_) {
            StreamDigest one;
            one.update_refresh(refresh);
            write_line(one.hex() + "  refresh " + std::to_string(first_refresh_ + refreshes_) + "\n");
        }
        ++refreshes_;
    }

    void write_end() override { write_line(digest_line(digest_, refreshes_) + "\n"); }

    void write_line(const std::string& line) {
        file_.write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    }

    StreamDigest digest_;
    bool per_refresh_;
    std::uint64_t first_refresh_;
    std::uint64_t refreshes_ = 0;
};

}  // namespace

std::unique_ptr<Recorder> make_hash_recorder(const fs::path& out, const RecordOptions& options) {
    return std::make_unique<HashRecorder>(out, options);
}

}  // namespace echocube::record
