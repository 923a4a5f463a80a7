// The recorders of headless runs.
//
// Every recorder writes under a temporary name beside OUT ("<name>.partial-<pid>-<n>")
// and renames it into place in finish(), after the data has reached the disk; abort()
// and the destructor of an unfinished recorder delete the temporary output. So OUT is
// either the complete recording or untouched.
//
//   raw   refresh after refresh: 64,000 Screen bytes, then 768 DAC bytes (6-bit
//         red, green, blue of entry 0, 1, ...); no header. OUT "-": standard output.
//   hash  one line "<SHA-256 of the raw stream>  <count> refreshes" (StreamDigest).
//         OUT "-": standard output.
//   png   a folder of paletted PNGs, refresh-00000.png ..., 1600x1200 (each pixel 5
//         wide and 6 tall: the monitor's 4:3 shape with whole-number factors).
//   mp4, mkv, gif  through the ffmpeg program, fed 320x200 frames on a pipe at the
//         VGA's exact rate (25,175,000 / 359,200 per second), scaled to 1600x1200
//         with nearest neighbour. See video_settings() for the encoders.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/png_writer.hpp"
#include "host/recorder.hpp"
#include "host/stream_digest.hpp"

extern char** environ;

namespace echocube::host {

namespace fs = std::filesystem;

namespace {

constexpr int screen_width = 320;
constexpr int screen_height = 200;
constexpr std::size_t screen_bytes = 64000;
constexpr std::size_t refresh_bytes = screen_bytes + 768;
// The recording's pixel shape: 320x200 shown at 4:3 is each pixel 1.2 times taller
// than wide; 5 x 6 is the smallest whole-number pair with that ratio.
constexpr int scale_x = 5;
constexpr int scale_y = 6;

[[noreturn]] void fail(std::string message) { throw RecorderError{std::move(message)}; }

std::string quoted(const fs::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

std::string errno_text(int error) { return std::strerror(error); }

// The folder OUT goes in ("." for a bare name).
fs::path folder_of(const fs::path& out) {
    const fs::path parent = out.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void check_folder_exists(const fs::path& out) {
    const fs::path folder = folder_of(out);
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (!fs::exists(status)) fail("cannot write " + quoted(out) + ": the folder " + quoted(folder) + " does not exist");
    if (!fs::is_directory(status)) fail("cannot write " + quoted(out) + ": " + quoted(folder) + " is not a folder");
}

// OUT names a file: its folder must exist, and OUT must not be a folder.
void check_file_target(const fs::path& out) {
    if (out.empty()) fail("no output file given");
    std::error_code error;
    if (!out.has_filename() || fs::is_directory(out, error)) {
        fail("cannot write " + quoted(out) + ": it is a folder; give a file name");
    }
    check_folder_exists(out);
}

// A fresh temporary name beside `target`: "<name>.partial-<pid>-<random><suffix>".
fs::path temporary_name(const fs::path& target, std::string_view suffix) {
    char tag[40];
    std::snprintf(tag, sizeof tag, ".partial-%ld-%08x", static_cast<long>(getpid()),
                  static_cast<unsigned>(std::random_device{}()));
    fs::path name = target;
    name += tag;
    name += std::string(suffix);
    return name;
}

// Writes all of `size` bytes to `fd`, retrying after signals. Returns 0 or errno.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// A file being written under a temporary name beside its target, renamed into place
// by commit() and deleted if it is never committed. With the target "-" it is
// standard output instead, written as it comes.
class OutputFile {
public:
    OutputFile(const fs::path& target, std::string_view suffix = {}) : target_(target) {
        if (target == "-") {
            fd_ = STDOUT_FILENO;
            return;
        }
        check_file_target(target);
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = temporary_name(target, suffix);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) break;
            const int error = errno;
            path_.clear();
            if (error != EEXIST) fail("cannot write " + quoted(target) + ": " + errno_text(error));
        }
        if (fd_ < 0) fail("cannot write " + quoted(target) + ": no free temporary name");
    }
    ~OutputFile() { discard(); }

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_stdout() const { return path_.empty(); }
    const fs::path& temporary_path() const { return path_; }
    int fd() const { return fd_; }

    void write(const std::uint8_t* data, std::size_t size) {
        if (const int error = write_all(fd_, data, size)) {
            fail("cannot write " + describe() + ": " + errno_text(error));
        }
    }

    // Makes the data durable, then puts the file in place of the target.
    void commit() {
        if (is_stdout()) return;
        if (::fsync(fd_) != 0 && errno != EINVAL) fail("cannot write " + describe() + ": " + errno_text(errno));
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) fail("cannot write " + describe() + ": " + errno_text(errno));
        rename_into_place();
    }

