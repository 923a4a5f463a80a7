// png: a folder of paletted PNGs, refresh-00000.png ... named by their refresh's
// number, 1600x1200 (each pixel 5 wide and 6 tall: the monitor's 4:3 shape with
// whole-number factors) or at --scale; or, for --refresh N, that one picture as OUT.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "os/error.hpp"
#include "os/stop.hpp"
#include "record/file_recorder.hpp"
#include "record/output_file.hpp"
#include "record/png_writer.hpp"
#include "record/recorder.hpp"
#include "record/stream_digest.hpp"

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

// Compresses and writes pictures on a few threads (a 1600x1200 picture takes about
// 9 ms on one core, so a whole show on one thread would take over half a minute). At
// most `QueueLimit` refreshes wait; the first failure is kept, and thrown again on
// the main thread by check().
class PictureWriters {
public:
    struct Job {
        std::string name;
        machine::KeptRefresh refresh;
        ScreenScale scale;
    };

    PictureWriters(OutputFolder& folder, unsigned count) : folder_(folder) {
        if (!done_signal_.valid())
            throw os::Failure("cannot start the picture writers: " + os::describe(os::last_error()));
        const os::StopSignalsBlocked blocked;  // the stop signals go to the main thread
        try {
            threads_.reserve(count);
            for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error& error) {
            // Those that started end again: a thread left running would end the program.
            stop();
            throw os::Failure("cannot start the picture writers: " + os::describe(error.code()), error.code());
        } catch (...) {
            stop();
            throw;
        }
    }
    ~PictureWriters() { stop(); }

    PictureWriters(const PictureWriters&) = delete;
    PictureWriters& operator=(const PictureWriters&) = delete;

    // Queues a picture, waiting while the queue is full.
    void submit(std::unique_ptr<Job> job) {
        std::unique_lock lock(mutex_);
        wait_until(lock, [this] { return jobs_.size() < QueueLimit || error_; });
        if (error_) return;
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }

    // Waits until every queued picture is written.
    void wait_all() {
        std::unique_lock lock(mutex_);
        wait_until(lock, [this] { return (jobs_.empty() && busy_ == 0) || error_; });
    }

    // Throws the first failure of a writer, if there was one.
    void check() {
        std::exception_ptr error;
        {
            std::lock_guard lock(mutex_);
            error = error_;
        }
        if (error) std::rethrow_exception(error);
    }

    // Drops the pictures still queued and ends the threads once their current
    // picture is done.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        changed_.notify_all();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    static constexpr std::size_t QueueLimit = 16;

    // Waits for `ready` on the main thread, giving way to stop signals: a picture
    // written is also signalled on an eventfd, which os::wait_ready can wait for (a
    // condition variable's wait cannot be interrupted by a signal).
    template <typename Ready>
    void wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
        while (!ready()) {
            lock.unlock();
            os::wait_ready(done_signal_.fd(), POLLIN);
            done_signal_.clear();
            lock.lock();
        }
    }

    void work() {
        while (true) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++busy_;
            }
            std::exception_ptr failure;
            try {
                folder_.write(job->name, encode_png(screen_image(job->refresh.view(), job->scale)));
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                --busy_;
                if (failure && !error_) error_ = failure;
            }
            changed_.notify_all();
            done_signal_.raise();
        }
    }

    // Raised after every picture, for the main thread's wait (its counter is read
    // and cleared there).
    class DoneSignal {
    public:
        DoneSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
        ~DoneSignal() {
            if (fd_ >= 0) ::close(fd_);
        }
        DoneSignal(const DoneSignal&) = delete;
        DoneSignal& operator=(const DoneSignal&) = delete;
        bool valid() const { return fd_ >= 0; }
        int fd() const { return fd_; }
        void raise() {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
        }
        void clear() {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
        }

    private:
        int fd_;
    };

    OutputFolder& folder_;
    DoneSignal done_signal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Job>> jobs_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

unsigned picture_threads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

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

    void refresh(const machine::Refresh& refresh) override {
        if (done_) return;
        writers_.check();
        auto job = std::make_unique<PictureWriters::Job>();
        job->name = png_name(first_ + refreshes_);
        job->refresh.keep(refresh);
        job->scale = scale_;
        writers_.submit(std::move(job));
        ++refreshes_;
    }

    void finish() override {
        if (done_) return;
        writers_.wait_all();
        writers_.check();
        writers_.stop();
        folder_.commit([this](const std::string& name) {
            const auto number = png_number(name);
            return number && !(*number >= first_ && *number < first_ + refreshes_);
        });
        done_ = true;
    }

    void abort() override {
        done_ = true;
        writers_.stop();
        folder_.discard();
    }

private:
    OutputFolder folder_;
    ScreenScale scale_;
    std::uint64_t first_;
    std::uint64_t refreshes_ = 0;
    bool done_ = false;
    PictureWriters writers_{folder_, picture_threads()};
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
