// raw: refresh after refresh, 64,000 Screen bytes, then 768 DAC bytes (6-bit red,
// green, blue of entry 0, 1, ...); no header. OUT "-": standard output.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "os/error.hpp"
#include "record/file_recorder.hpp"
#include "record/stream_digest.hpp"
#include "record/workers.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// The stream is gathered into page-aligned buffers and written a buffer at a time,
// so that the system copies whole pages instead of 4,018 pieces that begin and end
// inside them. Into the temporary file: exactly PieceBytes a write, each starting
// on a page of the file, a refresh running on from one piece into the next, written
// by a thread of its own while the show goes on (where a second processor is
// usable). Written in place (a FIFO, a device, standard output, whose reader may be
// taking refreshes as they come, and whose waits are the show's thread's): whole
// refreshes, PieceRefreshes a write, on the show's thread.
constexpr std::size_t PageBytes = 4096;
constexpr std::size_t PieceBytes = std::size_t{1} << 20;
constexpr std::size_t PieceRefreshes = PieceBytes / RefreshBytes;
// Pieces being written at once, behind the one being filled.
constexpr std::size_t PiecesInFlight = 2;

class RawRecorder final : public FileRecorder {
public:
    RawRecorder(const fs::path& out, const RecordOptions& options)
        : FileRecorder(out, options),
          piece_(file_.in_place() ? PieceRefreshes * RefreshBytes : PieceBytes),
          writer_(!file_.in_place() && output_workers() > 0 ? 1 : 0, PiecesInFlight) {
        if (file_.in_place() && isatty(file_.fd())) {
            throw os::Failure(
                "will not write the raw refresh stream to a terminal; give a file name or redirect standard output");
        }
        for (std::size_t i = 0; i < PiecesInFlight + 1; ++i) {
            Buffer buffer(static_cast<std::uint8_t*>(std::aligned_alloc(PageBytes, PieceBytes)));
            if (!buffer) throw os::Failure("cannot record the raw stream: out of memory");
            free_.push_back(std::move(buffer));
        }
        next_buffer();
    }
    ~RawRecorder() override { writer_.stop(); }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    using Buffer = std::unique_ptr<std::uint8_t, Free>;

    void take(const machine::Refresh& refresh) override {
        gather(refresh.screen.data(), refresh.screen.size());
        gather(refresh.levels.data(), refresh.levels.size());
    }

    void stop_writing() override { writer_.stop(); }

    void write_end() override {
        write_buffer();
        writer_.finish();
    }

    // Appends `size` bytes, handing the buffer on each time it is full.
    void gather(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const std::size_t part = std::min(size, piece_ - filled_);
            std::memcpy(buffer_.get() + filled_, data, part);
            filled_ += part;
            data += part;
            size -= part;
            if (filled_ == piece_) write_buffer();
        }
    }

    // Writes the buffer (on the writer's thread, if there is one), which then comes
    // back to the free ones.
    void write_buffer() {
        if (filled_ == 0) return;
        auto piece = std::make_shared<Buffer>(std::move(buffer_));
        writer_.submit([this, piece, size = filled_] { file_.write(piece->get(), size); },
                       [this, piece] { free_.push_back(std::move(*piece)); });
        next_buffer();
    }

    void next_buffer() {
        buffer_ = std::move(free_.back());
        free_.pop_back();
        filled_ = 0;
    }

    std::size_t piece_;  // the bytes of one write
    std::vector<Buffer> free_;
    Buffer buffer_;  // the one being filled
    std::size_t filled_ = 0;
    OrderedWorkers writer_;
};

}  // namespace

std::unique_ptr<Recorder> make_raw_recorder(const fs::path& out, const RecordOptions& options) {
    return std::make_unique<RawRecorder>(out, options);
}

}  // namespace echocube::record