    // Puts a temporary file written by someone else (ffmpeg) in place of the target,
    // once its data has reached the disk.
    void commit_closed() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        const int written = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (written < 0 || (::fsync(written) != 0 && errno != EINVAL)) {
            const int error = errno;
            if (written >= 0) ::close(written);
            fail("cannot write " + describe() + ": " + errno_text(error));
        }
        ::close(written);
        rename_into_place();
    }

    void discard() {
        if (is_stdout() || path_.empty()) return;
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (!committed_) ::unlink(path_.c_str());
    }

private:
    std::string describe() const { return is_stdout() ? std::string("standard output") : quoted(target_); }

    void rename_into_place() {
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            const int error = errno;
            ::unlink(path_.c_str());
            committed_ = true;
            fail("cannot write " + quoted(target_) + ": " + errno_text(error));
        }
        committed_ = true;
    }

    fs::path target_;
    fs::path path_;  // the temporary name; empty for standard output
    int fd_ = -1;
    bool committed_ = false;
};

// raw: the refresh stream, buffered in blocks of 16 refreshes (about 1 MB).
class RawRecorder final : public Recorder {
public:
    explicit RawRecorder(const fs::path& out) : file_(out) {
        if (file_.is_stdout() && isatty(STDOUT_FILENO)) {
            fail("will not write the raw refresh stream to a terminal; give a file name or redirect standard output");
        }
        buffer_.reserve(buffered_refreshes * refresh_bytes);
    }
    ~RawRecorder() override { abort(); }

    void refresh(std::span<const std::uint8_t, 64000> screen, const machine::Dac& dac) override {
        if (done_) return;
        const auto palette = dac_bytes(dac);
        buffer_.insert(buffer_.end(), screen.begin(), screen.end());
        buffer_.insert(buffer_.end(), palette.begin(), palette.end());
        if (buffer_.size() >= buffered_refreshes * refresh_bytes) flush();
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
    static constexpr std::size_t buffered_refreshes = 16;

    void flush() {
        file_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    OutputFile file_;
    std::vector<std::uint8_t> buffer_;
    bool done_ = false;
};

// hash: the digest of the raw stream, written at the end in one line.
class HashRecorder final : public Recorder {
public:
    explicit HashRecorder(const fs::path& out) : file_(out) {}
    ~HashRecorder() override { abort(); }

    void refresh(std::span<const std::uint8_t, 64000> screen, const machine::Dac& dac) override {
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
// `queue_limit` refreshes wait; the first failure is kept and reported by error().
class PictureWriters {
public:
    struct Job {
        fs::path path;
        std::array<std::uint8_t, screen_bytes> screen;
        std::array<std::uint8_t, 768> palette;
    };

    explicit PictureWriters(unsigned count) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }
    ~PictureWriters() { stop(); }

    PictureWriters(const PictureWriters&) = delete;
    PictureWriters& operator=(const PictureWriters&) = delete;

    // Queues a picture, waiting while the queue is full.
    void submit(std::unique_ptr<Job> job) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return jobs_.size() < queue_limit || !error_.empty(); });
        if (!error_.empty()) return;
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }

