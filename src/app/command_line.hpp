// The command line: play the show in a window, record it headless, export the
// built-in assets. Exit codes: 0 the show ran to its end (or Esc, or the window was
// closed); 1 a start-up check failed; 2 the command line was wrong; 3 the host
// failed; 128 + N stopped by the stop signal N (os/stop.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/headless_host.hpp"
#include "host/window/window_host.hpp"
#include "machine/profile.hpp"
#include "record/recorder.hpp"

namespace echocube::app {

enum class Command { play, record, export_assets, help, version };

// A command and its options. An option that two commands share keeps one field here,
// which each command reads in its own terms.
struct Invocation {
    Command command = Command::play;
    machine::Profile profile;
    std::filesystem::path out;  // record: OUT; export-assets: DIR
    record::RecordFormat format = record::RecordFormat::raw;
    player::KeyScript keys;
    host::RefreshRange range;              // record: --from, --to, --refresh
    record::RecordOptions record_options;  // record: --scale, --per-refresh, --refresh
    bool quiet = false;                    // record: no progress (--quiet)
    // Playing: the window (its size from --scale), --stats, and the refresh it
    // starts at (--from, --chapter).
    host::WindowOptions window;
    bool stats = false;
    std::uint32_t start_refresh = 0;
    // Where F12's pictures go, if --screenshot-dir says (host/window/screenshot.hpp).
    std::optional<std::filesystem::path> screenshot_dir;
};

// Parses the arguments after the program name. Throws a usage error (os::Failure,
// exit code 2) with a one-line explanation when they are wrong.
Invocation parse_command_line(std::span<const std::string_view> args);

// The usage text printed by --help (a command-line error says only what is wrong,
// and where to read more).
std::string usage_text();

// One option of the table that --help lists, as the manual page lists it too: its
// name, the name of its value (empty for a flag), its section, its explanation (lines
// broken and indented for --help) and the commands it belongs to ("play and record").
struct OptionHelp {
    std::string_view name;
    std::string_view value_name;
    std::string_view section;
    std::string_view help;
    std::string commands;
    // Which commands it belongs to, one by one.
    bool play = false;
    bool record = false;
    bool export_assets = false;
    // What its value may be, for a shell's completion: one of `choices`, a folder's
    // name, or (neither) something to type.
    std::vector<std::string> choices;
    bool folder = false;
};

// Every option, in the table's order.
std::vector<OptionHelp> option_help();

// The words that name a command after the program's name ("record", "export-assets";
// none is playing).
std::vector<std::string_view> command_words();

// What --version prints: the version on the first line ("echocube 1.2.0"), then what
// the build holds: the window plugin and the recorders' libraries (version.cpp).
std::string version_text();

int run_command_line(int argc, char** argv);

// The commands, each returning the program's exit code (export-assets: export_assets.hpp).
// run_command_line() has installed the stop signals' handlers (os/stop.hpp) first.
int run_play(const Invocation& invocation);
int run_record(const Invocation& invocation);

}  // namespace echocube::app
