// png: a folder of paletted PNGs, refresh-00000.png ..., 1600x1200 (each pixel 5
// wide and 6 tall: the monitor's 4:3 shape with whole-number factors).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/output_file.hpp"
#include "host/recorder.hpp"
#include "host/png_writer.hpp"
#include "host/stop.hpp"
#include "host/stream_digest.hpp"

namespace echocube::host {

namespace fs = std::filesystem;

namespace {

// "refresh-00042.png": the name of refresh 42's picture.
std::string png_name(std::uint64_t refresh) {
    char name[40];
    std::snprintf(name, sizeof name, "refresh-%05llu.png", static_cast<unsigned long long>(refresh));
    return name;
}

// The number of a picture named as png_name() names them, if `name` is one.
std::optional<std::uint64_t> png_number(const std::string& name) {
    constexpr std::string_view prefix = "refresh-";
    constexpr std::string_view suffix = ".png";
    if (name.size() < prefix.size() + 5 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoull(digits);
}

// Compresses pictures on a few threads (a 1600x1200 picture takes about 9 ms on one
// core, so a whole show on one thread would take over half a minute). At most
// `QueueLimit` refreshes wait; the first failure is kept and reported by error().
class PictureWriters {
public:
    struct Job {
        fs::path path;
        std::array<std::uint8_t, ScreenBytes> screen;
        std::array<std::uint8_t, machine::DacBytes> palette;
    };

    explicit PictureWriters(unsigned count) {
        const StopSignalsBlocked blocked;  // the stop signals go to the main thread
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }
    ~PictureWriters() { stop(); }

    PictureWriters(const PictureWriters&) = delete;
    PictureWriters& operator=(const PictureWriters&) = delete;

    // Queues a picture, waiting while the queue is full.
    void submit(std::unique_ptr<Job> job) {
        std::unique_lock lock(mutex_);
        wait_until(lock, [this] { return jobs_.size() < QueueLimit || !error_.empty(); });
        if (!error_.empty()) return;
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }

    // Waits until every queued picture is written.
    void wait_all() {
        std::unique_lock lock(mutex_);
        wait_until(lock, [this] { return (jobs_.empty() && busy_ == 0) || !error_.empty(); });
    }

    std::string error() {
        std::lock_guard lock(mutex_);
        return error_;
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

    // Waits for `ready` on the main thread, giving way to stop signals (a condition
    // variable's wait is not interrupted by them).
    template <typename Ready>
    void wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
        while (!changed_.wait_for(lock, std::chrono::milliseconds(20), ready)) {
            lock.unlock();
            check_stop();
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
            PngImage image;
            image.width = ScreenWidth;
            image.height = ScreenHeight;
            image.indices = job->screen;
            image.palette_rgb6 = job->palette;
            image.scale_x = PictureScaleX;
            image.scale_y = PictureScaleY;
            std::string failure;
            const bool written = write_png(job->path, image, failure);
            {
                std::lock_guard lock(mutex_);
                --busy_;
                if (!written && error_.empty()) error_ = failure.empty() ? "cannot write a picture" : failure;
            }
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Job>> jobs_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::string error_;
    std::vector<std::thread> threads_;
};

unsigned picture_threads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

// png: a folder of pictures, written into a temporary folder beside OUT. On finish the
// temporary folder becomes OUT; if OUT is already a folder with files in it, the
// pictures are moved into it instead, and pictures of an earlier recording that this
// one did not replace (refresh-NNNNN.png numbered past its end) are removed, so the
// folder holds exactly this recording's sequence. Other files are left alone.
class PngRecorder final : public Recorder {
public:
    explicit PngRecorder(const fs::path& out) : folder_(out) {}
    ~PngRecorder() override { abort(); }

    void refresh(machine::ScreenView screen, const machine::Dac& dac) override {
        if (done_) return;
        check_writers();
        auto job = std::make_unique<PictureWriters::Job>();
        job->path = folder_.temporary_path() / png_name(refreshes_);
        std::copy(screen.begin(), screen.end(), job->screen.begin());
        job->palette = dac_bytes(dac);
        writers_.submit(std::move(job));
        ++refreshes_;
    }

    void finish() override {
        if (done_) return;
        writers_.wait_all();
        check_writers();
        writers_.stop();
        folder_.commit();
        done_ = true;
        remove_stale_pictures();
    }

    void abort() override {
        done_ = true;
        writers_.stop();
        folder_.discard();
    }

private:
    void check_writers() {
        const std::string error = writers_.error();
        if (!error.empty()) fail("cannot write pictures to " + quoted(folder_.folder()) + ": " + error);
    }

    // Pictures of an earlier recording past this one's end, so that the folder holds
    // exactly this recording's sequence.
    void remove_stale_pictures() {
        std::error_code error;
        std::vector<fs::path> stale;
        for (const auto& entry : fs::directory_iterator(folder_.folder(), error)) {
            const auto number = png_number(entry.path().filename().string());
            if (number && *number >= refreshes_ && entry.is_regular_file(error)) stale.push_back(entry.path());
        }
        for (const auto& path : stale) fs::remove(path, error);
    }

    OutputFolder folder_;
    std::uint64_t refreshes_ = 0;
    bool done_ = false;
    PictureWriters writers_{picture_threads()};
};

}  // namespace

std::unique_ptr<Recorder> make_png_recorder(const fs::path& out) {
    if (out == "-") fail("pictures cannot go to standard output; give a folder");
    return std::make_unique<PngRecorder>(out);
}

}  // namespace echocube::host
