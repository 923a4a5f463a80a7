// mp4 and mkv through the ffmpeg program, fed 320x200 frames on a pipe at the VGA's
// exact rate (25,175,000 / 359,200 per second), scaled to 1600x1200 (or --scale)
// with nearest neighbour, or kept at 320x200 with a 5:6 sample aspect ratio so that
// players show 4:3. See video_settings() for the encoders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "machine/vga.hpp"
#include "os/clock.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "record/output_file.hpp"
#include "record/recorder.hpp"

extern char** environ;

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

// How ffmpeg encodes each video format.
struct VideoSettings {
    const char* name;
    const char* extension;
    std::vector<std::string> output_arguments;
};

// The refresh rate as ffmpeg reads a rate "num:den": one over the refresh's period,
// "125875:1796" (70.086 a second), exactly.
const std::string VgaRate =
    std::to_string(machine::RefreshPeriod::den) + ":" + std::to_string(machine::RefreshPeriod::num);

// The size filter: nearest neighbour to the scale's size with square pixels, or the
// native size with its pixels marked 5 wide by 6 tall. `colour` is what the scale
// filter also converts (the mp4's colour matrix), empty for none.
std::string size_filter(ScreenScale scale, const std::string& colour) {
    std::string filter = "scale=";
    if (!scale.native()) {
        filter += std::to_string(scale.width()) + ":" + std::to_string(scale.height()) + ":flags=neighbor";
        if (!colour.empty()) filter += ":";
    }
    filter += colour;
    if (filter == "scale=") filter = "null";
    return filter;
}

std::string aspect_filter(ScreenScale scale) {
    using Shape = machine::PixelShape;
    return scale.native() ? "setsar=" + std::to_string(Shape::num) + "/" + std::to_string(Shape::den) : "setsar=1";
}

