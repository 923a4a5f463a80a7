/*
 * Tests the command line at two levels. The in-process tests hand argument lists to the parser
 * through a helper that turns a usage failure into an empty result plus its message, so one table
 * can cover many accepted or refused lines. The others start the built binary, through the shell
 * or on a pseudo-terminal, and judge it by exit status, standard error and the files it leaves.
 * Some rules show up only at that second level, such as a range checked against the length of the
 * show. Scratch names carry the process id, so test processes running side by side do not collide.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "machine/bus.hpp"
#include "os/error.hpp"
#include "record/recorder.hpp"

namespace echocube {
namespace {

// The parse, or nothing with `error_out` set to the usage error's message (whose exit
// code must be 2).
std::optional<app::Invocation> parse(std::vector<std::string_view> args, std::string* error_out = nullptr) {
    try {
        return app::parse_command_line(args);
    } catch (const os::Failure& failure) {
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which compiles
        // only in a void function. An exception other than os::Failure is not caught here and
        // fails the calling test by itself.
        EXPECT_EQ(failure.exit_code(), machine::ExitCode::usage) << failure.what();
        if (error_out) *error_out = failure.what();
        return std::nullopt;
    }
}

TEST(CommandLine, ParsesCommandsAndOptions) {
    // No arguments at all means playing, so this case also pins the default machine: a 386 with
    // XMS 3.00 and 15360 kB (15 MB) free.
    auto play = parse({});
    ASSERT_TRUE(play);
    EXPECT_EQ(play->command, app::Command::play);
    EXPECT_EQ(play->profile.cpu, machine::CpuGeneration::i386);
    EXPECT_EQ(play->profile.xms_version, 0x0300);
    EXPECT_EQ(play->profile.xms_free_kb, 15360u);

    // Options stand on both sides of OUT here, so the operand has to be found by elimination and
    // not by position. The XMS version becomes one hex digit per decimal digit, the minor part
    // filled to two: 2.5 reads as 2.50 and gives 0x0250, not 0x0205. The 1662 kB parses although
    // the program later refuses to start with it; the parser does not judge whether the machine is
    // good enough.
    auto rec = parse({"record", "--cpu", "286", "--format", "raw", "/tmp/x.raw", "--xms", "2.5", "--xms-free", "1662",
                      "--v86", "--esc-down", "10", "--esc-up", "20"});
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->command, app::Command::record);
    EXPECT_EQ(rec->out, "/tmp/x.raw");
    EXPECT_EQ(rec->profile.cpu, machine::CpuGeneration::i286);
    EXPECT_EQ(rec->profile.xms_version, 0x0250);
    EXPECT_EQ(rec->profile.xms_free_kb, 1662u);
    EXPECT_TRUE(rec->profile.v86);
    EXPECT_EQ(rec->keys.esc_down, 10u);
    EXPECT_EQ(rec->keys.esc_up, 20u);

    // Without --format the format follows from the extension of OUT, and "-" stands for hash.
    EXPECT_EQ(parse({"record", "show.mp4"})->format, record::RecordFormat::mp4);
    EXPECT_EQ(parse({"record", "-"})->format, record::RecordFormat::hash);
    // "none" is a valid value that leaves the version empty, unlike a word such as "two", which is
    // a usage error.
    EXPECT_FALSE(parse({"record", "--xms", "none", "x.gif"})->profile.xms_version);
    EXPECT_EQ(parse({"export-assets", "dir"})->command, app::Command::export_assets);
    // Help wins over the rest of the line: "record x" alone would fail, as "x" has no extension to
    // take a format from.
    EXPECT_EQ(parse({"record", "x", "--help"})->command, app::Command::help);
    EXPECT_EQ(parse({"--version"})->command, app::Command::version);
}

TEST(CommandLine, PlayingStartsAtARefreshATimeOrAChapter) {
    struct Case {
        std::vector<std::string_view> args;
        std::uint32_t start;
    };
    // Three spellings of one moment. At the roughly 70.09 refreshes a second of VGA mode 13h, 35.5
    // s times 70.09 is about 2488.1, and the whole part, 2488, is the refresh on show then. The
    // chapter's number comes from the schedule, so moving that chapter means changing it here.
    const Case cases[] = {
        {{}, 0},
        {{"--from", "2488"}, 2488},
        {{"--from", "0:35.5"}, 2488},
        {{"--from=35.5s"}, 2488},
        {{"--chapter", "retreat-and-fade"}, 1970},
    };
    for (const Case& c : cases) {
        const auto play = parse(c.args);
        // The message guards against the empty list of the first case, as back() on an empty
        // vector is undefined.
        ASSERT_TRUE(play) << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(play->start_refresh, c.start) << (c.args.empty() ? "" : c.args.back());
    }
}

TEST(CommandLine, WindowOptionsBelongToPlaying) {
    const auto plain = parse({});
    ASSERT_TRUE(plain);
    // The default window is 960 by 720, the same as scale 3 of a 320 by 240 picture. The height
    // counts 240 and not the 200 rows of the mode because the window has the 4:3 shape of the
    // screen; scale 5 below therefore gives 1600 by 1200.
    EXPECT_EQ(plain->window.width, 960);
    EXPECT_EQ(plain->window.height, 720);
    EXPECT_FALSE(plain->window.fullscreen);
    EXPECT_FALSE(plain->window.integer);
    EXPECT_FALSE(plain->stats);

    const auto play = parse({"--scale", "5", "--fullscreen", "--integer", "--stats", "--cpu", "386"});
    ASSERT_TRUE(play);
    EXPECT_EQ(play->command, app::Command::play);
    EXPECT_EQ(play->window.width, 1600);
    EXPECT_EQ(play->window.height, 1200);
    EXPECT_TRUE(play->window.fullscreen);
    EXPECT_TRUE(play->window.integer);
    EXPECT_TRUE(play->stats);
    EXPECT_EQ(parse({"--scale", "1"})->window.height, 240);

    // Where the window starts: a refresh, or a chapter by its name from the schedule.
    EXPECT_EQ(plain->start_refresh, 0u);
    EXPECT_EQ(parse({"--from", "2500"})->start_refresh, 2500u);
    EXPECT_EQ(parse({"--from", "99999"})->start_refresh, 99999u);  // the player lands on the last
    EXPECT_EQ(parse({"--chapter", "logo-wave"})->start_refresh, 426u);
    EXPECT_EQ(parse({"--chapter=swinging-mosaic"})->start_refresh, 3250u);

    // Two ways of naming the start exclude each other, and a chapter must be given by its exact
    // name: neither the spaced form "Logo wave" nor the beginning "logo" will do. Window scales
    // are whole numbers, with 0 and 17 both outside the range. The last three lines show that
    // window options are refused, not ignored, for commands that open no window.
    const std::vector<std::vector<std::string_view>> wrong = {
        {"--from", "10", "--chapter", "clip"},
        {"--chapter", "Logo wave"},
        {"--chapter", "logo"},
        {"record", "x.raw", "--chapter", "clip"},
        {"--scale", "0"},
        {"--scale", "17"},
        {"--scale", "2.5"},
        {"--scale"},
        {"record", "x.raw", "--fullscreen"},
        {"record", "x.raw", "--stats"},
        {"export-assets", "d", "--integer"},
    };
    for (const auto& args : wrong) {
        std::string error;
        EXPECT_FALSE(parse(args, &error)) << args[0] << " " << args.back();
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLine, ParsesRangesScalesAndSinglePictures) {
    // One accepted line and what it must become. An empty `last` means no --to was given, so the
    // recording runs to the end of the show; an empty `scale` means that the option was absent,
    // which differs from an explicit --scale 1.
    struct Case {
        std::vector<std::string_view> args;
        record::RecordFormat format;
        std::uint32_t first;
        std::optional<std::uint32_t> last;
        std::optional<record::ScreenScale> scale;
        bool single_picture;
    };
    // PNG scale 10 makes each pixel 10 wide and 12 high, so 320 by 200 becomes 3200 by 2400, which
    // is 4:3. For --refresh N the range is N to N and the single-picture flag is set; a plain
    // x.png leaves it clear. The time 1:00 gives 60 times 70.09, refresh 4205. That lies past the
    // show's last refresh, 4017, and still parses, because ranges are held against the show's
    // length later than parsing.
    const Case cases[] = {
        {{"record", "x.raw"}, record::RecordFormat::raw, 0, std::nullopt, std::nullopt, false},
        {{"record", "x.gif", "--from", "600", "--to", "900"}, record::RecordFormat::gif, 600, 900, std::nullopt, false},
        {{"record", "x.raw", "--from", "7"}, record::RecordFormat::raw, 7, std::nullopt, std::nullopt, false},
        {{"record", "x.mp4", "--to", "0", "--scale", "1"}, record::RecordFormat::mp4, 0, 0, record::NativeScale, false},
        {{"record", "x.png", "--scale", "10"},
         record::RecordFormat::png,
         0,
         std::nullopt,
         record::ScreenScale{10, 12},
         false},
        {{"record", "--scale", "1", "--refresh", "2500", "x.png"},
         record::RecordFormat::png,
         2500,
         2500,
         record::NativeScale,
         true},
        // --refresh writes a PNG whatever OUT is called, unless its name says otherwise.
        {{"record", "shot", "--refresh", "3"}, record::RecordFormat::png, 3, 3, std::nullopt, true},
        // Times, as well as refreshes: the refresh on show at each.
        {{"record", "x.gif", "--from", "0:35.5", "--to", "36s"},
         record::RecordFormat::gif,
         2488,
         2523,
         std::nullopt,
         false},
        {{"record", "shot.png", "--refresh=1:00"}, record::RecordFormat::png, 4205, 4205, std::nullopt, true},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto rec = parse(c.args, &error);
        ASSERT_TRUE(rec) << c.args[1] << ": " << error;
        EXPECT_EQ(rec->format, c.format) << c.args[1];
        EXPECT_EQ(rec->range.first, c.first) << c.args[1];
        EXPECT_EQ(rec->range.last, c.last) << c.args[1];
        // The first refresh is kept in two places, the range and the recorder's options, and both
        // must agree.
        EXPECT_EQ(rec->record_options.first_refresh, c.first) << c.args[1];
        EXPECT_EQ(rec->record_options.scale, c.scale) << c.args[1];
        EXPECT_EQ(rec->record_options.single_picture, c.single_picture) << c.args[1];
    }
    EXPECT_TRUE(parse({"record", "-", "--per-refresh"})->record_options.per_refresh);
}

TEST(CommandLine, RejectsWrongArguments) {
    // Each line breaks one rule. Scale 2 for a PNG would need pixels 2.4 high, so only whole
    // heights pass; Esc must come up later than it goes down, so 5 and 5 fail; a range may not run
    // backwards, as 10 to 9 does. An empty OUT is refused even when --format removes the need for
    // an extension. The last line puts the option before the command, so whether an option fits
    // can be decided only once the command is known.
    const std::vector<std::vector<std::string_view>> cases = {
        {"record"},
        {"record", "a.raw", "b.raw"},
        {"record", "noextension"},
        {"record", "x.raw", "--format", "bmp"},
        {"record", "x.raw", "--cpu", "486"},
        {"record", "x.raw", "--xms", "two"},
        {"record", "x.raw", "--xms-free", "65536"},
        {"record", "x.raw", "--xms-free", "-1"},
        {"record", "x.raw", "--esc-up", "5"},
        {"record", "x.raw", "--esc-down", "5", "--esc-up", "5"},
        {"record", "x.raw", "--esc-down"},
        {"--format", "raw"},
        {"record", "x.png", "--scale", "2"},
        {"record", "x.png", "--scale", "0"},
        {"record", "x.png", "--scale", "25"},
        {"record", "x.raw", "--scale", "1"},
        {"record", "-", "--scale", "5"},
        {"record", "x.png", "--per-refresh"},
        {"record", "x.raw", "--from", "10", "--to", "9"},
        {"record", "x.raw", "--from", "-1"},
        {"record", "x.png", "--refresh", "5", "--to", "5"},
        {"record", "x.gif", "--refresh", "5"},
        {"record", "x.png", "--refresh", "5", "--format", "raw"},
        {"export-assets"},
        {"export-assets", "dir", "--cpu", "286"},
        {"dance"},
        {"--frobnicate"},
        {"record", ""},
        {"record", "", "--format", "hash"},
        {"record", "-", "--format", "png"},
        {"record", "-", "--format", "mp4"},
        {"record", "-", "--format", "mkv"},
        {"record", "-", "--format", "gif"},
        {"export-assets", ""},
        {"--v86", "export-assets", "dir"},
    };
    for (const auto& args : cases) {
        std::string error;
        EXPECT_FALSE(parse(args, &error)) << args.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLine, DoubleDashEndsTheOptionsAndValuesMayBeAttached) {
    // After -- a leading hyphen no longer makes an option, so the extension of "-dash.raw" still
    // picks the format, and "--help" below becomes a file name instead of asking for help.
    const auto dash = parse({"record", "--to", "1", "--", "-dash.raw"});
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->out, "-dash.raw");
    EXPECT_EQ(dash->range.last, 1u);
    const auto help = parse({"record", "--format", "raw", "--", "--help"});  // a name, after --
    ASSERT_TRUE(help);
    EXPECT_EQ(help->out, "--help");
    // The name "x" has no extension, so this line parses only if the attached --format=hash is
    // really taken.
    const auto attached = parse({"record", "--format=hash", "--to=7", "x"});
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->format, record::RecordFormat::hash);
    EXPECT_EQ(attached->range.last, 7u);
}

// Each usage error names what is wrong: the option, the value, the stray word.
TEST(CommandLine, UsageErrorsSayWhatIsWrong) {
    // Each expected text is the beginning of the message, so a long one may be cut short, as in
    // the last case. Values typed by the user come back escaped: the ESC byte as \033, the tab as
    // \t and a quote as \', which keeps them from acting on the terminal. A bare 35.5 is refused
    // because only the "s" or the minutes mark it as a time, and 0:75 because its seconds go past
    // 59.
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{"record", "a.raw", "b.raw"}, "extra operand 'b.raw': record takes one, OUT"},
        {{"record"}, "record needs OUT"},
        {{"export-assets", "a", "b"}, "extra operand 'b': export-assets takes one, DIR"},
        {{"record", "-dash.raw"},
         "unknown option '-dash.raw'; a name that begins with '-' goes after -- or as ./-dash.raw"},
        {{"record", "x.raw", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"record", "x.raw", "--to", "3", "--to", "4"}, "--to is given twice"},
        {{"--v86", "--v86"}, "--v86 is given twice"},
        {{"record", "x.raw", "--v86=yes"}, "--v86 takes no value"},
        {{"record", "x.raw", "--to"}, "--to needs a value, TIME"},
        {{"record", "x.raw", "--cpu", "\x1b[2J"}, "--cpu takes 8086, 286 or 386, not '\\033[2J'"},
        {{"record", "x.raw", "--esc-down", "4018"}, "--esc-down 4018 is past the show's end: its last refresh is 4017"},
        {{"record", "it's\n"}, "cannot tell the format from 'it\\'s\\n'"},
        {{"dance\t"}, "unknown command 'dance\\t'"},
        {{"--from", "35.5"},
         "--from takes a refresh number, seconds (35.5s) or minutes and seconds (0:35.5), not '35.5'"},
        {{"record", "x.raw", "--to", "0:75"}, "--to takes a refresh number, seconds"},
    };
    for (const auto& [args, expected] : cases) {
        std::string error;
        EXPECT_FALSE(parse(args, &error)) << expected;
        EXPECT_EQ(error.substr(0, expected.size()), expected);
    }
    // The other side of the boundary: refreshes count from 0, so a show of 4018 ends with 4017,
    // and that one is still accepted.
    EXPECT_TRUE(parse({"record", "x.raw", "--esc-down", "4017"}));
}

// --help fits a terminal of 80 columns, begins with examples, and names every option.
TEST(CommandLine, HelpFitsEightyColumnsWithExamplesAndEveryOption) {
    const std::string help = app::usage_text();
    std::size_t begin = 0;
    while (begin < help.size()) {
        const std::size_t end = help.find('\n', begin);
        // This must be a fatal check. With npos as `end`, `begin` would become npos + 1, which
        // wraps to 0, and the loop would start again without end.
        ASSERT_NE(end, std::string::npos) << "the help ends without a newline";
        EXPECT_LE(end - begin, 80u) << help.substr(begin, end - begin);
        begin = end + 1;
    }
    EXPECT_NE(help.find("\nExamples:\n  echocube "), std::string::npos);
    for (const app::OptionHelp& option : app::option_help()) {
        // The name must open a line after two spaces and be followed by a space. Without that last
        // space --xms would pass on the strength of --xms-free.
        EXPECT_NE(help.find("\n  " + std::string(option.name) + " "), std::string::npos) << option.name;
    }
}

// What one run left to judge. The exit code is -1 when the shell could not be started or did not
// exit normally; no expected status has that value.
struct ProgramResult {
    int exit_code;
    std::string err;
};

// Runs the program with its standard error captured (after `environment`, shell words
// that set its environment); its standard output goes to a file of the test's own,
// removed afterwards.
ProgramResult run_program(const std::string& arguments, const std::string& environment = "") {
    const auto out = std::filesystem::temp_directory_path() / ("echocube-cli-out-" + std::to_string(getpid()));
    // The order of the redirections matters, as the shell applies them from left to right:
    // standard error first joins the pipe, then standard output alone moves to the file. The other
    // way round both would land in the file and `err` would stay empty.
    const std::string command =
        environment + " " + std::string(ECHOCUBE_BINARY) + " " + arguments + " 2>&1 >'" + out.string() + "'";
    ProgramResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) result.err += buffer.data();
    // The pipe has been read to its end by now, so the program cannot be stuck on a full pipe
    // while pclose waits for it.
    const int status = pclose(pipe);
    std::filesystem::remove(out);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(Program, FailedStartUpChecksPrintOnStandardErrorAndWriteNothing) {
    const std::string old_cpu =
        "TOLVERA Version 0.3\nThis program requires 80386 or above processor due to use of flat\naddress space.\n";
    // Both older processors share one message, and so do no XMS at all and version 1.00, which is
    // below the 2.0 needed. 1662 kB is one short of the 1663 required, the closest value that must
    // fail.
    const std::pair<const char*, std::string> cases[] = {
        {"--cpu 286", old_cpu},
        {"--cpu 8086", old_cpu},
        {"--v86",
         "TOLVERA Version 0.3\nAlready in Virtual-86 mode!\n"
         "Please remove QEMM386, EMM386, NETROOM and similar V86 memory managers.\n"},
        {"--xms none",
         "TOLVERA Version 0.3\nNo XMS 2.0 memory manager found!\n"
         "Please install HIMEM.SYS or similar XMS 2.0 compatible memory manager.\n"},
        {"--xms 1.00",
         "TOLVERA Version 0.3\nNo XMS 2.0 memory manager found!\n"
         "Please install HIMEM.SYS or similar XMS 2.0 compatible memory manager.\n"},
        {"--xms-free 1662",
         "TOLVERA Version 0.3\nNot enough continuous XMS memory available, 1663 kB of XMS is required.\n"},
    };
    const auto dir = std::filesystem::temp_directory_path() / ("echocube-cli-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& [options, expected] : cases) {
        const auto out = dir / "x.raw";
        const ProgramResult result = run_program(std::string("record ") + options + " --format raw " + out.string());
        EXPECT_EQ(result.exit_code, machine::exit_status(machine::ExitCode::start_up_failed)) << options;
        EXPECT_EQ(result.err, expected) << options;
        // Looked at after each case, while its options are at hand for the message. The folder
        // stays empty only if OUT is not created before the start-up checks pass; the helper's own
        // output file lies beside the folder, not in it.
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << options << ": the run left a file behind";
    }
    std::filesystem::remove_all(dir);
}

TEST(Program, UsageErrorsExitTwoAndHelpExitsZero) {
    // The quotes in '' make the shell pass an empty argument; without them the word would vanish
    // and a different error would be tested.
    for (const char* arguments :
         {"record", "record - --format png", "record - --format mp4", "record '' --format hash", "export-assets ''"}) {
        const ProgramResult wrong = run_program(arguments);
        EXPECT_EQ(wrong.exit_code, machine::exit_status(machine::ExitCode::usage)) << arguments;
        EXPECT_NE(wrong.err.find("\nTry 'echocube --help' for more information.\n"), std::string::npos) << arguments;
    }
    EXPECT_EQ(run_program("--help").exit_code, machine::exit_status(machine::ExitCode::done));
    EXPECT_EQ(run_program("--version").exit_code, machine::exit_status(machine::ExitCode::done));
}

// What the program says on standard error, as a user sees it: one line and where to
// read more for a wrong command line (never the whole help), OUT by its name, control
// bytes escaped. (The display by its name: window_host_test.cpp.)
TEST(Program, MessagesSayWhatHappened) {
    const auto dir = std::filesystem::temp_directory_path() / ("echocube-messages-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Opens a shell quote that each case closes after its file name: "record" + in + "a.raw'"
    // becomes record '<dir>/a.raw'.
    const std::string in = " '" + dir.string() + "/";
    using machine::ExitCode;
    struct Case {
        std::string arguments;  // shell words, after the program's name
        ExitCode exit_code;
        std::string says;
    };
    // In the Esc case the key goes down at 1 and comes up at 4294967295, the largest 32-bit
    // number, so it is held to the end. The show then has 3124 refreshes instead of 4018, and
    // --from 3200, valid in the full show, has to be refused: the check must use the shortened
    // length.
    const Case cases[] = {
        {"record" + in + "a.raw'" + in + "b.raw'", ExitCode::usage, "extra operand '" + dir.string() + "/b.raw'"},
        {"record -dash.raw", ExitCode::usage, "./-dash.raw"},
        {"record x.raw --cpu \"$(printf '\\033[2J')\"", ExitCode::usage, "'\\033[2J'"},
        {"record" + in + "missing/' --format raw", ExitCode::host_failed, "a name that ends in '/' is a folder's"},
        // Found before ffmpeg is looked for (there is none on this PATH).
        {"record" + in + "o.mkv' --to 5000", ExitCode::usage, "--to 5000 is past its end"},
        {"record" + in + "o.raw' --esc-down 1 --esc-up 4294967295 --from 3200", ExitCode::usage,
         "ends after 3124 refreshes with this Esc (0 to 3123): --from 3200 is past its end"},
        // Said before any window opens.
        {"--screenshot-dir" + in + "missing'", ExitCode::usage,
         "--screenshot-dir '" + dir.string() + "/missing' is not a folder"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = run_program(c.arguments, "PATH=/nonexistent");
        EXPECT_EQ(result.exit_code, machine::exit_status(c.exit_code)) << c.arguments;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.arguments << ": " << result.err;
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << c.arguments;
        // A usage error is exactly two lines, the message and the pointer to --help, so two
        // newlines in all. The host failure in the table is left out of this rule.
        if (c.exit_code == ExitCode::usage) {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
            EXPECT_TRUE(result.err.ends_with("\nTry 'echocube --help' for more information.\n")) << result.err;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a run wrote something";
    std::filesystem::remove_all(dir);
}

// With standard error not a terminal (a log), a recording says how far it got at
// every tenth, and at the end; with --quiet, nothing.
TEST(Program, ARecordingLogsItsProgressAtEveryTenth) {
    const auto dir = std::filesystem::temp_directory_path() / ("echocube-progress-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string out = " '" + (dir / "show.hash").string() + "' --format hash";
    const ProgramResult logged = run_program("record" + out);
    // Standard error is a pipe here, not a terminal, which is what selects the line-by-line log.
    EXPECT_EQ(logged.exit_code, 0) << logged.err;
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < logged.err.size();) {
        const std::size_t end = logged.err.find('\n', begin);
        // Fatal for the same reason as in the help test: npos + 1 is 0, and the loop would collect
        // the same lines for ever.
        ASSERT_NE(end, std::string::npos) << logged.err;
        lines.push_back(logged.err.substr(begin, end - begin));
        begin = end + 1;
    }
    ASSERT_EQ(lines.size(), 10u) << logged.err;
    // Line i must carry the share (i + 1) * 10, so the ten lines run from 10% to 100% in order,
    // with none left out or repeated.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string share = "  " + std::to_string((i + 1) * 10) + "%";
        EXPECT_TRUE(lines[i].starts_with("echocube: refresh ")) << lines[i];
        EXPECT_NE(lines[i].find("/4018" + share), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines.back().find("refresh 4018/4018  100%"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("x  done in 0:"), std::string::npos) << lines.back();
    EXPECT_EQ(logged.err.find('\r'), std::string::npos);

    const ProgramResult quiet = run_program("record" + out + " --quiet");
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    std::filesystem::remove_all(dir);
}

// On a terminal, one line rewritten in place: the refresh and the total, the share,
// the speed and the time left. The raw stream goes into a FIFO read slowly, so that
// the recording takes over a second on any machine, and the speed and the time left
// have had time to show.
TEST(Program, OnATerminalARecordingShowsOneLineWithItsTotalAndTimeLeft) {
    const auto dir = std::filesystem::temp_directory_path() / ("echocube-pty-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path fifo = dir / "show.raw";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int terminal = -1;
    // The child gets the pseudo-terminal as its standard input, output and error, so the program
    // finds a terminal there. The fork comes before the reader thread starts, as a forked child
    // would have only the calling thread.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // --to 999 includes refresh 0, so the total shown is 1000.
        execl(ECHOCUBE_BINARY, ECHOCUBE_BINARY, "record", fifo.c_str(), "--format", "raw", "--to", "999",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
        // child copied from the test process, which exit would run and write a second time.
        _exit(127);
    }
    // The reader: 1000 refreshes in tenths, a fifth of a second after each.
    std::thread reader([&fifo] {
        std::FILE* in = std::fopen(fifo.c_str(), "rb");
        if (in == nullptr) return;
        std::vector<char> buffer(record::RefreshBytes);
        for (int refresh = 0; refresh < 1000; ++refresh) {
            if (std::fread(buffer.data(), 1, buffer.size(), in) != buffer.size()) break;
            // Pauses after refreshes 99, 199 and so on to 999: ten times 200 ms, two seconds in
            // all, the last one after everything has been read.
            if (refresh % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::fclose(in);
    });
    std::string shown;
    char chunk[512];
    // Ends on 0 and on an error alike, because on Linux reading the master side fails with EIO
    // once the child has closed its end. Waiting for the child before this loop could hang, with
    // the child blocked on a full terminal buffer.
    for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<std::size_t>(got));
    int status = 0;
    waitpid(child, &status, 0);
    reader.join();
    close(terminal);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // One line: redrawn after carriage returns, ended once (the terminal makes its
    // newline CR LF).
    ASSERT_TRUE(shown.ends_with("\r\n")) << shown;
    // The first newline is also the last character, so nothing before it broke the line.
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    // One of the carriage returns belongs to the closing CR LF, so more than 3 means at least
    // three redraws.
    EXPECT_GT(std::count(shown.begin(), shown.end(), '\r'), 3) << shown;
    EXPECT_NE(shown.find("/1000  "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    EXPECT_NE(shown.find("refresh 1000/1000  100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("x  done in 0:0"), std::string::npos) << shown;
}

TEST(Program, HelpAndVersionThatCannotBeWrittenFail) {
    // A full device of the test's own (as /dev/full is, character device 1, 7).
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const auto full = std::filesystem::temp_directory_path() / ("echocube-full-" + std::to_string(getpid()));
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    for (const char* option : {"--help", "--version"}) {
        // Both streams go to the full device, so an error message is lost as well and the exit
        // status is the only sign of the failed write. Output that is buffered may fail only when
        // flushed, so the program has to notice that too before it reports success.
        const std::string command = std::string(ECHOCUBE_BINARY) + " " + option + " >" + full.string() + " 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == machine::exit_status(machine::ExitCode::host_failed))
            << option;
    }
    std::filesystem::remove(full);
}

}  // namespace
}  // namespace echocube