    // Waits until every queued picture is written.
    void wait_all() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return (jobs_.empty() && busy_ == 0) || !error_.empty(); });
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
    static constexpr std::size_t queue_limit = 16;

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
            image.width = screen_width;
            image.height = screen_height;
            image.indices = job->screen;
            image.palette_rgb6 = job->palette;
            image.scale_x = scale_x;
            image.scale_y = scale_y;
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
    explicit PngRecorder(const fs::path& out) : shown_(out) {
        if (out.empty()) fail("no output folder given");
        // The folder itself, whatever way it is named ("pictures/", ".", a link).
        std::error_code error;
        const fs::path target = fs::weakly_canonical(fs::absolute(out), error);
        if (error) fail("cannot write pictures to " + quoted(out) + ": " + error.message());
        const auto status = fs::status(target, error);
        if (fs::exists(status) && !fs::is_directory(status)) {
            fail("cannot write pictures to " + quoted(out) + ": it exists and is not a folder");
        }
        check_folder_exists(target);
        out_ = target;
        if (!out_.has_filename() || out_ == out_.root_path()) {
            fail("cannot write pictures to " + quoted(out) + ": give a folder of its own");
        }
        for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            const fs::path name = temporary_name(target, "");
            if (::mkdir(name.c_str(), 0777) == 0) {
                temporary_ = name;
            } else if (errno != EEXIST) {
                fail("cannot write pictures to " + quoted(out) + ": " + errno_text(errno));
            }
        }
        if (temporary_.empty()) fail("cannot write pictures to " + quoted(out) + ": no free temporary name");
    }
    ~PngRecorder() override { abort(); }

    void refresh(std::span<const std::uint8_t, 64000> screen, const machine::Dac& dac) override {
        if (done_) return;
        check_writers();
        auto job = std::make_unique<PictureWriters::Job>();
        job->path = temporary_ / png_name(refreshes_);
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
        std::error_code error;
        if (!fs::exists(out_, error) || fs::is_empty(out_, error)) {
            // rename() puts a folder in place of a missing or empty one at once.
            if (::rename(temporary_.c_str(), out_.c_str()) != 0) fail_finish(errno_text(errno));
        } else {
            if (!fs::is_directory(out_, error)) fail_finish("it is no longer a folder");
            for (std::uint64_t refresh = 0; refresh < refreshes_; ++refresh) {
                const std::string name = png_name(refresh);
                if (::rename((temporary_ / name).c_str(), (out_ / name).c_str()) != 0) fail_finish(errno_text(errno));
            }
            remove_stale_pictures();
            fs::remove(temporary_, error);
        }
        temporary_.clear();
        done_ = true;
    }

    void abort() override {
        done_ = true;
        writers_.stop();
        if (temporary_.empty()) return;
        std::error_code error;
        fs::remove_all(temporary_, error);
        temporary_.clear();
    }

private:
    void check_writers() {
        const std::string error = writers_.error();
        if (!error.empty()) fail("cannot write pictures to " + quoted(shown_) + ": " + error);
    }

    [[noreturn]] void fail_finish(const std::string& reason) {
        fail("cannot write pictures to " + quoted(shown_) + ": " + reason);
    }

    void remove_stale_pictures() {
        std::error_code error;
        std::vector<fs::path> stale;
        for (const auto& entry : fs::directory_iterator(out_, error)) {
            const auto number = png_number(entry.path().filename().string());
            if (number && *number >= refreshes_ && entry.is_regular_file(error)) stale.push_back(entry.path());
        }
        for (const auto& path : stale) fs::remove(path, error);
    }

    fs::path shown_;  // OUT as given, for messages
    fs::path out_;    // the folder itself
    fs::path temporary_;
    std::uint64_t refreshes_ = 0;
    bool done_ = false;
    PictureWriters writers_{picture_threads()};
};

// How ffmpeg encodes each video format.
struct VideoSettings {
    const char* name;
    const char* extension;
    std::vector<std::string> output_arguments;
};

// The refresh rate as ffmpeg reads a rate "num:den": 25,175,000 dots a second,
// 800 x 449 dots a refresh (ffmpeg reduces it to 125875/1796 exactly).
constexpr const char* vga_rate = "25175000:359200";

