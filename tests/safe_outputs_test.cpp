// Outputs that never destroy what they are pointed at, and runs that every stop signal
// ends: devices and FIFOs written in place, links followed, modes kept, long names,
// signals while the program blocks (opening a FIFO, writing to a stalled reader,
// waiting for an ffmpeg that hangs), a reader that closes the pipe, an ffmpeg that
// succeeds without writing. The device is a node the test makes itself (mknod as
// root, otherwise a FIFO), never one of the system's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/bus.hpp"
#include "machine/vga.hpp"
#include "os/error.hpp"
#include "record/recorder.hpp"
#include "show/schedule.hpp"

namespace echocube::record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t WholeShowRawBytes = std::uint64_t{show::ShowRefreshes} * RefreshBytes;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_script(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// A run of the program: started with its standard output on `stdout_fd` (or a file
// beside the output folder), its messages in a file, and PATH led by `bin`.
class ProgramRun {
public:
    ProgramRun(const fs::path& root, std::vector<std::string> arguments, int stdout_fd = -1)
        : err_(root / "stderr.txt") {
        const std::string path = (root / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        const std::string out = (root / "stdout.txt").string();
        arguments.insert(arguments.begin(), ECHOCUBE_BINARY);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("PATH", path.c_str(), 1);
            const int out_fd = stdout_fd >= 0 ? stdout_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out_fd, STDOUT_FILENO);
            dup2(err_fd, STDERR_FILENO);
            close_range(3, ~0u, 0);  // nothing else of the test's, such as a pipe's other end
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ProgramRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int number) const { kill(pid_, number); }

    // The exit code, or -1 if the program has not ended within `limit` (it is then
    // killed): a check that it does not hang, not a measure of its speed.
    int wait(std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string messages() const { return read_text(err_); }

private:
    fs::path err_;
    pid_t pid_ = -1;
};

class SafeOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "echocube-safe-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        out = root / "out";
        fs::create_directory(out);
        fs::create_directory(root / "bin");
    }
    void TearDown() override { fs::remove_all(root); }

    // A node that reads like /dev/null: a character device (1, 3) made here when
    // running as root, otherwise a FIFO that a thread drains, writer after writer,
    // until stop_sink().
    void make_sink(const fs::path& path) {
        sink_path = path;
        if (geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return;
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        drain = std::thread([this, path] {
            while (!stopping) {
                const int fd = open(path.c_str(), O_RDONLY);
                char chunk[65536];
                while (read(fd, chunk, sizeof chunk) > 0) {
                }
                close(fd);
            }
        });
    }
    void stop_sink() {
        if (!drain.joinable()) return;
        stopping = true;
        close(open(sink_path.c_str(), O_WRONLY | O_NONBLOCK));  // wakes the drain's open
        drain.join();
    }

    static void record_refreshes(Recorder& recorder, int count) {
        std::array<std::uint8_t, machine::ScreenBytes> screen{};
        machine::Dac dac;
        for (int n = 0; n < count; ++n) {
            screen[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n);
            recorder.refresh({screen, dac.levels(), dac.colours()});
        }
        recorder.finish();
    }

    fs::path root;
    fs::path out;
    fs::path sink_path;
    std::thread drain;
    std::atomic<bool> stopping = false;
};

TEST_F(SafeOutputs, ADeviceOrFifoIsWrittenWhereItStandsAndAlwaysKept) {
    const fs::path sink = out / "sink";
    make_sink(sink);
    struct stat before {};
    ASSERT_EQ(stat(sink.c_str(), &before), 0);
    fs::create_symlink("sink", out / "link");
    for (const auto& [format, target] : {std::pair{RecordFormat::hash, sink}, std::pair{RecordFormat::raw, sink},
                                         std::pair{RecordFormat::raw, out / "link"}}) {
        SCOPED_TRACE(target.string());
        auto recorder = make_recorder(format, target);
        record_refreshes(*recorder, 3);
        recorder.reset();
        struct stat after {};
        ASSERT_EQ(stat(sink.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(names_in(out), (std::vector<std::string>{"link", "sink"}));
    }
    stop_sink();

    // A folder format refuses a node; a socket cannot be written at all.
    const fs::path socket_path = out / "socket";
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const auto& [format, target, says] :
         {std::tuple{RecordFormat::png, sink, "not a folder"}, std::tuple{RecordFormat::raw, socket_path, "socket"}}) {
        try {
            make_recorder(format, target);
            ADD_FAILURE() << "no error for " << target;
        } catch (const os::Failure& error) {
            EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
        }
    }
    close(sock);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"link", "sink", "socket"}));
}

