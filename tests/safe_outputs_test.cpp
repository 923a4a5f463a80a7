// Outputs that never destroy what they are pointed at, and runs that every stop signal
// ends: devices and FIFOs written in place, links followed, modes kept, long names,
// every stop signal in every kind of output and while the program blocks (opening a
// FIFO, writing to a stalled reader, waiting for an ffmpeg that hangs), an ffmpeg that
// never outlives the program, folders filled in place (".", a mount point, under a
// parent that cannot be written), a reader that closes the pipe, an ffmpeg that
// succeeds without writing. The device is a node the test makes itself (mknod as
// root, otherwise a FIFO), never one of the system's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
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
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machine/bus.hpp"
#include "machine/vga.hpp"
#include "os/error.hpp"
#include "program_run.hpp"
#include "record/recorder.hpp"
#include "show/schedule.hpp"

namespace echocube::record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tests;

constexpr std::uint64_t WholeShowRawBytes = std::uint64_t{show::ShowRefreshes} * RefreshBytes;

class SafeOutputs : public tests::RunFolder {
protected:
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

// Paths up to the system's limit (4,095 bytes) work, temporaries and all, since the
// temporary names are used from within their folder; a longer one says so.
TEST_F(SafeOutputs, PathsUpToTheLimitWorkAndLongerOnesSaySo) {
    // A folder `length` bytes long, of parts of up to 200.
    auto folder_of_length = [this](std::size_t length) {
        fs::path folder = out;
        while (folder.string().size() < length) {
            folder /= std::string(std::min<std::size_t>(200, length - folder.string().size() - 1), 'd');
        }
        fs::create_directories(folder);
        return folder;
    };
    const fs::path raw = folder_of_length(4090 - 6) / "x.raw";
    const fs::path gif = folder_of_length(4090 - 7) / "xy.gif";
    const fs::path pictures = folder_of_length(4090 - 18);  // each refresh-NNNNN.png 4,090 bytes
    ASSERT_EQ(raw.string().size(), 4090u);
    ASSERT_EQ(gif.string().size(), 4090u);
    for (const auto& [format, target] : {std::pair{RecordFormat::raw, raw}, std::pair{RecordFormat::gif, gif},
                                         std::pair{RecordFormat::png, pictures}}) {
        SCOPED_TRACE(static_cast<int>(format));
        auto recorder = make_recorder(format, target);
        record_refreshes(*recorder, 2);
    }
    EXPECT_EQ(fs::file_size(raw), 2u * RefreshBytes);
    EXPECT_GT(fs::file_size(gif), 0u);
    const auto names = names_in(pictures);
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "refresh-00001.png"));

    const fs::path too_long = raw.parent_path() / std::string(30, 'y') / "z.raw";
    for (const auto format : {RecordFormat::raw, RecordFormat::png}) {
        try {
            make_recorder(format, too_long);
            ADD_FAILURE() << "no error";
        } catch (const os::Failure& error) {
            EXPECT_NE(std::string(error.what()).find("File name too long"), std::string::npos) << error.what();
        }
    }
}

