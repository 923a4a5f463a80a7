/*
 * Stands in for the display and the keyboard during a recording: reads of the input status
 * register drive the recording instead of reporting the real retrace. The command line is parsed
 * first, because the output's folder comes from the name it stores; then a temporary file is
 * opened there, and each simulated refresh appends the Screen and the DAC to it. At the program's
 * end the file is closed, and it takes OUT's name only if the exit code is 0. Until then an
 * existing OUT is left untouched.
 */
#include "dos/recording_bus.hpp"

#include "dos/breaks.hpp"
#include "dos/dos.hpp"
#include "echocube_version.hpp"

namespace echocube::dos {

namespace {

constexpr std::uint16_t PortDacReadIndex = 0x3C7;
using machine::PortDacData;
using machine::PortInputStatus1;
using machine::PortKeyboardData;
using machine::ScanEscPressed;
using machine::ScanEscReleased;
constexpr std::uint8_t InRetrace = machine::StatusRetrace | 0x01;  // and bit 0: display disabled

constexpr std::string_view Usage =
    "usage: ECHOREC OUT [N [M]]\r\n"
    "Runs the show and appends every refresh to OUT: the 64,000 bytes of the Screen,\r\n"
    "then the DAC's 256 entries of red, green and blue. Esc goes down once refresh N is\r\n"
    "taken and up once refresh M is (refreshes count from 0).\r\n"
    "echocube " ECHOCUBE_VERSION "\r\n";

// "echocube: " (unless the message began before), the message, the usage; exit code 2.
[[noreturn]] void usage_error(std::string_view what, bool begun = false) {
    if (!begun) write_text("echocube: ");
    write_text(what);
    write_text("\r\n\r\n");
    write_text(Usage);
    exit(machine::ExitCode::usage);
}

// Skips leading blanks, cuts the word off the front of the caller's text and returns it, so
// repeated calls walk the command line. Once nothing is left it returns an empty view, which the
// caller takes as an argument not given.
std::string_view next_word(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::size_t length = 0;
    while (length < text.size() && text[length] != ' ' && text[length] != '\t') ++length;
    const std::string_view word = text.substr(0, length);
    text.remove_prefix(length);
    return word;
}

// The devices every DOS has, whatever the folder or extension they are named with
// ("C:\\NUL.RAW" is NUL too). Others a driver installs are found by asking DOS.
constexpr std::string_view DeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",  "COM3",
                                            "COM4", "LPT1", "LPT2", "LPT3", "LPT4", "CLOCK$"};

// Reduces the name to what DOS compares: the part after the last separator, cut at its first dot,
// in capitals. "d:\\x\\con.tar.gz" becomes "con.tar.gz", then "con", and matches CON.
bool names_standard_device(std::string_view name) {
    for (std::size_t i = name.size(); i > 0; --i) {
        if (name[i - 1] == '\\' || name[i - 1] == '/' || name[i - 1] == ':') {
            name.remove_prefix(i);
            break;
        }
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '.') {
            name.remove_suffix(name.size() - i);
            break;
        }
    }
    for (std::string_view device : DeviceNames) {
        if (device.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
            same &= c == device[i];
        }
        if (same) return true;
    }
    return false;
}

// The table is tried first, so a standard device is never opened here. Other names are opened just
// long enough to ask DOS what the handle stands for.
bool names_device(const char* name) {
    if (names_standard_device(name)) return true;
    std::uint16_t handle = 0;
    if (!open_file(name, handle)) return false;  // no such file yet: not a device
    const bool device = is_device(handle);
    close_file(handle);
    return device;
}

// Nine digits at most, so the largest value, 999,999,999, fits 32 bits; ten could overflow. On a
// bad character, value keeps the digits read so far ("12x" leaves 12), so it counts only when true
// is returned.
bool parse_refresh(std::string_view word, std::uint32_t& value) {
    if (word.empty() || word.size() > 9) return false;
    value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return true;
}

}  // namespace

void RecordingBus::parse_command_line(std::string_view tail) {
    const std::string_view out = next_word(tail);
    const std::string_view down = next_word(tail);
    const std::string_view up = next_word(tail);
    if (out.empty()) usage_error("no output file given");
    if (out == "/?" || out == "-h" || out == "--help") {
        write_text(Usage);
        exit(machine::ExitCode::done);
    }
    if (!next_word(tail).empty()) usage_error("too many arguments");
    // A name as long as the array is refused too: one element must remain for the terminating
    // zero. The loop below does not write that zero, so out_ has to hold zeros beforehand.
    if (out.size() >= out_.size()) usage_error("the output file's name is too long");
    for (std::size_t i = 0; i < out.size(); ++i) out_[i] = out[i];
    if (!down.empty()) {
        if (!parse_refresh(down, esc_down_)) usage_error("N must be a refresh number");
        esc_down_given_ = true;
    }
    if (!up.empty()) {
        if (!parse_refresh(up, esc_up_)) usage_error("M must be a refresh number");
        esc_up_given_ = true;
        // M can only be present when N is, as the words are taken in order. If both were equal,
        // take_refresh would set the release right over the press and the show would never see Esc
        // down.
        if (esc_up_ <= esc_down_) usage_error("M must come after N (M > N)");
    }
    if (names_device(out_.data())) {
        write_text("echocube: '");
        write_text(out);
        usage_error("' is a device; OUT must be a file", true);
    }
}