TEST_F(SafeOutputs, AFifosReaderGetsTheWholeStream) {
    const fs::path fifo = out / "show.raw";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::uint64_t received = 0;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char chunk[65536];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) received += static_cast<std::uint64_t>(got);
        close(fd);
    });
    ProgramRun run(root, {"record", fifo.string()});
    EXPECT_EQ(run.wait(), machine::exit_status(machine::ExitCode::done)) << run.messages();
    reader.join();
    EXPECT_EQ(received, WholeShowRawBytes);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(out), std::vector<std::string>{"show.raw"});
}

TEST_F(SafeOutputs, VideoIntoAFifoIsAStreamPlayersRead) {
    const std::string version = "ffprobe -version > '" + (root / "version.txt").string() + "' 2>&1";
    if (std::system(version.c_str()) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* name : {"show.mkv", "show.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path fifo = out / name;
        const fs::path copy = root / name;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        std::thread reader([&] {
            std::ifstream in(fifo, std::ios::binary);
            std::ofstream(copy, std::ios::binary) << in.rdbuf();
        });
        ProgramRun run(root, {"record", fifo.string(), "--to", "20"});
        EXPECT_EQ(run.wait(), machine::exit_status(machine::ExitCode::done)) << run.messages();
        reader.join();
        const std::string probe = "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                  copy.string() + "' > '" + (root / "frames.txt").string() + "'";
        EXPECT_EQ(std::system(probe.c_str()), 0);
        EXPECT_EQ(std::atoi(read_text(root / "frames.txt").c_str()), 21);
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

TEST_F(SafeOutputs, AReplacedFileKeepsItsModeALinkStaysALinkAndLongNamesWork) {
    const fs::path file = out / "old.raw";
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("old.raw", out / "link.raw");
    const std::string long_name = std::string(236, 'n') + ".raw";  // 240 characters
    for (const fs::path& target : {out / "link.raw", out / long_name}) {
        SCOPED_TRACE(target.filename().string().size());
        auto recorder = make_recorder(RecordFormat::raw, target);
        record_refreshes(*recorder, 2);
    }
    EXPECT_TRUE(fs::is_symlink(out / "link.raw"));
    EXPECT_EQ(fs::file_size(file), 2u * RefreshBytes);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::file_size(out / long_name), 2u * RefreshBytes);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"link.raw", long_name, "old.raw"}));
}

TEST_F(SafeOutputs, ANewFileNeverReplacesOneOfTheSameName) {
    auto name_for = [this](int copy) { return out / ("shot-" + std::to_string(copy) + ".png"); };
    std::ofstream(name_for(1)) << "earlier";
    for (const char* text : {"second", "third"}) {
        const fs::path written = out / ".written";
        std::ofstream(written) << text;
        fs::path given;
        EXPECT_FALSE(link_as_new(written, name_for, 999, given));
        EXPECT_EQ(given, name_for(text[0] == 's' ? 2 : 3));
    }
    EXPECT_EQ(read_text(name_for(1)), "earlier");
    EXPECT_EQ(read_text(name_for(2)), "second");
    EXPECT_EQ(read_text(name_for(3)), "third");
    EXPECT_EQ(names_in(out).size(), 3u);  // no temporary file left

    // With every name taken, the file keeps its own name and says so.
    const fs::path written = out / ".written";
    std::ofstream(written) << "fourth";
    fs::path given;
    EXPECT_EQ(link_as_new(written, name_for, 3, given), std::errc::file_exists);
    EXPECT_EQ(read_text(written), "fourth");
    EXPECT_EQ(read_text(name_for(3)), "third");
}

