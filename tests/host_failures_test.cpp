// The host's failures, each one line and exit code 3 with nothing left behind, and
// found as early as they can be: every format out of memory (an address-space limit),
// a target that cannot be replaced or a folder that cannot take new files before the
// first refresh (named for its real cause), an ffmpeg that stops working; and what is
// no failure: --help and --version into a pipe whose reader has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/bus.hpp"
#include "os/error.hpp"
#include "program_run.hpp"
#include "record/recorder.hpp"

namespace echocube::record {
namespace {

namespace fs = std::filesystem;
using namespace tests;

// A stand-in ffmpeg that reads every frame and writes a few bytes as its video.
const std::string ReadingFfmpeg =
    "#!/bin/sh\nfor last; do :; done\nprintf 'a stand-in video' > \"${last#file:}\"\nexec cat > /dev/null\n";

class HostFailures : public RunFolder {
protected:
    // The message of the os::Failure that `make` throws, or "" if it throws none; run
    // as `user` (in a child process of its own) where given.
    static std::string failure_of(const std::function<void()>& make, std::optional<uid_t> user = std::nullopt) {
        if (!user) {
            try {
                make();
            } catch (const os::Failure& failure) {
                return failure.what();
            }
            return "";
        }
        int ends[2];
        if (pipe(ends) != 0) return "no pipe";
        const pid_t child = fork();
        if (child == 0) {
            close(ends[0]);
            if (setgid(*user) != 0 || setuid(*user) != 0) _exit(126);
            std::string message = "(no failure)";
            try {
                make();
            } catch (const os::Failure& failure) {
                message = failure.what();
            }
            [[maybe_unused]] const ssize_t said = write(ends[1], message.data(), message.size());
            _exit(0);
        }
        close(ends[1]);
        std::string message;
        char chunk[512];
        ssize_t got;
        while ((got = read(ends[0], chunk, sizeof chunk)) > 0) message.append(chunk, static_cast<std::size_t>(got));
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return message == "(no failure)" ? "" : message;
    }

