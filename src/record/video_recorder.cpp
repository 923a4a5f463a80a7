// mp4 and mkv through the ffmpeg program, fed 320x200 frames on a pipe at the VGA's
// exact rate (25,175,000 / 359,200 per second), scaled to 1600x1200 (or --scale)
// with nearest neighbour, or kept at 320x200 with a 5:6 sample aspect ratio so that
// players show 4:3. See video_settings() for the encoders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "machine/vga.hpp"
#include "os/clock.hpp"
#include "os/cpus.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "record/message_tail.hpp"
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

// The encoders use every processor the process may use (os::usable_cpus): x264 and
// FFV1 spread a frame's work over threads.
// FFV1's 16 slices keep its output the same whatever the thread count; x264's output
// can vary a little with it, which no reader of an mp4 depends on.
VideoSettings video_settings(RecordFormat format, ScreenScale scale) {
    const std::string threads = std::to_string(os::usable_cpus());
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

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// How much of ffmpeg's standard error is kept, and how much of it a failure quotes.
constexpr std::size_t MessageBytesKept = 64 * 1024;
constexpr std::size_t MessageLinesQuoted = 8;
constexpr std::size_t MessageLineWidth = 300;

// What the child does between fork() and exec(): only calls that are safe there.
struct ChildSetup {
    const char* program;
    char* const* argv;
    int stdin_fd;    // the frames' pipe
    int stdout_fd;   // a device or FIFO written in place, or -1 for /dev/null
    int stderr_fd;   // the messages' pipe
    int output_fd;   // the unnamed file it writes, its descriptor 3 (or -1)
    int folder_fd;   // the folder it writes in, its working folder (or -1)
    int exec_error;  // where to say why exec() failed
    pid_t parent;    // echocube
};

// The descriptor an unnamed output file is ffmpeg's, and the name ffmpeg opens it by.
constexpr int ChildOutputFd = 3;
const std::string ChildOutputName = "/proc/self/fd/" + std::to_string(ChildOutputFd);

[[noreturn]] void run_child(const ChildSetup& setup) {
    // Its own process group, so that a Ctrl+C at the terminal reaches only echocube,
    // which then stops ffmpeg and all it started; and killed by the system if
    // echocube's thread that started it ends, however it ends (SIGKILL too).
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != setup.parent) ::_exit(127);  // echocube ended before the line above
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (const int signal_number : os::stop_signals()) ::sigaction(signal_number, &default_action, nullptr);
    ::sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Into its working folder first, while its descriptor is still where it was.
    if (setup.folder_fd >= 0 && ::fchdir(setup.folder_fd) != 0) {
        const int error = errno;
        [[maybe_unused]] const ssize_t said = ::write(setup.exec_error, &error, sizeof error);
        ::_exit(127);
    }
    // Each descriptor moved above 3 first, so that none is overwritten by another's
    // dup2 (a program started with 0, 1 or 2 closed can get one of them from pipe()),
    // the one that says why exec() failed too.
    const int first_free = ChildOutputFd + 1;
    const int exec_error = ::fcntl(setup.exec_error, F_DUPFD_CLOEXEC, first_free);
    int stdout_fd = setup.stdout_fd >= 0 ? setup.stdout_fd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int sources[4] = {::fcntl(setup.stdin_fd, F_DUPFD_CLOEXEC, first_free),
                            ::fcntl(stdout_fd, F_DUPFD_CLOEXEC, first_free),
                            ::fcntl(setup.stderr_fd, F_DUPFD_CLOEXEC, first_free),
                            setup.output_fd >= 0 ? ::fcntl(setup.output_fd, F_DUPFD_CLOEXEC, first_free) : -1};
    for (int target = 0; target < 4; ++target) {
        if (target == ChildOutputFd && setup.output_fd < 0) continue;
        if (sources[target] < 0 || ::dup2(sources[target], target) < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t said = ::write(exec_error, &error, sizeof error);
            ::_exit(127);
        }
    }
    ::execve(setup.program, setup.argv, environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t said = ::write(exec_error, &error, sizeof error);
    ::_exit(127);
}

// mp4, mkv: frames of 320x200 32-bit colour on a pipe to ffmpeg, which writes the
// temporary file in OUT's folder (it runs there, and is given the file's short name).
// ffmpeg runs in its own process group, stopped by abort(), and never outlives
// echocube (run_child()). Its messages come on a pipe that is read whenever echocube
// waits for ffmpeg, of which the last 64 KB are kept for a failure to quote.
class VideoRecorder final : public Recorder {
public:
    VideoRecorder(RecordFormat format, const fs::path& out, const RecordOptions& options)
        : settings_(video_settings(format, options.scale.value_or(LargeScale))),
          out_(out),
          first_refresh_(options.first_refresh),
          timeout_ns_(options.ffmpeg_timeout_s ? std::int64_t{*options.ffmpeg_timeout_s} * 1'000'000'000 : -1) {
        const auto ffmpeg = find_program("ffmpeg");
        if (!ffmpeg) {
            throw os::Failure(std::string("recording ") + settings_.name +
                              " needs the ffmpeg program, which is not on PATH; install it (for example `apt-get "
                              "install ffmpeg`) or record --format png or raw");
        }
        file_.emplace(out, settings_.extension, options.other_run);
        try {
            start(*ffmpeg);
        } catch (...) {
            abort();
            throw;
        }
    }
    ~VideoRecorder() override { abort(); }

    void refresh(const machine::Refresh& refresh) override {
        if (done_) return;
        for (std::size_t i = 0; i < ScreenBytes; ++i) frame_[i] = refresh.colours[refresh.screen[i]];
        const std::error_code error =
            send(reinterpret_cast<const std::uint8_t*>(frame_.data()), frame_.size() * sizeof(std::uint32_t));
        if (error == std::errc::broken_pipe) fail_as_ffmpeg_ended();
        if (error) fail_with_ffmpeg("cannot send a frame to ffmpeg: " + os::describe(error));
    }

    void finish() override {
        if (done_) return;
        ::close(std::exchange(pipe_, -1));
        const int status = wait_for_ffmpeg(true);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail_with_ffmpeg(describe_status(status), status_cause(status));
        }
        // An ffmpeg that says it succeeded must also have written something.
        if (!file_->in_place() && file_->temporary_size().value_or(0) == 0) {
            fail_with_ffmpeg("ffmpeg finished without writing anything");
        }
        file_->commit();
        done_ = true;
        close_messages();
        restore_sigpipe();
    }

    void abort() override {
        done_ = true;
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ > 0) stop_ffmpeg();
        if (file_) file_->discard();
        close_messages();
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
        // or a protocol; "file:" takes the name as it stands. It runs in OUT's folder,
        // so the temporary file's own short name is enough, however long the folder's
        // path; an unnamed one is its descriptor 3, which it opens again through /proc
        // (as it must, to move an MP4's index to the front). A device or FIFO is
        // ffmpeg's standard output, written where it stands.
        arguments.push_back(file_->in_place() ? std::string("pipe:1") : "file:" + temporary_name());

        int messages[2];
        if (::pipe2(messages, O_CLOEXEC) != 0)
            throw os::Failure("cannot start ffmpeg: " + os::describe(os::last_error()));
        messages_ = messages[0];
        ::fcntl(messages_, F_SETFL, O_NONBLOCK);
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            ::close(messages[1]);
            throw os::Failure("cannot start ffmpeg: " + os::describe(os::last_error()));
        }
        // Only this end is written without blocking, so that a stop signal can end a
        // wait for ffmpeg to read (the ends are file descriptions of their own).
        ::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
        // A deep pipe lets the show run frames ahead, so that ffmpeg does not wait
        // for a frame whenever echocube is not scheduled (the default holds a
        // quarter of a frame). The system's limit may allow less.
        for (int size = 8 << 20; size >= 1 << 20; size /= 2) {
            if (::fcntl(pipe_ends[1], F_SETPIPE_SZ, size) >= 0) break;
        }
        int exec_error[2];
        if (::pipe2(exec_error, O_CLOEXEC) != 0) {
            for (const int fd : {messages[1], pipe_ends[0], pipe_ends[1]}) ::close(fd);
            throw os::Failure("cannot start ffmpeg: " + os::describe(os::last_error()));
        }

        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string program = ffmpeg.string();
        const bool unnamed = !file_->in_place() && file_->temporary_name().empty();
        const ChildSetup setup{program.c_str(),    argv.data(),
                               pipe_ends[0],       file_->in_place() ? file_->fd() : -1,
                               messages[1],        unnamed ? file_->fd() : -1,
                               file_->folder_fd(), exec_error[1],
                               ::getpid()};
        // A write to the pipe after ffmpeg has gone must fail with EPIPE, not end
        // the program.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &old_sigpipe_);
        sigpipe_ignored_ = true;

        const pid_t child = ::fork();
        if (child == 0) run_child(setup);
        const int fork_error = errno;
        for (const int fd : {messages[1], pipe_ends[0], exec_error[1]}) ::close(fd);
        if (child < 0) {
            ::close(pipe_ends[1]);
            ::close(exec_error[0]);
            throw os::Failure("cannot start " + program + ": " + os::describe(os::error_of(fork_error)));
        }
        child_ = child;
        // Also here, so that the group exists before anything is sent to it.
        ::setpgid(child_, child_);
        pipe_ = pipe_ends[1];
        // Through syscall(): Debian 12's first glibc declares pidfd_open() without C
        // linkage, so a C++ call to it does not link there. -1 (an older kernel) is
        // handled where the child is waited for.
        ended_ = static_cast<int>(::syscall(SYS_pidfd_open, child_, 0));

        // The child says why exec() failed, or its end closes when exec() succeeds.
        int error = 0;
        ssize_t said = 0;
        try {
            os::wait_ready(exec_error[0], POLLIN);
            said = ::read(exec_error[0], &error, sizeof error);
        } catch (...) {
            ::close(exec_error[0]);
            throw;
        }
        ::close(exec_error[0]);
        if (said == static_cast<ssize_t>(sizeof error)) {
            wait_for_ffmpeg();
            throw os::Failure("cannot start " + program + ": " + os::describe(os::error_of(error)));
        }
    }

    void restore_sigpipe() {
        if (!sigpipe_ignored_) return;
        sigaction(SIGPIPE, &old_sigpipe_, nullptr);
        sigpipe_ignored_ = false;
    }

    // Writes all of `size` bytes to ffmpeg, reading its messages whenever the pipe is
    // full, so that ffmpeg never waits to write them while echocube waits for it to
    // read.
    std::error_code send(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            os::check_stop();
            const ssize_t written = ::write(pipe_, data, size);
            if (written >= 0) {
                bytes_sent_ += static_cast<std::uint64_t>(written);
                data += written;
                size -= static_cast<std::size_t>(written);
                stalled_ = false;
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return os::last_error();
            if (!stalled_) {
                // The pipe is full: from here on, how much ffmpeg reads is watched.
                stalled_ = true;
                watch_.restart({bytes_read_by_ffmpeg(), 0});
            }
            pollfd waited[2] = {{pipe_, POLLOUT, 0}, {messages_, POLLIN, 0}};
            os::wait_ready(waited, os::monotonic_now_ns() + WatchIntervalNs);
            if (waited[1].revents != 0) read_messages();
            watch_reading();
        }
        return {};
    }

    // How much of what was sent ffmpeg has taken out of the pipe (what is still in
    // it, it has not read).
    std::uint64_t bytes_read_by_ffmpeg() const {
        int unread = 0;
        if (pipe_ < 0 || ::ioctl(pipe_, FIONREAD, &unread) != 0 || unread < 0) return bytes_sent_;
        return bytes_sent_ - std::min<std::uint64_t>(bytes_sent_, static_cast<std::uint64_t>(unread));
    }

    // What is watched of ffmpeg's work: two counts, either of which grows while it works.
    using Work = std::array<std::uint64_t, 2>;

    // Whether ffmpeg goes on reading while the show waits for it: past
    // StallNoticeNs without reading, a line says so (once); past --ffmpeg-timeout,
    // the run ends.
    void watch_reading() {
        const std::uint64_t read = bytes_read_by_ffmpeg();
        if (watch_.progressed({read, 0})) return;
        const std::uint64_t frames = read / FrameBytes;
        const std::string since = frames == 0 ? std::string("since it started")
                                              : "since refresh " + std::to_string(first_refresh_ + frames - 1);
        if (timeout_ns_ >= 0 && watch_.idle_ns() >= timeout_ns_) {
            give_up_on_ffmpeg("ffmpeg has read nothing " + since + " for " + seconds(timeout_ns_) +
                              " (--ffmpeg-timeout)");
        }
        if (watch_.idle_ns() >= StallNoticeNs && watch_.notice()) {
            std::fprintf(stderr,
                         "echocube: ffmpeg has read nothing %s, for %s; still waiting for it (Ctrl+C ends it)\n",
                         since.c_str(), seconds(watch_.idle_ns()).c_str());
        }
    }

    // The same at the end, once every frame is sent: ffmpeg is busy as long as the
    // file grows or it uses the processor.
    void watch_finishing() {
        if (watch_.progressed(finishing_work())) return;
        if (timeout_ns_ >= 0 && watch_.idle_ns() >= timeout_ns_) {
            give_up_on_ffmpeg("ffmpeg has done nothing for " + seconds(timeout_ns_) +
                              " since it was sent the last refresh (--ffmpeg-timeout)");
        }
        if (watch_.idle_ns() >= StallNoticeNs && watch_.notice()) {
            std::fprintf(stderr,
                         "echocube: ffmpeg has done nothing for %s since it was sent the last refresh; still "
                         "waiting for it (Ctrl+C ends it)\n",
                         seconds(watch_.idle_ns()).c_str());
        }
    }

    // What grows while ffmpeg finishes its work: the size of what it has written, and
    // the processor time it has used (in clock ticks).
    Work finishing_work() const {
        Work work{file_->temporary_size().value_or(0), 0};
        std::FILE* stat = std::fopen(("/proc/" + std::to_string(child_) + "/stat").c_str(), "re");
        if (stat == nullptr) return work;
        char line[1024];
        if (std::fgets(line, sizeof line, stat) != nullptr) {
            // After the name in parentheses (which may hold anything): state, then
            // fields 4 to 13, then user and system time.
            if (const char* end = std::strrchr(line, ')')) {
                unsigned long long user = 0, system = 0;
                if (std::sscanf(end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) ==
                    2) {
                    work[1] = user + system;
                }
            }
        }
        std::fclose(stat);
        return work;
    }

    // Ends the run: ffmpeg has stopped working. It is ended first (it would not end
    // by itself), and what it said is quoted.
    [[noreturn]] void give_up_on_ffmpeg(const std::string& what) {
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ > 0) stop_ffmpeg();
        read_messages(MessageReadsAtEnd);
        fail_with_ffmpeg(what);
    }

    static std::string seconds(std::int64_t ns) { return std::to_string((ns + 500'000'000) / 1'000'000'000) + " s"; }

    // Progress of ffmpeg's work over time: how long it has not changed, and whether
    // that has been said yet.
    class ProgressWatch {
    public:
        void restart(const Work& work) {
            work_ = work;
            since_ns_ = os::monotonic_now_ns();
            said_ = false;
        }
        // Whether `work` differs from what was seen last (and then restarts the watch).
        bool progressed(const Work& work) {
            if (work == work_) return false;
            restart(work);
            return true;
        }
        std::int64_t idle_ns() const { return os::monotonic_now_ns() - since_ns_; }
        // True the first time it is asked after a restart.
        bool notice() { return !std::exchange(said_, true); }

    private:
        Work work_{};
        std::int64_t since_ns_ = 0;
        bool said_ = false;
    };

    // Reads what ffmpeg has written to its standard error so far, keeping the end.
    // Returns false once ffmpeg has closed it.
    bool read_messages(int max_reads = -1) {
        char chunk[65536];
        while (messages_ >= 0 && max_reads != 0) {
            const ssize_t got = ::read(messages_, chunk, sizeof chunk);
            if (got > 0) {
                messages_kept_.append(std::string_view(chunk, static_cast<std::size_t>(got)));
                if (max_reads > 0) --max_reads;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return true;
            close_messages();
        }
        return messages_ >= 0;
    }

    void close_messages() {
        if (messages_ >= 0) ::close(std::exchange(messages_, -1));
    }

    // Waits for ffmpeg to end, reading its messages meanwhile and giving way to stop
    // signals: its pidfd becomes readable when it ends (where the system has none, it
    // is looked at every 10 ms). `watched`: whether it is still working is watched
    // meanwhile (watch_finishing()).
    int wait_for_ffmpeg(bool watched = false) {
        int status = 0;
        if (watched) watch_.restart(finishing_work());
        while (true) {
            pollfd waited[2] = {{ended_, POLLIN, 0}, {messages_, POLLIN, 0}};
            if (ended_ >= 0) {
                os::wait_ready(waited, watched ? os::monotonic_now_ns() + WatchIntervalNs : -1);
                if (waited[1].revents != 0) read_messages();
                if (waited[0].revents != 0) break;
                if (watched) watch_finishing();
            } else {
                if (::waitpid(child_, &status, WNOHANG) == child_) {
                    forget_child();
                    read_messages(MessageReadsAtEnd);
                    return status;
                }
                os::wait_ready(std::span(waited + 1, 1), os::monotonic_now_ns() + 10'000'000);
                if (waited[1].revents != 0) read_messages();
                if (watched) watch_finishing();
            }
        }
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        forget_child();
        // What it wrote last, still in the pipe; a bounded number of reads, in case
        // something it started goes on writing.
        read_messages(MessageReadsAtEnd);
        return status;
    }

    static constexpr int MessageReadsAtEnd = 64;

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
        if (WIFSIGNALED(status)) {
            const int signal_number = WTERMSIG(status);
            const char* name = ::sigabbrev_np(signal_number);
            return "ffmpeg was ended by " +
                   (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal_number)) + " (" +
                   ::strsignal(signal_number) + ")";
        }
        return "ffmpeg failed";
    }

    // The cause of an ffmpeg's end, where the run should end as echocube's own write
    // would: past the file size limit, which the system ends a writer for (SIGXFSZ).
    static std::error_code status_cause(int status) {
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return std::make_error_code(std::errc::file_too_large);
        return {};
    }

    // The name ffmpeg writes the temporary file by, in its working folder.
    std::string temporary_name() const {
        return file_->temporary_name().empty() ? ChildOutputName : file_->temporary_name();
    }

    // ffmpeg's last lines, its name for the temporary file given as OUT.
    std::string ffmpeg_messages() const {
        std::string quoted_lines;
        for (const std::string& line : messages_kept_.last_lines(MessageLinesQuoted, MessageLineWidth)) {
            std::string shown = line;
            if (!file_->in_place()) {
                shown = replaced(std::move(shown), "file:" + temporary_name(), out_.string());
                shown = replaced(std::move(shown), temporary_name(), out_.string());
            }
            quoted_lines += "\n  " + os::escaped(shown);
        }
        return quoted_lines;
    }

    // ffmpeg stopped reading its frames: the reason is how it ended, and, if it says
    // it succeeded, whether it read anything (what is still in the pipe is what it
    // never read).
    [[noreturn]] void fail_as_ffmpeg_ended() {
        int unread = -1;
        if (pipe_ >= 0 && ::ioctl(pipe_, FIONREAD, &unread) != 0) unread = -1;
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ <= 0) fail_with_ffmpeg("ffmpeg stopped reading");
        const int status = wait_for_ffmpeg();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            const bool read_nothing = unread >= 0 && static_cast<std::uint64_t>(unread) == bytes_sent_;
            fail_with_ffmpeg(read_nothing ? "ffmpeg exited without reading the video"
                                          : "ffmpeg exited before reading the whole video");
        }
        fail_with_ffmpeg(describe_status(status), status_cause(status));
    }

    // Ends ffmpeg (if it still runs), removes the output and reports `what` with the
    // last lines ffmpeg wrote.
    [[noreturn]] void fail_with_ffmpeg(const std::string& what, const std::error_code& cause = {}) {
        if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
        if (child_ > 0) wait_for_ffmpeg();
        std::string message = "cannot record " + quoted(out_) + ": " + what;
        const std::string messages = ffmpeg_messages();
        if (!messages.empty()) message += "; ffmpeg said:" + messages;
        abort();
        throw os::Failure(message, cause);
    }

    // How often the show's wait for ffmpeg looks whether it goes on, and how long it
    // may do nothing before a line says so.
    static constexpr std::int64_t WatchIntervalNs = 1'000'000'000;
    static constexpr std::int64_t StallNoticeNs = 10'000'000'000;
    static constexpr std::uint64_t FrameBytes = ScreenBytes * sizeof(std::uint32_t);

    VideoSettings settings_;
    fs::path out_;
    std::uint32_t first_refresh_;
    std::int64_t timeout_ns_;  // --ffmpeg-timeout, or -1
    ProgressWatch watch_;
    bool stalled_ = false;  // the last write found the pipe full
    std::optional<OutputFile> file_;
    int messages_ = -1;  // ffmpeg's standard error, read without blocking
    MessageTail messages_kept_{MessageBytesKept};
    pid_t child_ = -1;
    int ended_ = -1;  // ffmpeg's pidfd, readable once it has ended
    int pipe_ = -1;
    std::uint64_t bytes_sent_ = 0;  // all that went into the pipe
    struct sigaction old_sigpipe_ {};
    bool sigpipe_ignored_ = false;
    std::vector<std::uint32_t> frame_ = std::vector<std::uint32_t>(ScreenBytes);
    bool done_ = false;
};

}  // namespace

std::unique_ptr<Recorder> make_video_recorder(RecordFormat format, const fs::path& out, const RecordOptions& options) {
    if (out == "-") throw os::Failure("video cannot go to standard output; give a file name");
    return std::make_unique<VideoRecorder>(format, out, options);
}

}  // namespace echocube::record