// Each stop signal, wherever the run waits; the run ends with 128 + the signal, ffmpeg
// is gone, and nothing is left but what the test made.
TEST_F(SafeOutputs, EverySignalEndsTheRunWhereverItWaits) {
    // The fake ffmpeg notes its process id, then hangs: at once, or after reading all.
    const std::string note_pid = "#!/bin/sh\necho $$ > '" + (root / "ffmpeg.pid").string() + "'\n";
    struct Case {
        const char* where;
        int signal;
        std::vector<std::string> arguments;
        std::string ffmpeg;           // the fake's script, if the case needs one
        bool fifo = false;            // OUT is a FIFO made here
        bool stalled_reader = false;  // ... and opened for reading, never read
    };
    const Case cases[] = {
        {"opening a FIFO nobody reads", SIGHUP, {"record", (out / "f.raw").string()}, "", true},
        {"writing to a reader that never reads", SIGTERM, {"record", (out / "f.raw").string()}, "", true, true},
        {"ffmpeg never reads", SIGTERM, {"record", (out / "show.mkv").string()}, note_pid + "exec sleep 100000\n"},
        {"ffmpeg never reads", SIGINT, {"record", (out / "show.mp4").string()}, note_pid + "exec sleep 100000\n"},
        {"ffmpeg hangs after reading everything",
         SIGTERM,
         {"record", (out / "show.mkv").string(), "--esc-down", "3"},
         note_pid + "cat > '" + (root / "sink").string() + "'\nexec sleep 100000\n"},
        {"pictures being written", SIGHUP, {"record", (out / "pictures").string(), "--format", "png"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where + std::string(" ") + strsignal(c.signal));
        fs::remove(root / "ffmpeg.pid");
        if (!c.ffmpeg.empty()) write_script(root / "bin" / "ffmpeg", c.ffmpeg);
        int reader = -1;
        if (c.fifo) {
            ASSERT_EQ(mkfifo((out / "f.raw").c_str(), 0666), 0);
            if (c.stalled_reader) reader = open((out / "f.raw").c_str(), O_RDONLY | O_NONBLOCK);
        }
        ProgramRun run(root, c.arguments);
        // Signal once the run is waiting: ffmpeg has started, or a moment has passed.
        for (int i = 0; i < 400 && !c.ffmpeg.empty() && !fs::exists(root / "ffmpeg.pid"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(500ms);
        run.signal(c.signal);
        EXPECT_EQ(run.wait(), 128 + c.signal) << run.messages();
        if (!c.ffmpeg.empty()) {
            const int ffmpeg = std::atoi(read_text(root / "ffmpeg.pid").c_str());
            ASSERT_GT(ffmpeg, 0);
            EXPECT_NE(kill(ffmpeg, 0), 0) << "ffmpeg still runs";
        }
        if (reader >= 0) close(reader);
        EXPECT_EQ(names_in(out), c.fifo ? std::vector<std::string>{"f.raw"} : std::vector<std::string>{});
        fs::remove(out / "f.raw");
    }
}

TEST_F(SafeOutputs, AClosedPipeOrAnFfmpegThatWritesNothingIsAHostError) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        ProgramRun run(root, {"record", "-", "--format", "raw"}, ends[1]);
        close(ends[1]);
        char start[1000];
        EXPECT_GT(read(ends[0], start, sizeof start), 0);
        close(ends[0]);
        EXPECT_EQ(run.wait(), machine::exit_status(machine::ExitCode::host_failed));
        EXPECT_NE(run.messages().find("the reader closed the pipe"), std::string::npos) << run.messages();
    }
    write_script(root / "bin" / "ffmpeg", "#!/bin/sh\ncat > '" + (root / "sink").string() + "'\nexit 0\n");
    ProgramRun run(root, {"record", (out / "show.mp4").string(), "--esc-down", "3"});
    EXPECT_EQ(run.wait(), machine::exit_status(machine::ExitCode::host_failed));
    EXPECT_NE(run.messages().find("without writing"), std::string::npos) << run.messages();
    EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
}  // namespace echocube::record
