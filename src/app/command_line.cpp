/*
 * Turns the program's arguments into an Invocation, runs the command it names and turns the
 * outcome into an exit status. One table of options feeds the parser, the printed help and the
 * structured help, so these cannot drift apart on an option's name, value or commands. Parsing has
 * two stages, because options may stand before the command word: first an option's apply function
 * stores its value in a Parsed, then the command's check function settles the rules between
 * options and completes the Invocation. Wrong input is thrown as a usage error from wherever it is
 * found. run_command_line sets up the stop signals before anything else and catches what the
 * stages below it throw.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <new>
#include <system_error>
#include <vector>

#include "app/export_assets.hpp"
#include "machine/faults.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "player/chapters.hpp"
#include "player/controls.hpp"
#include "record/output_file.hpp"
#include "show/schedule.hpp"

namespace echocube::app {

namespace {

// Reads the whole of `text` as a number of type T. With an unsigned T a minus sign is refused, and
// neither a leading plus sign nor a space is taken, as std::from_chars accepts none of them. On
// failure `value` may already have been written, so callers use it only after true.
template <typename T>
bool parse_number(std::string_view text, T& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed. from_chars stops at the first character that is not part of the
    // number and still reports success, so "12x" leaves `ec` clear with `end` one short of the
    // text's end; a number too large for T sets `ec` instead.
    return ec == std::errc{} && end == text.data() + text.size();
}

// "3.00" -> 0300h, "2" -> 0200h, "2.5" -> 0250h: the BCD version an XMS driver reports.
bool parse_xms_version(std::string_view text, std::uint16_t& bcd) {
    // Without a dot find gives npos, and substr(0, npos) is then the whole text, so "2" becomes
    // major "2" with the minor "00".
    const std::size_t dot = text.find('.');
    const std::string_view major = text.substr(0, dot);
    std::string minor = dot == std::string_view::npos ? "00" : std::string(text.substr(dot + 1));
    // A single digit after the dot counts tenths: "2.5" has minor "5", which becomes "50" and
    // gives 0250h, not 0205h. "2." leaves the minor empty and is refused below.
    if (minor.size() == 1) minor += '0';
    if (major.empty() || major.size() > 2 || minor.size() != 2) return false;
    // Packs decimal digits into BCD by giving each one four bits: "15" gives 1 * 16 + 5 = 15h. The
    // result is at most 99h for the two digits let through above, so -1 cannot be confused with a
    // value.
    auto digits = [](std::string_view s) {
        unsigned value = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return -1;
            value = value * 16 + static_cast<unsigned>(c - '0');
        }
        return static_cast<int>(value);
    };
    const int hi = digits(major);
    const int lo = digits(minor);
    if (hi < 0 || lo < 0) return false;
    // The major version goes in the high byte and the minor in the low one. Neither exceeds 99h,
    // so the largest result, 9999h, fits 16 bits. `bcd` is written only here, once both halves are
    // known to be good.
    bcd = static_cast<std::uint16_t>((hi << 8) | lo);
    return true;
}

// A record format and the word for it, which serves as the value of --format and, after the dot,
// as the extension of OUT.
struct FormatName {
    std::string_view name;
    record::RecordFormat format;
};
// format_named searches this list and option_help offers its names as the choices for --format.
// The error text for --format and the help spell the names out by hand, so a new format has to be
// added there too.
constexpr FormatName FormatNames[] = {
    {"raw", record::RecordFormat::raw}, {"png", record::RecordFormat::png}, {"mp4", record::RecordFormat::mp4},
    {"mkv", record::RecordFormat::mkv}, {"gif", record::RecordFormat::gif}, {"hash", record::RecordFormat::hash},
};

// The match is exact and case counts, so "PNG" finds nothing. The empty result is not an error
// yet: --format throws on it, while check_record asks for --format when an extension is unknown.
std::optional<record::RecordFormat> format_named(std::string_view name) {
    for (const FormatName& format : FormatNames) {
        if (format.name == name) return format.format;
    }
    return std::nullopt;
}

// The commands an option belongs to, as bits.
enum CommandSet : unsigned { ForPlay = 1, ForRecord = 2, ForExportAssets = 4 };

// What the options have gathered, before the command's own check.
struct Parsed {
    // Options whose value needs no other option to make sense write straight into this one; the
    // rest wait in the fields below for the command's check.
    Invocation invocation;
    // The words that are not options, in order: [0] is the command word, [1] its operand. They are
    // views, so the argument texts must outlive the parsing.
    std::vector<std::string_view> positional;
    std::optional<record::RecordFormat> format;  // --format, if given
    // Kept aside because their meaning depends on the command: --from sets start_refresh when
    // playing and the first refresh of the range when recording.
    std::optional<std::uint32_t> from, to, refresh;
    const show::StageSpan* chapter = nullptr;  // --chapter
    std::optional<int> scale;                  // --scale N, checked by the command it is given to
};

// One option: its name, the name of its value in the usage (empty for a flag), the
// commands it belongs to, its usage section and line, and what it does. `apply`
// stores the value in `parsed`, or throws a usage error.
struct Option {
    // The name with its dashes, compared whole with what was typed before any equals sign.
    std::string_view name;
    // Besides being printed, this decides the parsing: when it is empty the parser takes no value
    // and refuses an attached one, otherwise it takes the next argument if none is attached.
    std::string_view value_name;
    // A union of CommandSet bits. The parser tests it only after all arguments are read, since the
    // command may come last.
    unsigned commands;
    std::string_view section;
    std::string_view help;
    // A plain function pointer, so the lambdas in the table can capture nothing; whatever they
    // change has to be reached through `parsed`.
    void (*apply)(std::string_view value, Parsed& parsed);
};

// Builds the text of a usage error but throws nothing itself: "--cpu takes 8086, 286 or 386, not
// ..." with the refused value quoted at the end.
std::string not_valid(std::string_view option, std::string_view takes, std::string_view value) {
    return std::string(option) + " takes " + std::string(takes) + ", not " + os::quoted(value);
}

// The value of an option that names a moment of the show, into `into`: a refresh
// number or a time, which lands on the refresh on show then (host/controls.hpp).
void refresh_number(std::string_view option, std::string_view value, std::optional<std::uint32_t>& into) {
    // Only the form of the value is judged here. Whether the refresh lies within the show is left
    // to the commands: check_record, for one, refuses an --esc-down past the last refresh.
    const std::optional<std::uint32_t> refresh = player::refresh_at_time(value);
    if (!refresh) throw os::usage_error(not_valid(option, player::TimeForms, value));
    into = refresh;
}

constexpr std::string_view RecordSection = "Record options";
constexpr std::string_view WindowSection = "Window options (playing)";
constexpr std::string_view MachineSection = "Machine options";

// Every option of every command: adding an option is adding a row here (and, if it
// must agree with other options, a line in its command's check below).
constexpr Option Options[] = {
    {"--format", "FORMAT", ForRecord, RecordSection, "raw, png, mp4, mkv, gif or hash (see above)",
     [](std::string_view value, Parsed& parsed) {
         parsed.format = format_named(value);
         if (!parsed.format) throw os::usage_error(not_valid("--format", "raw, png, mp4, mkv, gif or hash", value));
     }},
    {"--esc-down", "TIME", ForRecord, RecordSection, "Esc goes down at TIME's refresh (see Key script)",
     [](std::string_view value, Parsed& parsed) {
         return refresh_number("--esc-down", value, parsed.invocation.keys.esc_down);
     }},
    {"--esc-up", "TIME", ForRecord, RecordSection, "Esc goes up at TIME's refresh, after --esc-down's",
     [](std::string_view value, Parsed& parsed) {
         return refresh_number("--esc-up", value, parsed.invocation.keys.esc_up);
     }},
    // One option, two meanings: each command checks N in its own terms.
    {"--scale", "N", ForPlay | ForRecord, RecordSection,
     "png, gif, mp4, mkv: 1 is the native 320x200, pixels marked 5:6 (shown 4:3); 5, 10, 15, 20 make each "
     "pixel N wide and 6N/5 tall: 5 is 1600x1200 (the default; gif's is 1). Playing: the window opens at N times "
     "320x240 (1 to 16, default 3)",
     [](std::string_view value, Parsed& parsed) {
         int n = 0;
         // The range is not tested here, because the command may not be known yet and 1 to 16
         // holds only for the window.
         if (!parse_number(value, n)) throw os::usage_error(not_valid("--scale", "a whole number", value));
         parsed.scale = n;
     }},
    {"--from", "TIME", ForPlay | ForRecord, RecordSection,
     "record from TIME's refresh on (any format). Playing: start the window there (past the end: at the last "
     "refresh)",
     [](std::string_view value, Parsed& parsed) { return refresh_number("--from", value, parsed.from); }},
    {"--to", "TIME", ForRecord, RecordSection, "record up to TIME's refresh, included (any format)",
     [](std::string_view value, Parsed& parsed) { return refresh_number("--to", value, parsed.to); }},
    {"--refresh", "TIME", ForRecord, RecordSection, "write one PNG, OUT, of TIME's refresh",
     [](std::string_view value, Parsed& parsed) { return refresh_number("--refresh", value, parsed.refresh); }},
    {"--per-refresh", "", ForRecord, RecordSection, "hash: also a line per refresh, its SHA-256 and number",
     [](std::string_view, Parsed& parsed) { parsed.invocation.record_options.per_refresh = true; }},
    {"--quiet", "", ForRecord, RecordSection, "no progress on standard error (see Progress)",
     [](std::string_view, Parsed& parsed) { parsed.invocation.quiet = true; }},
    {"--no-wait", "", ForRecord | ForExportAssets, RecordSection,
     "fail at once (exit 3) if another run is writing into the same folder, instead of waiting for it to end",
     [](std::string_view, Parsed& parsed) { parsed.invocation.record_options.other_run = record::OtherRun::fail; }},
    {"--ffmpeg-timeout", "S", ForRecord, RecordSection,
     "mp4, mkv: give up (exit 3) when ffmpeg has done nothing for S seconds (without it: wait, and say so after "
     "10 s)",
     [](std::string_view value, Parsed& parsed) {
         std::uint32_t seconds = 0;
         // Zero needs its own test, as it parses well. A negative number already fails in
         // parse_number, because `seconds` is unsigned.
         if (!parse_number(value, seconds) || seconds == 0 || seconds > 86400) {
             throw os::usage_error(not_valid("--ffmpeg-timeout", "seconds from 1 to 86400", value));
         }
         parsed.invocation.record_options.ffmpeg_timeout_s = seconds;
     }},
    {"--fullscreen", "", ForPlay, WindowSection, "start in fullscreen (F11 or Alt+Enter toggles it)",
     [](std::string_view, Parsed& parsed) { parsed.invocation.window.fullscreen = true; }},
    {"--integer", "", ForPlay, WindowSection, "strict integer scaling: whole window pixels a pixel, with borders",
     [](std::string_view, Parsed& parsed) { parsed.invocation.window.integer = true; }},
    {"--stats", "", ForPlay, WindowSection, "at the end, the refreshes, their timing and the CPU time on stderr",
     [](std::string_view, Parsed& parsed) { parsed.invocation.stats = true; }},
    {"--chapter", "NAME", ForPlay, WindowSection, "start the window at chapter NAME (see Chapters)",
     [](std::string_view value, Parsed& parsed) {
         parsed.chapter = player::chapter_named(value);
         if (parsed.chapter == nullptr) {
             // The list of names is put together only for the error message, from the same
             // chapters that chapter_named looks in.
             std::string names;
             for (const show::StageSpan& chapter : player::chapters())
                 names += (names.empty() ? "" : ", ") + player::chapter_option_name(chapter);
             throw os::usage_error(not_valid("--chapter", "a chapter's name (" + names + ")", value));
         }
     }},
    {"--screenshot-dir", "DIR", ForPlay, WindowSection,
     "where F12 and S write their pictures (by default the working folder, unless it is the home folder or "
     "cannot be written: then the pictures folder, as xdg-user-dir PICTURES names it, or ~/Pictures)",
     [](std::string_view value, Parsed& parsed) {
         // An empty value can arrive as "--screenshot-dir=" or as an empty argument; both are
         // refused before a path is made of them.
         if (value.empty()) throw os::usage_error("--screenshot-dir is empty; give a folder");
         parsed.invocation.screenshot_dir = std::filesystem::path(std::string(value));
     }},
    {"--cpu", "8086|286|386", ForPlay | ForRecord, MachineSection, "processor generation (default 386)",
     [](std::string_view value, Parsed& parsed) {
         auto& cpu = parsed.invocation.profile.cpu;
         if (value == "8086") cpu = machine::CpuGeneration::i8086;
         else if (value == "286") cpu = machine::CpuGeneration::i286;
         else if (value == "386") cpu = machine::CpuGeneration::i386;
         else throw os::usage_error(not_valid("--cpu", "8086, 286 or 386", value));
     }},
    {"--v86", "", ForPlay | ForRecord, MachineSection, "a virtual-8086 memory manager is running",
     [](std::string_view, Parsed& parsed) { parsed.invocation.profile.v86 = true; }},
    {"--xms", "none|VERSION", ForPlay | ForRecord, MachineSection, "XMS driver absent, or its version (default 3.00)",
     [](std::string_view value, Parsed& parsed) {
         std::uint16_t bcd = 0;
         // An empty optional stands for a machine without an XMS driver, which differs from not
         // giving the option: then the profile's default stays.
         if (value == "none") parsed.invocation.profile.xms_version.reset();
         else if (parse_xms_version(value, bcd)) parsed.invocation.profile.xms_version = bcd;
         else throw os::usage_error(not_valid("--xms", "none or a version such as 2.00", value));
     }},
    {"--xms-free", "KB", ForPlay | ForRecord, MachineSection, "largest free extended memory block (default 15360)",
     [](std::string_view value, Parsed& parsed) {
         std::uint32_t kb = 0;
         // Zero is allowed. The bound in the message is written out as text, so it has to be
         // changed together with MaxXmsFreeKb.
         if (!parse_number(value, kb) || kb > machine::MaxXmsFreeKb) {
             throw os::usage_error(not_valid("--xms-free", "a size in KB from 0 to 65535", value));
         }
         parsed.invocation.profile.xms_free_kb = kb;
     }},
};

// Looks for the exact name; an abbreviation such as "--form" finds nothing. The pointer leads into
// the static table, so it stays valid and two uses of one option give the same pointer, which
// parse_command_line relies on to notice a repeat.
const Option* option_named(std::string_view name) {
    for (const Option& option : Options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// The name used in messages. The default covers playing; help and version do not come this far,
// because the parser returns as soon as it meets them.
std::string_view command_name(Command command) {
    switch (command) {
        case Command::record: return "record";
        case Command::export_assets: return "export-assets";
        default: return "play";
    }
}

// Gives the one bit to test against Option::commands, with the same default as command_name.
unsigned command_bit(Command command) {
    switch (command) {
        case Command::record: return ForRecord;
        case Command::export_assets: return ForExportAssets;
        default: return ForPlay;
    }
}

// "play and record": the commands in `commands`.
std::string command_list(unsigned commands) {
    std::vector<std::string_view> names;
    // The order of this list, not that of the bits, sets the order of the names. A new command has
    // to be added here, or messages will leave it out.
    for (const Command command : {Command::play, Command::record, Command::export_assets}) {
        if (commands & command_bit(command)) names.push_back(command_name(command));
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with "and", the ones before it with commas: three names read
        // "play, record and export-assets", two "play and record", and a single one stands alone.
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// The checks of each command once every option has been read: its operands, and the
// rules between its options. Each throws a usage error when they are wrong.

// The command's one operand (after the command's word), named as `what`.
void check_operand(const Parsed& parsed, std::string_view command, std::string_view what) {
    // The command word itself is the first positional, so a command with its one operand has
    // exactly two.
    if (parsed.positional.size() < 2) throw os::usage_error(std::string(command) + " needs " + std::string(what));
    if (parsed.positional.size() > 2) {
        // Keeps only the part of `what` before the comma: from "OUT, the file or folder to write"
        // the message ends in "record takes one, OUT". Text without a comma is used whole, since
        // find then gives npos.
        throw os::usage_error("extra operand " + os::quoted(parsed.positional[2]) + ": " + std::string(command) +
                              " takes one, " + std::string(what.substr(0, what.find(','))));
    }
}

// Completes the Invocation for playing. It needs no check of operands: a first word that is no
// known command has already been refused by the parser, and playing has no word of its own.
void check_play(Parsed& parsed) {
    Invocation& invocation = parsed.invocation;
    if (parsed.scale) {
        if (*parsed.scale < 1 || *parsed.scale > 16) {
            throw os::usage_error(
                not_valid("--scale", "a window size from 1 to 16 (N x 320 by N x 240)", std::to_string(*parsed.scale)));
        }
        // Only the width and height are copied, so that --fullscreen and --integer, already stored
        // in invocation.window, are not overwritten.
        const host::WindowOptions sized = host::window_at_scale(*parsed.scale);
        invocation.window.width = sized.width;
        invocation.window.height = sized.height;
    }
    if (parsed.from && parsed.chapter) throw os::usage_error("--from and --chapter both say where to start: give one");
    // With neither --from nor --chapter, start_refresh keeps the default it was made with.
    if (parsed.from) invocation.start_refresh = *parsed.from;
    if (parsed.chapter) invocation.start_refresh = parsed.chapter->first_refresh;
}

// Completes the Invocation for recording. The order matters: the operand comes first because the
// format may be taken from it, and the format must be settled before the rules for --refresh,
// --scale, --per-refresh and --ffmpeg-timeout can be judged.
void check_record(Parsed& parsed) {
    Invocation& invocation = parsed.invocation;
    check_operand(parsed, "record", "OUT, the file or folder to write");
    // An empty argument counts as an operand for the parser, so it passes the count above and has
    // to be caught here.
    if (parsed.positional[1].empty())
        throw os::usage_error("OUT is empty; give a file or folder name, or - for standard output");
    invocation.out = std::filesystem::path(std::string(parsed.positional[1]));
    const player::KeyScript& keys = invocation.keys;
    // This also makes it certain that esc_down holds a value wherever esc_up does, which the
    // comparison further down depends on.
    if (keys.esc_up && !keys.esc_down) throw os::usage_error("--esc-up needs --esc-down");
    // Esc pressed after the last refresh could change nothing.
    if (keys.esc_down && *keys.esc_down >= show::ShowRefreshes) {
        throw os::usage_error("--esc-down " + std::to_string(*keys.esc_down) +
                              " is past the show's end: its last refresh is " +
                              std::to_string(show::ShowRefreshes - 1));
    }
    if (keys.esc_up && *keys.esc_up <= *keys.esc_down)
        throw os::usage_error("--esc-up must come after --esc-down (M > N)");
    // An explicit --format wins. Otherwise \"-\" means hash, a known extension names its format,
    // and a name without an extension means png if --refresh is given. Anything else is an error,
    // so nothing is guessed for a bare name such as "frames".
    std::optional<record::RecordFormat> format = parsed.format;
    if (!format) {
        if (invocation.out == "-") {
            format = record::RecordFormat::hash;
        } else {
            const std::string extension = invocation.out.extension().string();
            // extension() includes the dot, so substr(1) turns ".mp4" into "mp4"; the test for an
            // empty extension keeps substr from starting past the end. A lone "." leaves an empty
            // name, which matches no format.
            if (!extension.empty()) format = format_named(std::string_view(extension).substr(1));
            // Applies only when there is no extension at all: with --refresh, "shot" becomes a
            // PNG, but "shot.xyz" still ends in the error below.
            if (extension.empty() && parsed.refresh) format = record::RecordFormat::png;
        }
        if (!format)
            throw os::usage_error("cannot tell the format from " + os::quoted(invocation.out.string()) +
                                  "; give --format");
    }
    invocation.format = *format;
    // Needed even though \"-\" alone chooses hash, because --format may have named a picture or
    // video format for it.
    if (invocation.out == "-" && *format != record::RecordFormat::raw && *format != record::RecordFormat::hash) {
        throw os::usage_error("only raw and hash go to standard output (OUT -); give a file or folder name");
    }
    using record::RecordFormat;
    record::RecordOptions& options = invocation.record_options;
    host::RefreshRange& range = invocation.range;
    if (parsed.refresh) {
        if (parsed.from || parsed.to)
            throw os::usage_error("--refresh N is one refresh: give it without --from and --to");
        // This also refuses --refresh with OUT \"-\" and no --format, as the format has then
        // become hash.
        if (*format != RecordFormat::png)
            throw os::usage_error("--refresh writes one PNG; for other formats give --from N --to N");
        // Both ends of the range are included, so one refresh is a range from N to N.
        range = {*parsed.refresh, *parsed.refresh};
        options.single_picture = true;
    } else {
        // Without --from the range begins at 0. `parsed.to` is passed on as an optional, so an
        // absent --to leaves the end open instead of naming a number.
        range = {parsed.from.value_or(0), parsed.to};
        // Equal ends are allowed and record a single refresh: --from 600 --to 600 passes, --from
        // 600 --to 599 does not.
        if (parsed.to && *parsed.to < range.first) throw os::usage_error("--to must not come before --from (M >= N)");
    }
    // Set after both branches, since the first refresh comes from --refresh in one and from --from
    // in the other.
    options.first_refresh = range.first;
    if (parsed.scale) {
        // The result is stored first and then tested; an empty one means that N is no recording
        // scale. The format is tested after that, so a bad N is reported before a format that
        // takes no scale.
        options.scale = record::screen_scale(*parsed.scale);
        if (!options.scale)
            throw os::usage_error(not_valid("--scale", "1 or a multiple of 5 up to 20", std::to_string(*parsed.scale)));
        if (*format == RecordFormat::raw || *format == RecordFormat::hash)
            throw os::usage_error("--scale is for png, gif, mp4 and mkv");
    }
    // The option set its flag while the format could still be unknown, so the two can be compared
    // only now.
    if (options.per_refresh && *format != RecordFormat::hash) throw os::usage_error("--per-refresh is for hash");
    if (options.ffmpeg_timeout_s && *format != RecordFormat::mp4 && *format != RecordFormat::mkv)
        throw os::usage_error("--ffmpeg-timeout is for mp4 and mkv");
}

// Needs only the folder. --no-wait, the one option this command takes, has already been stored in
// record_options, where run_command reads it.
void check_export_assets(Parsed& parsed) {
    check_operand(parsed, "export-assets", "DIR, the folder to write into");
    if (parsed.positional[1].empty()) throw os::usage_error("DIR is empty; give a folder name");
    parsed.invocation.out = std::filesystem::path(std::string(parsed.positional[1]));
}

// The commands named on the command line; playing is the command when none is named.
struct CommandWord {
    // Pairs the word typed on the command line with its command.
    std::string_view word;
    Command command;
};
// Playing has no entry, so "echocube play" is reported as an unknown command. command_words gives
// these words out as well.
constexpr CommandWord CommandWords[] = {{"record", Command::record}, {"export-assets", Command::export_assets}};

// Writes `text` to standard output: exit code 0, or 3 with a message if it could
// not be written (a full disk). A reader that closed the pipe early (`--help | head
// -1`) has had what it wanted: still 0, and nothing said.
int print(const std::string& text) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not a sudden end
    // fwrite may only fill the stream's buffer, so a full disk can go unnoticed until the flush
    // below; success needs both.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
    // Taken at once, because later library calls may change errno.
    const int error = errno;
    if (error == EPIPE) return 0;
    std::fprintf(stderr, "echocube: cannot write standard output: %s\n", os::describe(os::error_of(error)).c_str());
    return machine::exit_status(machine::ExitCode::host_failed);
}

// 64768 as "64,768".
std::string grouped(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three. For 64768 that is at i = 2, where 5 - 2 = 3 remain, giving "64,768". The test for
        // i > 0 keeps 768 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// The help's width: every line fits a terminal of 80 columns.
constexpr std::size_t HelpColumns = 80;

// "  LEFT   RIGHT": a line of the help's two columns, the right one starting `width`
// characters in (or on the next line, if the left one is longer), its words wrapped
// within HelpColumns with the lines after the first indented as far.
std::string help_line(std::string_view left, std::string_view right, std::size_t width) {
    std::string text = "  " + std::string(left);
    std::size_t column = text.size();
    const std::size_t indent = width + 2;
    // At least one space must part the columns. With width 23 the right column starts 25
    // characters in: a left text of 22 characters ends at 24 and leaves one space, while one of 23
    // ends at 25 and sends the right column to the next line.
    if (column + 1 > indent) {
        text += "\n";
        column = 0;
    }
    bool line_empty = true;
    std::size_t at = 0;
    while (at < right.size()) {
        const std::size_t begin = right.find_first_not_of(" \n", at);
        if (begin == std::string_view::npos) break;
        // The last word has no separator after it; find_first_of then gives npos, which min turns
        // into the end of the text.
        const std::size_t end = std::min(right.find_first_of(" \n", begin), right.size());
        const std::string_view word = right.substr(begin, end - begin);
        // The extra 1 is the space before the word. A word wider than the column is not wrapped
        // again and again: on an empty line this test is skipped and the word is put down as it
        // is.
        if (!line_empty && column + 1 + word.size() > HelpColumns) {
            text += "\n";
            column = 0;
            line_empty = true;
        }
        if (line_empty) {
            // Fills up from wherever the line stands. After "--quiet" with width 23 the column is
            // 9, so 16 spaces are added; on a wrapped line the column is 0 and the full 25 are.
            text.append(indent - std::min(column, indent), ' ');
            column = std::max(column, indent);
        } else {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        line_empty = false;
        at = end;
    }
    return text + "\n";
}

}  // namespace

// Joins fixed text with parts made from the program's own tables: stream sizes, options, chapters
// and window keys. The synopsis, the formats and the exit codes are written by hand, so a new
// option also needs its place in the synopsis here.
std::string usage_text() {
    std::string text =
        "usage: echocube [--from TIME | --chapter NAME] [WINDOW/MACHINE OPTIONS]\n"
        "                                            play the show in a window\n"
        "       echocube record OUT [--format FORMAT] [--scale N] [--from TIME]\n"
        "                [--to TIME] [--refresh TIME] [--per-refresh] [--quiet]\n"
        "                [--esc-down TIME [--esc-up TIME]] [--no-wait]\n"
        "                [--ffmpeg-timeout S] [MACHINE OPTIONS]\n"
        "                                            run headless, write every refresh\n"
        "       echocube export-assets DIR [--no-wait]\n"
        "                                            write the built-in tables and images\n"
        "       echocube --help | --version\n"
        "Options may come anywhere; -- ends them (for a name that begins with -).\n"
        "TIME is a refresh number (2488), seconds (35.5s) or minutes and seconds\n"
        "(0:35.5): the refresh on show at that time, at 70.086 refreshes a second.\n"
        "\n"
        "Examples:\n"
        "  echocube                                 play the show in a window\n"
        "  echocube --fullscreen --from 0:35.5      fullscreen, from 35.5 s in\n"
        "  echocube --chapter lit-cube              from the lit cube on\n"
        "  echocube record show.mp4                 a video of the whole show\n"
        "  echocube record clip.gif --from 600 --to 900\n"
        "                                           an animated GIF of refreshes 600-900\n"
        "  echocube record shot.png --refresh 1:00  one picture, of the refresh at 1:00\n"
        "  echocube record - --format hash          the SHA-256 of every refresh's bytes\n"
        "\n"
        "Record formats (default from OUT's extension):\n";
    // The sizes come from the constants, so the 64,768 bytes and their 64,000 and 768 parts follow
    // any change of them.
    text += "  raw   " + grouped(record::RefreshBytes) + " bytes a refresh: " + grouped(machine::ScreenBytes) +
            " Screen bytes, then " + grouped(machine::DacBytes) + " DAC bytes (6-bit)\n";
    text +=
        "  png   a folder of one 1600x1200 PNG per refresh, refresh-NNNNN.png\n"
        "  gif   320x200, each frame's own 256 colours, timed on the show's clock\n"
        "  mp4, mkv   video through the ffmpeg program, 1600x1200 at 70.086 fps\n"
        "  hash  the digest of the raw stream and the refresh count (OUT - for stdout)\n"
        "Key script: Esc goes down when the retrace of --esc-down's refresh begins,\n"
        "after that refresh is taken (refreshes are numbered from 0), and up at\n"
        "--esc-up's, a later one.\n"
        "Progress: on a terminal one line, rewritten, with the share done, the speed\n"
        "and the time left; else a line at every tenth; none with --quiet.\n"
        "\n"
        "OUT: a file is written as a new file beside it (unnamed where the file system\n"
        "allows) and put in its place at the end, so it is complete or absent. A file\n"
        "it replaces keeps its permission bits, access control list and extended\n"
        "attributes, but gets the owner of whoever runs echocube, without set-user-ID\n"
        "or set-group-ID bits for a new owner and without file capabilities; its hard\n"
        "links (its other names) keep the old contents. A new file gets what its folder\n"
        "gives (the umask, or a default access control list). A device or FIFO is\n"
        "written where it stands; a symbolic link is followed. A png folder, like\n"
        "export-assets' DIR, is filled in place: every file under a hidden name until\n"
        "all are written, then renamed. One run at a time writes into a folder: another\n"
        "waits for it to end (--no-wait: fails at once).\n";
    // The options, section by section in the order the table first names them.
    std::vector<std::string_view> sections;
    for (const Option& option : Options) {
        // A section is listed once, at its first row. Rows of one section need not stand together
        // in the table, since the loop below goes through all the options again for each section.
        if (std::find(sections.begin(), sections.end(), option.section) == sections.end()) {
            sections.push_back(option.section);
        }
    }
    for (const std::string_view section : sections) {
        text.append("\n").append(section).append(":\n");
        for (const Option& option : Options) {
            if (option.section != section) continue;
            std::string left(option.name);
            if (!option.value_name.empty()) left.append(" ").append(option.value_name);
            text += help_line(left, option.help, 23);
        }
    }
    text +=
        "\n"
        "Chapters (--chapter NAME, PageUp and PageDown), each from its first refresh\n"
        "without Esc:\n";
    // Three to a line.
    const std::span<const show::StageSpan> all = player::chapters();
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string entry = player::chapter_option_name(all[i]);
        // Pads the name to 17 characters, or by one space if it is longer, so that the numbers
        // line up. Below, an entry is padded to 25, or by two spaces, before the next one begins.
        entry.resize(std::max<std::size_t>(entry.size() + 1, 17), ' ');
        entry += std::to_string(all[i].first_refresh);
        // The final chapter ends its line even when it is not the third, so the text after the
        // list starts on a line of its own.
        const bool last_in_line = i % 3 == 2 || i + 1 == all.size();
        if (!last_in_line) entry.resize(std::max<std::size_t>(entry.size() + 2, 25), ' ');
        text += (i % 3 == 0 ? "  " : "") + entry + (last_in_line ? "\n" : "");
    }
    text +=
        "\n"
        "Keys in the window (and on the page, but for F11, F12, Ctrl+Q and Ctrl+W,\n"
        "which stay the browser's): the keys below are the player's and never reach\n"
        "the show; Esc is the show's own key (it ends the last chapter and, held, the\n"
        "logo's wave), as is every key not below. S and F12 write the refresh on show\n"
        "as echocube-refresh-NNNNN.png (1600x1200); see --screenshot-dir for where.\n";
    for (const player::ControlKeys& keys : player::control_keys()) text += help_line(keys.keys, keys.what, 34);
    text +=
        "\n"
        "Exit codes: 0 done (also after Esc or closing the window), 1 a start-up check\n"
        "failed, 2 bad command line, 3 the host failed (also a lost display, out of\n"
        "memory). Stopped by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, ...), it\n"
        "removes what it wrote and then ends by that signal, so a shell loop stops\n"
        "too; the shell shows 128+N: SIGINT 130, SIGTERM 143, SIGHUP 129. A write past\n"
        "the file size limit ends it as SIGXFSZ (153) does, in every format.\n";
    return text;
}

// The option table as plain data for callers, who cannot see Option. Names and texts are copied
// from the rows; the choices are added below by comparing option names, so a renamed option must
// be renamed there too or it loses its choices without an error.
std::vector<OptionHelp> option_help() {
    std::vector<OptionHelp> options;
    for (const Option& option : Options) {
        OptionHelp help;
        help.name = option.name;
        help.value_name = option.value_name;
        help.section = option.section;
        help.help = option.help;
        help.commands = command_list(option.commands);
        help.play = (option.commands & ForPlay) != 0;
        help.record = (option.commands & ForRecord) != 0;
        help.export_assets = (option.commands & ForExportAssets) != 0;
        // The values each option takes, as its check above takes them.
        if (option.name == "--format") {
            for (const FormatName& format : FormatNames) help.choices.emplace_back(format.name);
        } else if (option.name == "--chapter") {
            for (const show::StageSpan& chapter : player::chapters())
                help.choices.push_back(player::chapter_option_name(chapter));
        } else if (option.name == "--cpu") {
            help.choices = {"8086", "286", "386"};
        } else if (option.name == "--xms") {
            // These are suggestions, not the full set: parse_xms_version also takes versions such
            // as 2.5.
            help.choices = {"none", "2.00", "3.00"};
        } else if (option.name == "--screenshot-dir") {
            // Marks the value as the name of a folder, which no list of choices could cover.
            help.folder = true;
        }
        options.push_back(std::move(help));
    }
    return options;
}

// Gives the words in the order of the table. Playing is missing because it is what happens when no
// word is given.
std::vector<std::string_view> command_words() {
    std::vector<std::string_view> words;
    for (const CommandWord& word : CommandWords) words.push_back(word.word);
    return words;
}

// Reads the arguments in one pass, then finds the command, refuses options that do not belong to
// it and runs its check. The first problem met is thrown as a usage error; nothing has been run or
// written by then.
Invocation parse_command_line(std::span<const std::string_view> args) {
    Parsed parsed;
    // Remembers the options used, both to refuse a repeat and to test them against the command
    // once it is known, in the order they were given.
    std::vector<const Option*> given_options;

    // The options, wherever they stand, and the words that are not options; after
    // "--", every word is one that is not.
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The size test lets a lone "-" through as an operand, the name for standard output, and
        // keeps arg[0] from being read in an empty argument.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Returns at once, so arguments after this one are not looked at, while an error in an
        // earlier one has already been thrown.
        if (arg == "--help" || arg == "-h") {
            parsed.invocation.command = Command::help;
            return parsed.invocation;
        }
        if (arg == "--version") {
            parsed.invocation.command = Command::version;
            return parsed.invocation;
        }
        // "--name VALUE" or "--name=VALUE".
        std::string_view name = arg;
        std::optional<std::string_view> attached;
        // Only the first equals sign splits, so "--screenshot-dir=a=b" has the value "a=b". Words
        // with a single dash are not split and are looked up whole.
        if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            // "--from=" attaches an empty value, which counts as given: the next argument is not
            // taken in its place.
            attached = arg.substr(equals + 1);
        }
        const Option* option = option_named(name);
        if (!option) {
            std::string message = "unknown option " + os::quoted(arg);
            // A word such as "-dash.raw" may be meant as a name.
            if (!arg.starts_with("--"))
                message += "; a name that begins with '-' goes after -- or as ./" + os::escaped(arg);
            throw os::usage_error(message);
        }
        // Tested before apply runs, so a second value never replaces the first. Comparing pointers
        // is enough, as a name leads to one row of the table.
        if (std::find(given_options.begin(), given_options.end(), option) != given_options.end()) {
            throw os::usage_error(std::string(option->name) + " is given twice; give each option once");
        }
        std::string_view value;
        if (option->value_name.empty()) {
            if (attached) throw os::usage_error(std::string(option->name) + " takes no value");
        } else if (attached) {
            value = *attached;
        } else {
            if (i + 1 >= args.size()) {
                throw os::usage_error(std::string(option->name) + " needs a value, " + std::string(option->value_name));
            }
            // The next argument is taken whatever it looks like: in "--cpu --v86" the value is
            // "--v86", which --cpu then refuses. The step of `i` keeps it from being read again as
            // an option.
            value = args[++i];
        }
        option->apply(value, parsed);
        given_options.push_back(option);
    }

    // The command, and the options that do not belong to it.
    Command command = Command::play;
    if (!parsed.positional.empty()) {
        // Only the first positional can be the command. It may follow options, as in "--quiet
        // record out.gif", and is recognised after "--" as well.
        const auto word = std::find_if(std::begin(CommandWords), std::end(CommandWords),
                                       [&](const CommandWord& c) { return c.word == parsed.positional[0]; });
        if (word == std::end(CommandWords)) {
            throw os::usage_error("unknown command " + os::quoted(parsed.positional[0]));
        }
        command = word->command;
    }
    parsed.invocation.command = command;
    // Must come before the command's check, which can then take for granted that what it finds in
    // `parsed` belongs to it. "--to 5" without a command ends here with "--to is an option of
    // record, not of play".
    for (const Option* option : given_options) {
        if (!(option->commands & command_bit(command))) {
            throw os::usage_error(std::string(option->name) + " is an option of " + command_list(option->commands) +
                                  ", not of " + std::string(command_name(command)));
        }
    }

    switch (command) {
        case Command::record: check_record(parsed); break;
        case Command::export_assets: check_export_assets(parsed); break;
        default: check_play(parsed); break;
    }
    return parsed.invocation;
}

namespace {

// Reports a failure on standard error: its message, as a terminal may show it, and
// for a wrong command line where to read more (as the GNU tools do).
void report(const os::Failure& failure) {
    try {
        std::fprintf(stderr, "echocube: %s\n", os::printable(failure.what()).c_str());
    } catch (...) {
        // No memory even for the message's escaped copy: the message as it is.
        std::fprintf(stderr, "echocube: %s\n", failure.what());
    }
    // Only a wrong command line gets this hint; for other failures the help would be of no use.
    if (failure.exit_code() == machine::ExitCode::usage) {
        std::fputs("Try 'echocube --help' for more information.\n", stderr);
    }
}

// The one line for a failure that is not the program's own kind: the system's words
// for it, and for memory what to do.
int report_host_failure(const char* what) {
    // Takes a plain C string and builds no std::string from it, so it can also be used after
    // std::bad_alloc.
    std::fprintf(stderr, "echocube: %s\n", what);
    return machine::exit_status(machine::ExitCode::host_failed);
}

// The exit status for a failure: a write past the file size limit ends the run as
// SIGXFSZ asks, whichever thread or program met it (the signal reaches only the
// thread that wrote); a failure that a stop signal brought about or met on its way
// ends as the signal asks; any other as the failure says.
int failure_status(const os::Failure& failure) {
    // Asked first, so a stop signal decides the status even if a failure was caught on the way. A
    // result of 0 stands for no signal; any other is returned as the status itself.
    if (const int stopped = os::pending_stop_signal()) return stopped;
    // Both conditions are required: the failure's cause must be the size limit and the signal must
    // have been caught. The status follows the shell's rule, 128 plus the signal's number, the 153
    // named in the help.
    if (failure.cause() == std::errc::file_too_large && os::stop_signal_caught(SIGXFSZ)) return 128 + SIGXFSZ;
    return machine::exit_status(failure.exit_code());
}

// Starts the chosen command. Playing, recording and printing give their own status, while
// export_assets returns nothing, so coming back from it counts as success.
int run_command(const Invocation& invocation) {
    switch (invocation.command) {
        case Command::help: return print(usage_text());
        case Command::version: return print(version_text());
        case Command::play: return run_play(invocation);
        case Command::record: return run_record(invocation);
        case Command::export_assets: export_assets(invocation.out, invocation.record_options.other_run); return 0;
    }
    // Reached only by a Command value that has no case above; it is answered as a usage error.
    return machine::exit_status(machine::ExitCode::usage);
}

}  // namespace

int run_command_line(int argc, char** argv) {
    // First of all, so that a stop signal that comes at any moment from here on ends
    // the run through its clean-up.
    os::install_stop_signals();
    // Every failure of a command ends here, once the command's own objects have
    // removed what they were writing: its message, and its exit code. Whatever else
    // is thrown (no memory left, a thread that cannot start) is the host's failure
    // too, never an abort that would skip the clean-up.
    try {
        // Leaves out argv[0], the program's name. The views point into argv, which lasts as long
        // as the process, and with no arguments the list is empty and the show is played.
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        return run_command(parse_command_line(args));
    } catch (const os::Failure& failure) {
        report(failure);
        return failure_status(failure);
    } catch (const os::ShowStopped& stop) {
        // A stop is not a failure: nothing is printed, and the status it carries is passed on. The
        // cubes of a stopped run are left to the objects unwound on the way here.
        return stop.exit_status();
    } catch (const machine::ProcessorFault& fault) {
        std::fprintf(stderr, "echocube: the program stopped: %s\n", os::printable(fault.what()).c_str());
        return machine::exit_status(machine::ExitCode::host_failed);
    } catch (const std::bad_alloc&) {
        // This handler and the one for std::system_error must stand before std::exception, the
        // base of both; after it they would never be reached and their advice would be lost.
        return report_host_failure("out of memory: close other programs, or raise the memory limit (ulimit -v)");
    } catch (const std::system_error& error) {
        // These two codes are what starting a std::thread can fail with when the process limit or
        // memory runs out, and the system's own words would not say what to do about it.
        if (error.code() == std::errc::resource_unavailable_try_again || error.code() == std::errc::not_enough_memory) {
            return report_host_failure(
                "cannot start a thread: out of memory or over the limit of processes (ulimit -v, ulimit -u)");
        }
        return report_host_failure(error.what());
    } catch (const std::exception& error) {
        return report_host_failure(error.what());
    } catch (...) {
        return report_host_failure("the program failed in an unforeseen way");
    }
}

}  // namespace echocube::app
