// Runs that meet in one folder: the second waits for the first, or with --no-wait fails
// at once, and the folder holds exactly one run's set; a run killed outright leaves
// nothing named where files can be unnamed, and elsewhere the next run removes what it
// left and says how much.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/bus.hpp"
#include "program_run.hpp"
#include "record/output_file.hpp"

namespace echocube::record {
namespace {

namespace fs = std::filesystem;
using namespace tests;

class OtherRuns : public RunFolder {
protected:
    // Waits until `run` writes in `folder`; false if it ended first.
    static bool wait_until_writing(ProgramRun& run, const fs::path& folder) {
        int code = 0;
        for (int i = 0; i < 20000; ++i) {
            if (writing_in(run.pid(), folder)) return true;
            if (run.ended(code)) return false;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static std::vector<std::string> pictures(int first, int last) {
        std::vector<std::string> names;
        for (int n = first; n <= last; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "refresh-%05d.png", n);
            names.push_back(name);
        }
        return names;
    }
};

TEST_F(OtherRuns, ASecondRunIntoAFolderWaitsOrWithNoWaitFailsAtOnce) {
    const fs::path folder = out / "pictures";
    ProgramRun first(root, {"record", folder.string(), "--format", "png", "--to", "400"});
    ASSERT_TRUE(wait_until_writing(first, folder)) << first.messages();

    // Into the same folder, and into a file in it: --no-wait fails at once, naming
    // the run that writes there.
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    for (const std::string& target : {folder.string(), (folder / "show.raw").string()}) {
        ProgramRun refused(elsewhere, {"record", target, "--format", target.ends_with(".raw") ? "raw" : "png", "--to",
                                       "3", "--no-wait"});
        EXPECT_EQ(refused.wait(), HostFailed);
        EXPECT_NE(refused.messages().find("another run (process " + std::to_string(first.pid())), std::string::npos)
            << refused.messages();
        EXPECT_NE(refused.messages().find("--no-wait"), std::string::npos) << refused.messages();
    }

    // Without it, the run waits, says so once, and goes on when the first has ended.
    ProgramRun second(elsewhere, {"record", folder.string(), "--format", "png", "--from", "200", "--to", "250"});
    EXPECT_EQ(first.wait(120s), Done) << first.messages();
    EXPECT_EQ(second.wait(120s), Done) << second.messages();
    EXPECT_NE(second.messages().find("waiting for it to end"), std::string::npos) << second.messages();
    // The folder holds the second run's pictures, and only those: none of the first
    // run's, none mixed in.
    EXPECT_EQ(names_in(folder), pictures(200, 250));
}

// SIGKILL, which nothing can catch, in the middle of a raw recording: the file being
// written has no name, so nothing is left in the folder. The older file is as it was.
TEST_F(OtherRuns, AKilledRunLeavesNothingNamed) {
    std::ofstream(out / "k.raw") << "an older recording";
    // Stopped while it writes (the whole show takes well under a second), then killed.
    bool stopped_writing = false;
    for (int attempt = 0; attempt < 20 && !stopped_writing; ++attempt) {
        ProgramRun run(root, {"record", (out / "k.raw").string()});
        if (!wait_until_writing(run, out)) continue;
        run.signal(SIGSTOP);
        stopped_writing = writing_in(run.pid(), out);
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), ended_by(SIGKILL));
    }
    ASSERT_TRUE(stopped_writing) << "every run ended before it could be stopped";
    EXPECT_EQ(names_in(out), std::vector<std::string>{"k.raw"});
    EXPECT_EQ(fs::file_size(out / "k.raw"), std::string("an older recording").size());
}

// A png folder's pictures have hidden names until the end: a run killed outright
// leaves them, and the next run into the folder removes them and says so. A hidden
// file without a writer's process id in its name (an older version's) is named, and
// left alone.
TEST_F(OtherRuns, TheNextRunRemovesWhatAKilledRunLeft) {
    const fs::path folder = out / "pictures";
    ProgramRun killed(root, {"record", folder.string(), "--format", "png"});
    for (int i = 0; i < 20000 && !(fs::exists(folder) && names_in(folder).size() >= 10); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(), ended_by(SIGKILL));
    const std::size_t left = names_in(folder).size();
    ASSERT_GE(left, 10u);
    std::ofstream(folder / ".echocube-Ab3dEf") << "an older version's";

    ProgramRun next(root, {"record", folder.string(), "--format", "png", "--to", "2"});
    EXPECT_EQ(next.wait(), Done) << next.messages();
    const std::string messages = next.messages();
    EXPECT_NE(messages.find("removed " + std::to_string(left) + " temporary files ("), std::string::npos) << messages;
    EXPECT_NE(messages.find("left in '" + folder.string() + "' by runs that were killed"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("'.echocube-Ab3dEf', of an older version's run"), std::string::npos) << messages;
    std::vector<std::string> expected = pictures(0, 2);
    expected.insert(expected.begin(), ".echocube-Ab3dEf");
    EXPECT_EQ(names_in(folder), expected);
}

// Where a file cannot be unnamed, its hidden name carries its writer's process id, and
// a writer that ended without removing it (here a child that _exit()s) has it removed
// by the next file written there.
TEST_F(OtherRuns, ANamedTemporaryOfAWriterThatIsGoneIsRemovedByTheNext) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        OutputFile file(out / "show.raw", ".raw", OtherRun::wait, Temporary::named);
        const std::string name = file.temporary_name();
        [[maybe_unused]] const ssize_t said = write(ends[1], name.data(), name.size());
        _exit(0);  // as if killed: no destructor removes it
    }
    close(ends[1]);
    char name[256] = {};
    ASSERT_GT(read(ends[0], name, sizeof name - 1), 0);
    close(ends[0]);
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(std::string(name).starts_with(".echocube-" + std::to_string(writer) + "-")) << name;
    EXPECT_TRUE(std::string(name).ends_with(".raw")) << name;
    ASSERT_EQ(names_in(out), std::vector<std::string>{name});

    OutputFile next(out / "other.raw");
    EXPECT_TRUE(names_in(out).empty()) << names_in(out).front();
}

}  // namespace
}  // namespace echocube::record