TEST_F(SafeOutputs, ANewFileNeverReplacesOneOfTheSameName) {
    auto name_for = [this](int copy) { return out / ("shot-" + std::to_string(copy) + ".png"); };
    std::ofstream(name_for(1)) << "earlier";
    for (const std::string text : {"second", "third"}) {
        const auto bytes = std::as_bytes(std::span(text));
        EXPECT_EQ(write_new_file(name_for, 999, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}),
                  name_for(text[0] == 's' ? 2 : 3));
    }
    EXPECT_EQ(read_text(name_for(1)), "earlier");
    EXPECT_EQ(read_text(name_for(2)), "second");
    EXPECT_EQ(read_text(name_for(3)), "third");
    EXPECT_EQ(names_in(out).size(), 3u);  // no temporary file left

    // With every name taken, it fails, names the first name, and leaves nothing.
    try {
        write_new_file(name_for, 3, {});
        ADD_FAILURE() << "no error";
    } catch (const os::Failure& error) {
        EXPECT_EQ(error.cause(), std::errc::file_exists);
        EXPECT_NE(std::string(error.what()).find("shot-1.png"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_text(name_for(3)), "third");
    EXPECT_EQ(names_in(out).size(), 3u);
}

// Each stop signal, wherever the run waits; the run ends by the signal, ffmpeg is gone,
// and nothing is left but what the test made.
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
        EXPECT_EQ(run.wait(), ended_by(c.signal)) << run.messages();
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
        ProgramRun run(root, {"record", "-", "--format", "raw"}, Launch::with_stdout(ends[1]));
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

// Each stop signal in the middle of each kind of output: the run ends by the signal
// (after its clean-up), everything it wrote is gone, OUT is as it was before, and the
// fake ffmpeg does not run on.
TEST_F(SafeOutputs, EveryStopSignalEndsEveryOutputAndLeavesOutAsItWas) {
    write_script(root / "bin" / "ffmpeg",
                 "#!/bin/sh\necho $$ > '" + (root / "ffmpeg.pid").string() + "'\nexec sleep 100000\n");
    struct Output {
        const char* what;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> before;  // OUT as the test makes it
        bool quick = false;                         // over in a fraction of a second: signalled as soon as it writes
    };
    // The whole show's raw stream and GIF take a tenth of a second on a few processors,
    // less than the settling time a slow output is given before its signal.
    const Output outputs[] = {
        {"raw", {"record", (out / "show.raw").string()}, {{"show.raw", "an older recording"}}, true},
        {"png folder",
         {"record", (out / "pictures").string(), "--format", "png"},
         {{"pictures", "(folder)"}, {"pictures/refresh-00000.png", "older"}, {"pictures/notes.txt", "mine"}}},
        {"gif", {"record", (out / "show.gif").string()}, {{"show.gif", "an older GIF"}}, true},
        {"mkv, fake ffmpeg", {"record", (out / "show.mkv").string()}, {{"show.mkv", "an older video"}}},
        {"export-assets",
         {"export-assets", (out / "assets").string()},
         {{"assets", "(folder)"}, {"assets/Logo.bin", "an older logo"}},
         true},
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN};
    for (const Output& output : outputs) {
        for (const int signal_number : signals) {
            SCOPED_TRACE(output.what + std::string(", ") + strsignal(signal_number));
            int code = -1;
            // A quick run may be over before the signal comes: it is then run again.
            for (int attempt = 0; attempt < 50; ++attempt) {
                make_contents(out, output.before);
                fs::remove(root / "ffmpeg.pid");
                ProgramRun run(root, output.arguments);
                // Signalled once it is writing: a temporary exists, and ffmpeg runs.
                const bool video = output.arguments[1].ends_with(".mkv");
                const auto deadline = std::chrono::steady_clock::now() + 20s;
                while (!(writing_in(run.pid(), out) && (!video || fs::exists(root / "ffmpeg.pid"))) &&
                       std::chrono::steady_clock::now() < deadline && !run.ended(code)) {
                    std::this_thread::sleep_for(output.quick ? 100us : 2ms);
                }
                if (code >= 0) continue;  // it ended before it could be signalled
                if (!output.quick) std::this_thread::sleep_for(50ms);
                run.signal(signal_number);
                code = run.wait();
                if (code != machine::exit_status(machine::ExitCode::done) || !output.quick) break;
            }
            EXPECT_EQ(code, ended_by(signal_number));
            EXPECT_EQ(contents_of(out), output.before);
            if (fs::exists(root / "ffmpeg.pid")) {
                const int ffmpeg = std::atoi(read_text(root / "ffmpeg.pid").c_str());
                ASSERT_GT(ffmpeg, 0);
                EXPECT_FALSE(process_runs(ffmpeg)) << "ffmpeg still runs";
            }
        }
    }
}

// Ctrl+C at a terminal reaches the whole foreground job: a shell running a loop of
// recordings stops the loop only if the recording it waits for ended by the signal
// (ending with an exit code, the recording would have handled it, and the loop would go
// on). Nothing is left, and the later recordings never start.
TEST_F(SafeOutputs, CtrlCStopsAShellLoopOfRecordings) {
    Launch launch;
    launch.program = "/bin/bash";
    launch.own_process_group = true;
    ProgramRun shell(root,
                     {"-c", "for i in 1 2 3; do \"$0\" record \"$1/o$i.gif\"; done; echo the loop went on",
                      ECHOCUBE_BINARY, out.string()},
                     launch);
    // The shell's child is the first recording, once it writes.
    const std::string children =
        "/proc/" + std::to_string(shell.pid()) + "/task/" + std::to_string(shell.pid()) + "/children";
    pid_t recording = 0;
    for (int i = 0; i < 20000 && !(recording > 0 && writing_in(recording, out)); ++i) {
        recording = std::atoi(read_text(children).c_str());
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(recording, 0);
    kill(-shell.pid(), SIGINT);
    EXPECT_EQ(shell.wait(), ended_by(SIGINT)) << shell.messages();
    EXPECT_EQ(read_text(root / "stdout.txt"), "");
    EXPECT_TRUE(names_in(out).empty());
}

// A signal ignored when the program starts (nohup, a shell's background job) stays
// ignored: the run goes on to its end.
TEST_F(SafeOutputs, ASignalIgnoredAtTheStartStaysIgnored) {
    ProgramRun run(root, {"record", (out / "show.raw").string()}, Launch::ignoring(SIGHUP));
    for (int i = 0; i < 2000 && !writing_in(run.pid(), out); ++i) std::this_thread::sleep_for(1ms);
    run.signal(SIGHUP);
    EXPECT_EQ(run.wait(60s), machine::exit_status(machine::ExitCode::done)) << run.messages();
    EXPECT_EQ(fs::file_size(out / "show.raw"), WholeShowRawBytes);
}

// A write past the file size limit, in every format (written by the main thread, by
// the picture writers, by ffmpeg): SIGXFSZ, which the program would die of, ends the
// run as the signal asks (after its clean-up, with the failure said); with the signal
// ignored, the failed write is a host failure.
TEST_F(SafeOutputs, AWritePastTheFileSizeLimitEndsAsSigxfszAsksInEveryFormat) {
    const bool ffmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    for (const char* name : {"show.raw", "pictures", "show.gif", "show.mkv"}) {
        if (!ffmpeg && std::string_view(name).ends_with(".mkv")) continue;
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(name + std::string(ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ caught"));
            Launch launch = Launch::with_file_size_limit(10'000);
            if (ignored) launch.ignored_signal = SIGXFSZ;
            std::vector<std::string> arguments{"record", (out / name).string(), "--to", "400"};
            if (std::string_view(name) == "pictures") arguments.insert(arguments.end(), {"--format", "png"});
            ProgramRun run(root, arguments, launch);
            EXPECT_EQ(run.wait(60s), ignored ? machine::exit_status(machine::ExitCode::host_failed) : ended_by(SIGXFSZ))
                << run.messages();
            const std::string messages = run.messages();
            EXPECT_TRUE(messages.find("File too large") != std::string::npos ||
                        messages.find("SIGXFSZ") != std::string::npos)
                << messages;
            EXPECT_TRUE(names_in(out).empty() || names_in(out) == std::vector<std::string>{"pictures"}) << name;
            EXPECT_FALSE(has_temporary(out));
            fs::remove_all(out / "pictures");
        }
    }
}

// ffmpeg dies with the program, even when the program is killed outright.
TEST_F(SafeOutputs, FfmpegNeverOutlivesTheProgram) {
    write_script(root / "bin" / "ffmpeg",
                 "#!/bin/sh\necho $$ > '" + (root / "ffmpeg.pid").string() + "'\nexec sleep 100000\n");
    ProgramRun run(root, {"record", (out / "show.mkv").string()});
    for (int i = 0; i < 2000 && !fs::exists(root / "ffmpeg.pid"); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    const int ffmpeg = std::atoi(read_text(root / "ffmpeg.pid").c_str());
    ASSERT_GT(ffmpeg, 0);
    run.signal(SIGKILL);
    EXPECT_EQ(run.wait(), 256 + SIGKILL);
    for (int i = 0; i < 500 && process_runs(ffmpeg); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_runs(ffmpeg)) << "ffmpeg outlived the program";
}

// The real ffmpeg, stopped in the middle of encoding: nothing left, no ffmpeg left, and
// no core file either, though SIGQUIT's default action dumps one and the system may.
TEST_F(SafeOutputs, SigquitStopsTheRealFfmpegToo) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    Launch launch = Launch::in(out);
    launch.core_dumps = true;
    ProgramRun run(root, {"record", "q.mkv"}, launch);
    // Its child is ffmpeg, once it runs.
    const std::string children =
        "/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) + "/children";
    int ffmpeg = 0;
    for (int i = 0; i < 2000 && ffmpeg == 0; ++i) {
        ffmpeg = std::atoi(read_text(children).c_str());
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(ffmpeg, 0);
    std::this_thread::sleep_for(500ms);
    run.signal(SIGQUIT);
    EXPECT_EQ(run.wait(), ended_by(SIGQUIT)) << run.messages();
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_FALSE(process_runs(ffmpeg));
}

// export-assets stopped at random moments: DIR always holds the older files as they
// were, or every new file complete; nothing else beside or inside it.
TEST_F(SafeOutputs, ExportAssetsStoppedAtRandomMomentsLeavesOnlyCompleteFiles) {
    // ECHOCUBE_STOP_RUNS sets the number of runs (for a longer trial by hand).
    const char* runs_setting = std::getenv("ECHOCUBE_STOP_RUNS");
    const int runs = runs_setting ? std::atoi(runs_setting) : 60;
    const fs::path dir = out / "assets";
    fs::create_directory(dir);
    ASSERT_EQ(ProgramRun(root, {"export-assets", dir.string()}).wait(), machine::exit_status(machine::ExitCode::done));
    const auto complete = contents_of(dir);
    ASSERT_EQ(complete.size(), 17u);
    std::mt19937 random(20);
    int stopped = 0;
    for (int trial = 0; trial < runs; ++trial) {
        make_contents(dir, {{"Logo.bin", "an older logo"}});
        ProgramRun run(root, {"export-assets", dir.string()});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        run.signal(SIGTERM);
        const int code = run.wait();
        const auto now = contents_of(dir);
        if (code == ended_by(SIGTERM)) {
            ++stopped;
            EXPECT_EQ(now, (std::map<std::string, std::string>{{"Logo.bin", "an older logo"}})) << "trial " << trial;
        } else {
            EXPECT_EQ(code, machine::exit_status(machine::ExitCode::done))
                << "trial " << trial << ": " << run.messages();
            EXPECT_EQ(now, complete) << "trial " << trial;
        }
        EXPECT_EQ(names_in(out), std::vector<std::string>{"assets"}) << "trial " << trial;
    }
    EXPECT_GT(stopped, 0) << "no run was stopped: the moments are all too late";
}

// A folder output is filled where it stands: the folder itself is never replaced (its
// inode stays), so "." and a folder whose parent cannot be written work.
class FolderOutputs : public SafeOutputs {
protected:
    // export-assets and a short png recording into `argument` (from `cwd`), which is
    // the folder `dir`: both succeed, with their files in it and nothing hidden.
    void fill(const fs::path& dir, const std::string& argument, const fs::path& cwd = {}) {
        struct stat before {};
        ASSERT_EQ(stat(dir.c_str(), &before), 0);
        ProgramRun assets(root, {"export-assets", argument}, Launch::in(cwd));
        EXPECT_EQ(assets.wait(), machine::exit_status(machine::ExitCode::done)) << assets.messages();
        ProgramRun pictures(root, {"record", argument, "--format", "png", "--to", "5"}, Launch::in(cwd));
        EXPECT_EQ(pictures.wait(), machine::exit_status(machine::ExitCode::done)) << pictures.messages();
        const auto names = names_in(dir);
        EXPECT_EQ(names.size(), 17u + 6u);
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "TitlePicture.bin"));
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "refresh-00005.png"));
        for (const auto& name : names) EXPECT_NE(name[0], '.') << name;
        struct stat after {};
        ASSERT_EQ(stat(dir.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the folder was replaced";
    }
};

TEST_F(FolderOutputs, TheCurrentFolder) {
    const fs::path dir = out / "here";
    fs::create_directory(dir);
    fill(dir, ".", dir);
}

TEST_F(FolderOutputs, AFolderWhoseParentCannotBeWritten) {
    const fs::path parent = out / "locked";
    const fs::path dir = parent / "dir";
    fs::create_directories(dir);
    if (geteuid() == 0) {
        // Permissions do not hold root back: the parent is a file system mounted
        // read-only, and the folder another one mounted on it.
        if (mount("tmpfs", parent.c_str(), "tmpfs", 0, "size=64m") != 0) {
            GTEST_SKIP() << "running as root, and cannot mount a file system here: " << strerror(errno);
        }
        fs::create_directory(dir);
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m"), 0) << strerror(errno);
        ASSERT_EQ(mount(nullptr, parent.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
        ASSERT_NE(mkdir((parent / "probe").c_str(), 0777), 0);
        fill(dir, dir.string());
        umount2(dir.c_str(), MNT_DETACH);
        umount2(parent.c_str(), MNT_DETACH);
        return;
    }
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
    fill(dir, dir.string());
    fs::permissions(parent, fs::perms::owner_all);
}

TEST_F(FolderOutputs, AMountPoint) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    const fs::path dir = out / "mounted";
    fs::create_directory(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m") != 0) {
        GTEST_SKIP() << "cannot mount a file system here: " << strerror(errno);
    }
    fill(dir, dir.string());
    umount2(dir.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace echocube::record