    static RecordOptions pictures_up_to(std::uint32_t last) {
        RecordOptions options;
        options.last_refresh = last;
        return options;
    }
};

// Each format under a ladder of address-space limits, from the least that the program
// starts with up to enough: each run either succeeds or fails with one line and exit
// code 3, leaving nothing; never an abort.
TEST_F(HostFailures, OutOfMemoryIsOneLineExitCodeThreeAndNothingLeft) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any limit here leaves";
#endif
    write_script(root / "bin" / "ffmpeg", ReadingFfmpeg);
    constexpr rlim_t Mb = 1024 * 1024;
    constexpr rlim_t Step = Mb / 4;
    // The least the program starts with, to the nearest step.
    rlim_t start = 4 * Mb;
    for (; start < 512 * Mb; start += Step) {
        Launch launch;
        launch.address_space_limit = start;
        if (ProgramRun(root, {"--version"}, launch).wait() == Done) break;
    }
    ASSERT_LT(start, 512 * Mb) << "the program does not even start under 512 MB";
    struct Format {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Format formats[] = {
        {"raw", {"record", (out / "o.raw").string(), "--to", "40", "--quiet"}},
        {"hash", {"record", (out / "o.hash").string(), "--to", "40", "--quiet"}},
        {"png", {"record", (out / "pictures").string(), "--format", "png", "--to", "40", "--quiet"}},
        {"gif", {"record", (out / "o.gif").string(), "--to", "400", "--quiet"}},
        {"mkv", {"record", (out / "o.mkv").string(), "--to", "40", "--quiet"}},
        {"export-assets", {"export-assets", (out / "assets").string()}},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.what);
        int failed = 0;
        bool succeeded = false;
        // Fine steps first, where the smaller outputs need just a little more than a
        // start does.
        for (rlim_t limit = start; limit <= start + 256 * Mb && !succeeded;
             limit += limit < start + 8 * Mb ? Step : 4 * Mb) {
            SCOPED_TRACE(std::to_string(limit / 1024) + " KB");
            Launch launch;
            launch.address_space_limit = limit;
            ProgramRun run(root, format.arguments, launch);
            const int code = run.wait(60s);
            const std::string messages = run.messages();
            if (code == Done) {
                succeeded = true;
                continue;
            }
            ++failed;
            EXPECT_EQ(code, HostFailed) << messages;
            EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
            EXPECT_EQ(messages.rfind("echocube: ", 0), 0u) << messages;
            EXPECT_TRUE(names_in(out).empty()) << names_in(out).front();
        }
        EXPECT_TRUE(succeeded) << "no limit was enough";
        EXPECT_GT(failed, 0) << "no limit was too little";
        fs::remove_all(out);
        fs::create_directory(out);
    }
}

// What would fail only at the rename at the end, or at a picture's name, fails before
// the first refresh, and says why in its own terms.
TEST_F(HostFailures, WhatWouldFailAtTheEndFailsBeforeTheFirstRefresh) {
    // A name in the way in a png folder, inside the range and outside it.
    const fs::path pictures = out / "pictures";
    fs::create_directory(pictures);
    fs::create_symlink("elsewhere.png", pictures / "refresh-00003.png");
    fs::create_directory(pictures / "refresh-00500.png");
    EXPECT_EQ(failure_of([&] { make_recorder(RecordFormat::png, pictures, pictures_up_to(400)); }),
              "cannot write '" + (pictures / "refresh-00003.png").string() +
                  "': it is in the way: it is a symbolic link, not a file this could replace; move it, or write "
                  "elsewhere");
    EXPECT_EQ(failure_of([&] { make_recorder(RecordFormat::png, pictures, pictures_up_to(2)); }), "");

    // A link that leads nowhere is named as given, and where it leads.
    fs::create_symlink("missing/x.raw", out / "link.raw");
    EXPECT_EQ(failure_of([&] { make_recorder(RecordFormat::raw, out / "link.raw"); }),
              "cannot write '" + (out / "link.raw").string() + "': it is a symbolic link to '" +
                  (out / "missing/x.raw").string() + "', and the folder '" + (out / "missing").string() +
                  "' does not exist");

    if (geteuid() != 0) GTEST_SKIP() << "a sticky folder of another user's and a bind mount need root";
    // The tests' folder is root's alone; here nobody must get into it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(out, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    constexpr uid_t Nobody = 65534;

    // A sticky folder (as /tmp is) and a file of root's there, which another user may
    // write but not replace.
    const fs::path sticky = out / "sticky";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(sticky / "o.mkv") << "root's";
    fs::permissions(sticky / "o.mkv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    EXPECT_EQ(failure_of([&] { make_recorder(RecordFormat::raw, sticky / "o.mkv"); }, Nobody),
              "cannot write '" + (sticky / "o.mkv").string() + "': it belongs to root, and its folder '" +
                  sticky.string() +
                  "' is sticky (drwxrwxrwt): there only a file's owner or the folder's can replace it");

    // A file that may be written, in a folder that may not.
    const fs::path locked = out / "locked";
    fs::create_directory(locked);
    std::ofstream(locked / "writable") << "anyone's";
    fs::permissions(locked / "writable", fs::perms::all);
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(failure_of([&] { make_recorder(RecordFormat::raw, locked / "writable"); }, Nobody),
              "cannot write '" + (locked / "writable").string() + "': its folder '" + locked.string() +
                  "' cannot take new files (Permission denied): a file is written under a new name beside the one "
                  "it replaces, and renamed over it at the end");
    EXPECT_EQ(failure_of([&] { make_recorder(RecordFormat::png, locked, pictures_up_to(3)); }, Nobody),
              "cannot write '" + locked.string() + "': it cannot take new files (Permission denied)");

    // A file with another file mounted on it.
    const fs::path bound = out / "bound.raw";
    std::ofstream(bound) << "under";
    std::ofstream(out / "over") << "over";
    if (mount((out / "over").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount a file here: " << strerror(errno);
    }
    const std::string mounted = failure_of([&] { make_recorder(RecordFormat::raw, bound); });
    umount2(bound.c_str(), MNT_DETACH);
    EXPECT_EQ(mounted, "cannot write '" + bound.string() +
                           "': something is mounted on it (a mount point or a bind mount), and a mounted file cannot "
                           "be replaced: unmount it, or write elsewhere");
    EXPECT_FALSE(has_temporary(out));
}

// An ffmpeg that stops working: after 10 s one line says so (the run waits on, a
// stop signal ends it), and --ffmpeg-timeout ends the run with exit code 3 and
// ffmpeg with it. Either when it reads nothing, or when it has read every frame and
// then does nothing.
TEST_F(HostFailures, AnFfmpegThatStopsWorkingIsSaidAndWithATimeoutGivenUpOn) {
    const std::string note_pid = "#!/bin/sh\necho $$ > '" + (root / "ffmpeg.pid").string() + "'\n";
    struct Case {
        const char* what;
        std::string ffmpeg;
        std::vector<std::string> arguments;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"reads nothing",
         note_pid + "exec sleep 100000\n",
         {"record", (out / "o.mkv").string(), "--ffmpeg-timeout", "12"},
         {"echocube: ffmpeg has read nothing since it started, for 1", "; still waiting for it (Ctrl+C ends it)\n",
          "ffmpeg has read nothing since it started for 12 s (--ffmpeg-timeout)"}},
        {"hangs after reading all",
         note_pid + "cat > /dev/null\nexec sleep 100000\n",
         {"record", (out / "o.mp4").string(), "--esc-down", "3", "--ffmpeg-timeout", "2"},
         {"ffmpeg has done nothing for 2 s since it was sent the last refresh (--ffmpeg-timeout)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_script(root / "bin" / "ffmpeg", c.ffmpeg);
        fs::remove(root / "ffmpeg.pid");
        ProgramRun run(root, c.arguments);
        EXPECT_EQ(run.wait(60s), HostFailed);
        const std::string messages = run.messages();
        for (const std::string& line : c.said) EXPECT_NE(messages.find(line), std::string::npos) << messages;
        const int ffmpeg = std::atoi(read_text(root / "ffmpeg.pid").c_str());
        ASSERT_GT(ffmpeg, 0);
        EXPECT_FALSE(process_runs(ffmpeg)) << "ffmpeg still runs";
        EXPECT_TRUE(names_in(out).empty());
    }
}

// `--help | head -1`: the reader had what it wanted. Nothing is said, and the exit code
// is 0.
TEST_F(HostFailures, HelpAndVersionIntoAClosedPipeEndQuietly) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        ProgramRun run(root, {option}, Launch::with_stdout(ends[1]));
        close(ends[1]);
        EXPECT_EQ(run.wait(), Done);
        EXPECT_EQ(run.messages(), "");
    }
}

}  // namespace
}  // namespace echocube::record