// Encoders are given fixed thread and slice counts, so the output depends on the
// input alone and not on the number of cores of the machine recording it.
VideoSettings video_settings(RecordFormat format) {
    const std::string upscale = "scale=1600:1200:flags=neighbor";
    switch (format) {
    case RecordFormat::mp4:
        // H.264 for players everywhere: 4:2:0 in BT.709 (tagged so players convert
        // back with the same matrix), visually lossless at CRF 18.
        return {"mp4", ".mp4",
                {"-vf", upscale + ":out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v", "libx264",
                 "-preset", "veryfast", "-crf", "18", "-threads", "8", "-colorspace", "bt709",
                 "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", "-movflags",
                 "+faststart", "-f", "mp4"}};
    case RecordFormat::mkv:
        // FFV1 in RGB: lossless, every frame exactly the refresh's colours. Its
        // Golomb-Rice coder with run mode suits the flat upscaled pixels: faster and
        // smaller here than its range coder.
        return {"mkv", ".mkv",
                {"-vf", upscale, "-pix_fmt", "bgr0", "-c:v", "ffv1", "-level", "3", "-coder", "rice",
                 "-g", "1", "-slices", "16", "-slicecrc", "1", "-threads", "8", "-f", "matroska"}};
    case RecordFormat::gif:
    default:
        // GIF delays are whole hundredths of a second and players stretch delays
        // below 2/100 s to 1/10 s, so 70 refreshes a second cannot be shown: the
        // refreshes are resampled to 50 a second (each frame the refresh on screen
        // at its time). A refresh has at most 256 colours, so a palette made from
        // each frame alone (before the upscale, which adds none) holds its colours
        // exactly and no dithering is needed.
        return {"gif", ".gif",
                {"-vf",
                 "fps=50,split[picture][colours];[colours]palettegen=max_colors=256:reserve_transparent=0:"
                 "stats_mode=single[palette];[picture]" +
                     upscale + "[big];[big][palette]paletteuse=dither=none:new=1",
                 "-f", "gif"}};
    }
}

// The program `name` on PATH, if there is one.
std::optional<fs::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        const fs::path candidate = fs::path(entry.empty() ? "." : std::string(entry)) / std::string(name);
        std::error_code error;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, error)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The last `count` non-empty lines of `text`.
std::string last_lines(const std::string& text, std::size_t count) {
    std::deque<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        if (lines.size() > count) lines.pop_front();
        start = end + 1;
    }
    std::string joined;
    for (const auto& line : lines) joined += "\n  " + line;
    return joined;
}

// mp4, mkv, gif: frames of 320x200 32-bit colour on a pipe to ffmpeg, which writes
// the temporary file. ffmpeg runs in its own process group, so a Ctrl+C at the
// terminal reaches only echocube, which then stops ffmpeg through abort(). Its
// messages go to a scratch file that a failure quotes from.
class VideoRecorder final : public Recorder {
public:
    VideoRecorder(RecordFormat format, const fs::path& out) : settings_(video_settings(format)), out_(out) {
        const auto ffmpeg = find_program("ffmpeg");
        if (!ffmpeg) {
            fail(std::string("recording ") + settings_.name +
                 " needs the ffmpeg program, which is not on PATH; install it (for example `apt-get install "
                 "ffmpeg`) or record --format png or raw");
        }
        file_.emplace(out, settings_.extension);
        start(*ffmpeg);
    }
    ~VideoRecorder() override { abort(); }

    void refresh(std::span<const std::uint8_t, 64000> screen, const machine::Dac& dac) override {
        if (done_) return;
        const auto& colours = dac.colours();
        for (std::size_t i = 0; i < screen_bytes; ++i) frame_[i] = colours[screen[i]];
        const int error = write_all(pipe_, reinterpret_cast<const std::uint8_t*>(frame_.data()),
                                    frame_.size() * sizeof(std::uint32_t));
        if (error == EPIPE) fail_with_ffmpeg("ffmpeg stopped reading");
        if (error != 0) fail_with_ffmpeg("cannot send a frame to ffmpeg: " + errno_text(error));
    }

    void finish() override {
        if (done_) return;
        ::close(std::exchange(pipe_, -1));
        const int status = wait_for_ffmpeg();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail_with_ffmpeg(describe_status(status));
        file_->commit_closed();
        done_ = true;
        restore_sigpipe();
    }

    void abort() override {
        done_ = true;
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            wait_for_ffmpeg();
        }
        if (file_) file_->discard();
        restore_sigpipe();
    }