// The encoders use every core: x264 and FFV1 spread a frame's work over threads.
// FFV1's 16 slices keep its output the same whatever the thread count; x264's output
// can vary a little with it, which no reader of an mp4 depends on.
VideoSettings video_settings(RecordFormat format, ScreenScale scale) {
    const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    switch (format) {
        case RecordFormat::mp4:
            // H.264 for players everywhere: 4:2:0 in BT.709 (tagged so players convert
            // back with the same matrix), visually lossless at CRF 18.
            return {
                "mp4",
                ".mp4",
                {"-vf",
                 size_filter(scale, "out_color_matrix=bt709:out_range=tv") + ",format=yuv420p," + aspect_filter(scale),
                 "-c:v",
                 "libx264",
                 "-preset",
                 "veryfast",
                 "-crf",
                 "18",
                 "-threads",
                 threads,
                 "-colorspace",
                 "bt709",
                 "-color_primaries",
                 "bt709",
                 "-color_trc",
                 "bt709",
                 "-color_range",
                 "tv",
                 "-movflags",
                 "+faststart",
                 "-f",
                 "mp4"}};
        case RecordFormat::mkv:
        default:
            // FFV1 in RGB: lossless, every frame exactly the refresh's colours. Its
            // Golomb-Rice coder with run mode suits the flat upscaled pixels: faster and
            // smaller here than its range coder.
            return {"mkv", ".mkv", {"-vf",       size_filter(scale, "") + "," + aspect_filter(scale),
                                    "-pix_fmt",  "bgr0",
                                    "-c:v",      "ffv1",
                                    "-level",    "3",
                                    "-coder",    "rice",
                                    "-g",        "1",
                                    "-slices",   "16",
                                    "-slicecrc", "1",
                                    "-threads",  threads,
                                    "-f",        "matroska"}};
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

// mp4, mkv: frames of 320x200 32-bit colour on a pipe to ffmpeg, which writes
// the temporary file. ffmpeg runs in its own process group, so a Ctrl+C at the
// terminal reaches only echocube, which then stops ffmpeg through abort(). Its
// messages go to a scratch file that a failure quotes from.
class VideoRecorder final : public Recorder {
public:
    VideoRecorder(RecordFormat format, const fs::path& out, ScreenScale scale)
        : settings_(video_settings(format, scale)), out_(out) {
        const auto ffmpeg = find_program("ffmpeg");
        if (!ffmpeg) {
            throw os::Failure(std::string("recording ") + settings_.name +
                              " needs the ffmpeg program, which is not on PATH; install it (for example `apt-get "
                              "install ffmpeg`) or record --format png or raw");
        }
        file_.emplace(out, settings_.extension);
        start(*ffmpeg);
    }
    ~VideoRecorder() override { abort(); }

    void refresh(const machine::Refresh& refresh) override {
        if (done_) return;
        for (std::size_t i = 0; i < ScreenBytes; ++i) frame_[i] = refresh.colours[refresh.screen[i]];
        const std::error_code error = write_all(pipe_, reinterpret_cast<const std::uint8_t*>(frame_.data()),
                                                frame_.size() * sizeof(std::uint32_t));
        if (error == std::errc::broken_pipe) fail_as_ffmpeg_ended();
        if (error) fail_with_ffmpeg("cannot send a frame to ffmpeg: " + os::describe(error));
    }

    void finish() override {
        if (done_) return;
        ::close(std::exchange(pipe_, -1));
        const int status = wait_for_ffmpeg();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail_with_ffmpeg(describe_status(status));
        // An ffmpeg that says it succeeded must also have written something.
        std::error_code error;
        if (!file_->in_place() && fs::file_size(file_->temporary_path(), error) == 0) {
            fail_with_ffmpeg("ffmpeg finished without writing anything");
        }
        file_->commit_closed();
        done_ = true;
        restore_sigpipe();
    }

    void abort() override {
        done_ = true;
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ > 0) stop_ffmpeg();
        if (file_) file_->discard();
        restore_sigpipe();
    }

private:
    void start(const fs::path& ffmpeg) {
        // 0xFFRRGGBB in memory: B, G, R, A on a little-endian machine.
        const char* pixel_format = std::endian::native == std::endian::little ? "bgra" : "argb";
        std::vector<std::string> arguments = {
            "ffmpeg",    "-hide_banner", "-nostdin",   "-nostats",    "-loglevel",     "error",      "-f",
            "rawvideo",  "-pix_fmt",     pixel_format, "-video_size", "320x200",       "-framerate", VgaRate,
            "-i",        "pipe:0",       "-an",        "-sn",         "-map_metadata", "-1",         "-fflags",
            "+bitexact", "-flags:v",     "+bitexact"};
        arguments.insert(arguments.end(), settings_.output_arguments.begin(), settings_.output_arguments.end());
        // A FIFO cannot be seeked back into to move the index to the front: an MP4
        // into one is written as fragments after an empty index, which players stream.
        if (file_->in_place())
            std::replace(arguments.begin(), arguments.end(), std::string("+faststart"),
                         std::string("+frag_keyframe+empty_moov"));
        arguments.push_back("-y");
        // ffmpeg would read a name beginning with "-" or containing ":" as an option
        // or a protocol; "file:" takes the path as it stands.
        // A device or FIFO is ffmpeg's standard output, written where it stands.
        arguments.push_back(file_->in_place() ? std::string("pipe:1") : "file:" + file_->temporary_path().string());

        messages_.reset(std::tmpfile());
        if (!messages_) {
            throw os::Failure("cannot start ffmpeg: no scratch file for its messages: " +
                              os::describe(os::last_error()));
        }
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw os::Failure("cannot start ffmpeg: " + os::describe(os::last_error()));
        // Only this end is written without blocking, so that a stop signal can end a
        // wait for ffmpeg to read (the ends are file descriptions of their own).
        ::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
        // A deep pipe lets the show run frames ahead, so that ffmpeg does not wait
        // for a frame whenever echocube is not scheduled (the default holds a
        // quarter of a frame). The system's limit may allow less.
        for (int size = 8 << 20; size >= 1 << 20; size /= 2) {
            if (::fcntl(pipe_ends[1], F_SETPIPE_SZ, size) >= 0) break;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
        if (file_->in_place()) {
            posix_spawn_file_actions_adddup2(&actions, file_->fd(), STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, fileno(messages_.get()), STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t no_signals;
        sigemptyset(&no_signals);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) sigaddset(&defaults, signal);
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
            throw os::Failure("cannot start " + ffmpeg.string() + ": " + os::describe(os::error_of(error)));
        }
        pipe_ = pipe_ends[1];
        ended_ = ::pidfd_open(child_, 0);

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

    // Waits for ffmpeg to end, giving way to stop signals: its pidfd becomes readable
    // when it ends (where the system has none, it is looked at every 10 ms).
    int wait_for_ffmpeg() {
        int status = 0;
        if (ended_ >= 0) {
            os::wait_ready(ended_, POLLIN);
        } else {
            while (::waitpid(child_, &status, WNOHANG) == 0) os::sleep_until(os::monotonic_now_ns() + 10'000'000);
        }
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        forget_child();
        return status;
    }

    void forget_child() {
        child_ = -1;
        if (ended_ >= 0) ::close(std::exchange(ended_, -1));
    }

    // Ends ffmpeg and everything it started: SIGTERM, then SIGKILL if it has not
    // ended after a short grace.
    void stop_ffmpeg() {
        ::kill(-child_, SIGTERM);
        int status = 0;
        for (int waited_ms = 0; waited_ms < StopGraceMs; waited_ms += 10) {
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                forget_child();
                return;
            }
            ::usleep(10'000);
        }
        ::kill(-child_, SIGKILL);
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        forget_child();
    }

    // How long ffmpeg has to end after SIGTERM.
    static constexpr int StopGraceMs = 500;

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

    // ffmpeg stopped reading its frames: the reason is how it ended.
    [[noreturn]] void fail_as_ffmpeg_ended() {
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        fail_with_ffmpeg(child_ > 0 ? describe_status(wait_for_ffmpeg()) : std::string("ffmpeg stopped reading"));
    }

    // Ends ffmpeg (if it still runs), removes the output and reports `what` with the
    // last lines ffmpeg wrote.
    [[noreturn]] void fail_with_ffmpeg(const std::string& what) {
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ > 0) wait_for_ffmpeg();
        std::string message = "cannot record " + quoted(out_) + ": " + what;
        const std::string messages = ffmpeg_messages();
        if (!messages.empty()) message += "; ffmpeg said:" + messages;
        abort();
        throw os::Failure(message);
    }

    VideoSettings settings_;
    fs::path out_;
    std::optional<OutputFile> file_;
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, CloseFile> messages_;
    pid_t child_ = -1;
    int ended_ = -1;  // ffmpeg's pidfd, readable once it has ended
    int pipe_ = -1;
    struct sigaction old_sigpipe_ {};
    bool sigpipe_ignored_ = false;
    std::vector<std::uint32_t> frame_ = std::vector<std::uint32_t>(ScreenBytes);
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Recorder> make_video_recorder(RecordFormat format, const fs::path& out, const RecordOptions& options) {
    if (out == "-") throw os::Failure("video cannot go to standard output; give a file name");
    return std::make_unique<VideoRecorder>(format, out, options.scale.value_or(LargeScale));
}

}  // namespace echocube::record