void RecordingBus::create_output() {
    // OUT's folder: up to its last \\ or /; after a bare drive ("C:NAME") or with no
    // folder at all, the current folder of that drive (".\\").
    const std::string_view out{out_.data()};
    // Becomes the number of characters up to and including the last separator, or 0 without one.
    std::size_t folder = out.size();
    while (folder > 0 && out[folder - 1] != '\\' && out[folder - 1] != '/' && out[folder - 1] != ':') --folder;
    std::size_t at = 0;
    for (std::size_t i = 0; i < folder; ++i) recording_[at++] = out[i];
    // "C:NAME" gives "C:.\\", "NAME" gives ".\\", and "A\\NAME" keeps "A\\". Staying in OUT's
    // folder keeps both names on one drive, which the final rename needs.
    if (folder == 0 || out[folder - 1] == ':') {
        recording_[at++] = '.';
        recording_[at++] = '\\';
    }
    recording_[at] = 0;

    // Holds the file handle on success and the DOS error code on failure.
    std::uint16_t result = 0;
    if (create_temporary_file(recording_.data(), result)) {
        handle_ = result;
        open_ = true;
        return;
    }
    write_text("echocube: cannot write '");
    write_text(out_.data());
    switch (result) {
        case DosPathNotFound: write_text("': the folder does not exist\r\n"); break;
        case DosTooManyOpenFiles: write_text("': too many open files\r\n"); break;
        case DosAccessDenied: write_text("': access denied (a read-only folder or a full root folder)\r\n"); break;
        default: write_text("': DOS refused to create a file in its folder\r\n"); break;
    }
    exit(machine::ExitCode::host_failed);
}

std::uint8_t RecordingBus::in(std::uint16_t port) {
    if (port == PortInputStatus1) {
        // The refresh is taken first: its own port reads and writes are the wait's.
        std::uint8_t status = InRetrace;
        // Reads alternate: one takes a refresh and reports no retrace, the next reports the
        // retrace. A wait that looks for the retrace's start thus sees it after one recorded
        // refresh, however fast the PC is.
        if (retrace_unreported_) {
            retrace_unreported_ = false;
        } else {
            take_refresh();
            retrace_unreported_ = true;
            status = 0x00;
        }
        status_read();
        return status;
    }
    // The show gets the scripted scan code, not the real keyboard's, so Esc falls on the same
    // refresh in every run.
    if (port == PortKeyboardData) {
        other_call();
        return keyboard_data_;
    }
    return DosBus::in(port);
}

void RecordingBus::take_refresh() {
    if (!write_file(handle_, machine::ScreenSegment, 0, machine::ScreenBytes)) {
        fail_output("the disk is full or the file cannot be written");
    }
    // Sets the DAC to read from entry 0; it then steps by itself through red, green and blue of
    // each entry, so the reads must follow without a gap.
    out(PortDacReadIndex, 0);
    for (std::uint8_t& value : dac_) value = DosBus::in(PortDacData);
    if (!write_file(handle_, own_segment(), static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(dac_.data())),
                    static_cast<std::uint16_t>(dac_.size()))) {
        fail_output("the disk is full or the file cannot be written");
    }
    // The number is that of the refresh just written, so with N = 0 Esc goes down after the first
    // one is in the file.
    const std::uint32_t refresh = refreshes_++;
    if (esc_down_given_ && esc_down_ == refresh) keyboard_data_ = ScanEscPressed;
    if (esc_up_given_ && esc_up_ == refresh) keyboard_data_ = ScanEscReleased;
}

void RecordingBus::fail_output(std::string_view reason) {
    // A critical error that failed the write says what it was.
    const std::string_view critical = critical_error_text();
    if (!critical.empty()) reason = critical;
    // The stop hook runs before any text is written, so that the message reaches the text screen.
    // The nonzero exit code below then makes end_program delete the partial recording.
    run_stop_hook();
    write_text("echocube: cannot write '");
    write_text(out_.data());
    write_text("': ");
    write_text(reason);
    write_text("\r\n");
    end_program(static_cast<std::uint8_t>(machine::ExitCode::host_failed));
}

// Needs the recording closed. OUT is deleted first because a DOS rename does not replace an
// existing file; that OUT does not exist is no error. If the delete fails, the old OUT stays and
// the recording is dropped.
bool RecordingBus::keep_recording() {
    std::uint16_t error = 0;
    if (!delete_file(out_.data(), error) && error != DosFileNotFound) {
        delete_file(recording_.data());
        write_text("echocube: cannot replace '");
        write_text(out_.data());
        write_text(error == DosAccessDenied ? "': access denied (read-only, or a folder)\r\n"
                                            : "': DOS refused to delete it\r\n");
        return false;
    }
    if (!rename_file(recording_.data(), out_.data(), error)) {
        // The old OUT is gone by now: the recording stays, under the name DOS gave it.
        write_text("echocube: cannot rename the recording to '");
        write_text(out_.data());
        write_text("'; it is kept as '");
        write_text(recording_.data());
        write_text("'\r\n");
        return false;
    }
    return true;
}

void RecordingBus::end_program(std::uint8_t exit_code) {
    if (open_) {
        close_file(handle_);
        // Cleared at once, so that a further call neither closes the handle again nor touches the
        // files.
        open_ = false;
        // Only a show that ran to its end (or was ended by Esc) leaves a recording.
        if (exit_code != 0) {
            delete_file(recording_.data());
        } else if (!keep_recording()) {
            exit_code = static_cast<std::uint8_t>(machine::ExitCode::host_failed);
        }
    }
    DosBus::end_program(exit_code);
}

}  // namespace echocube::dos