private:
    void start(const fs::path& ffmpeg) {
        // 0xFFRRGGBB in memory: B, G, R, A on a little-endian machine.
        const char* pixel_format = std::endian::native == std::endian::little ? "bgra" : "argb";
        std::vector<std::string> arguments = {
            "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
            "-f", "rawvideo", "-pix_fmt", pixel_format, "-video_size", "320x200",
            "-framerate", vga_rate, "-i", "pipe:0", "-an", "-sn", "-map_metadata", "-1",
            "-fflags", "+bitexact", "-flags:v", "+bitexact"};
        arguments.insert(arguments.end(), settings_.output_arguments.begin(), settings_.output_arguments.end());
        arguments.push_back("-y");
        // ffmpeg would read a name beginning with "-" or containing ":" as an option
        // or a protocol; "file:" takes the path as it stands.
        arguments.push_back("file:" + file_->temporary_path().string());

        messages_.reset(std::tmpfile());
        if (!messages_) fail("cannot start ffmpeg: no scratch file for its messages: " + errno_text(errno));
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) fail("cannot start ffmpeg: " + errno_text(errno));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fileno(messages_.get()), STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t no_signals;
        sigemptyset(&no_signals);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGXFSZ}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &no_signals);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int error = posix_spawn(&child_, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipe_ends[0]);
        if (error != 0) {
            ::close(pipe_ends[1]);
            child_ = -1;
            fail("cannot start " + ffmpeg.string() + ": " + errno_text(error));
        }
        pipe_ = pipe_ends[1];

        // A write to the pipe after ffmpeg has gone must fail with EPIPE, not end
        // the program.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &old_sigpipe_);
        sigpipe_ignored_ = true;
    }

    void restore_sigpipe() {
        if (!sigpipe_ignored_) return;
        sigaction(SIGPIPE, &old_sigpipe_, nullptr);
        sigpipe_ignored_ = false;
    }

    int wait_for_ffmpeg() {
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        return status;
    }

    static std::string describe_status(int status) {
        if (WIFEXITED(status)) return "ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        if (WIFSIGNALED(status)) return "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
        return "ffmpeg failed";
    }

    std::string ffmpeg_messages() {
        if (!messages_) return {};
        std::fflush(messages_.get());
        std::rewind(messages_.get());
        std::string text;
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, messages_.get())) > 0) text.append(chunk, got);
        return last_lines(text, 8);
    }

    // Ends ffmpeg (if it still runs), removes the output and reports `what` with the
    // last lines ffmpeg wrote.
    [[noreturn]] void fail_with_ffmpeg(std::string what) {
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ > 0) {
            const int status = wait_for_ffmpeg();
            if (what == "ffmpeg stopped reading") what = describe_status(status);
        }
        std::string message = "cannot record " + quoted(out_) + ": " + what;
        const std::string messages = ffmpeg_messages();
        if (!messages.empty()) message += "; ffmpeg said:" + messages;
        abort();
        fail(message);
    }

    VideoSettings settings_;
    fs::path out_;
    std::optional<OutputFile> file_;
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, CloseFile> messages_;
    pid_t child_ = -1;
    int pipe_ = -1;
    struct sigaction old_sigpipe_ {};
    bool sigpipe_ignored_ = false;
    std::vector<std::uint32_t> frame_ = std::vector<std::uint32_t>(screen_bytes);
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Recorder> make_recorder(RecordFormat format, const fs::path& out) {
    switch (format) {
    case RecordFormat::raw:
        return std::make_unique<RawRecorder>(out);
    case RecordFormat::hash:
        return std::make_unique<HashRecorder>(out);
    case RecordFormat::png:
        if (out == "-") fail("pictures cannot go to standard output; give a folder");
        return std::make_unique<PngRecorder>(out);
    case RecordFormat::mp4:
    case RecordFormat::mkv:
    case RecordFormat::gif:
        if (out == "-") fail("video cannot go to standard output; give a file name");
        return std::make_unique<VideoRecorder>(format, out);
    }
    fail("unknown recording format");
}

}  // namespace echocube::host
