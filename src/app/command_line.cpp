#include "app/command_line.hpp"

#include <charconv>
#include <cstdio>
#include <vector>

#ifndef ECHOCUBE_VERSION
#define ECHOCUBE_VERSION "dev"
#endif

namespace echocube::app {

namespace {

template <typename T>
bool parse_number(std::string_view text, T& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// "3.00" -> 0300h, "2" -> 0200h, "2.5" -> 0250h: the BCD version an XMS driver reports.
bool parse_xms_version(std::string_view text, std::uint16_t& bcd) {
    const std::size_t dot = text.find('.');
    const std::string_view major = text.substr(0, dot);
    std::string minor = dot == std::string_view::npos ? "00" : std::string(text.substr(dot + 1));
    if (minor.size() == 1) minor += '0';
    if (major.empty() || major.size() > 2 || minor.size() != 2) return false;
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
    bcd = static_cast<std::uint16_t>((hi << 8) | lo);
    return true;
}

std::optional<host::RecordFormat> format_named(std::string_view name) {
    if (name == "raw") return host::RecordFormat::raw;
    if (name == "png") return host::RecordFormat::png;
    if (name == "mp4") return host::RecordFormat::mp4;
    if (name == "mkv") return host::RecordFormat::mkv;
    if (name == "gif") return host::RecordFormat::gif;
    if (name == "hash") return host::RecordFormat::hash;
    return std::nullopt;
}

}  // namespace

std::string usage_text() {
    return "usage: echocube [MACHINE OPTIONS]                play the show in a window\n"
           "       echocube record OUT [--format FORMAT] [--esc-down N [--esc-up M]]\n"
           "                           [MACHINE OPTIONS]   run headless, write every refresh\n"
           "       echocube export-assets DIR              write the built-in tables and images\n"
           "       echocube --help | --version\n"
           "\n"
           "Record formats (default from OUT's extension):\n"
           "  raw   64,768 bytes a refresh: 64,000 Screen bytes, then 768 DAC bytes (6-bit)\n"
           "  png   a folder of one 1600x1200 PNG per refresh\n"
           "  mp4, mkv, gif   video through the ffmpeg program, 1600x1200 at 70.086 fps\n"
           "  hash  the digest of the raw stream and the refresh count (OUT - for stdout)\n"
           "Key script: Esc goes down when the retrace of refresh N begins (refreshes are\n"
           "numbered from 0), after that refresh is taken, and up at refresh M > N.\n"
           "\n"
           "Machine options:\n"
           "  --cpu 8086|286|386     processor generation (default 386)\n"
           "  --v86                  a virtual-8086 memory manager is running\n"
           "  --xms none|VERSION     XMS driver absent, or its version (default 3.00)\n"
           "  --xms-free KB          largest free extended memory block (default 15360)\n"
           "\n"
           "Exit codes: 0 done (also after Esc or closing the window), 1 a start-up check\n"
           "failed, 2 bad command line, 3 the host failed, 130/143 SIGINT/SIGTERM.\n";
}

std::optional<Invocation> parse_command_line(std::span<const std::string_view> args, std::string& error) {
    Invocation invocation;
    std::vector<std::string_view> positional;
    std::optional<host::RecordFormat> format;
    bool saw_machine_option = false;
    bool saw_record_option = false;
    bool saw_window_option = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        auto value = [&](std::string_view& out) {
            if (i + 1 >= args.size()) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string_view text;
        if (arg == "--help" || arg == "-h") {
            invocation.command = Command::help;
            return invocation;
        }
        if (arg == "--version") {
            invocation.command = Command::version;
            return invocation;
        }
        if (arg == "--cpu") {
            if (!value(text)) return std::nullopt;
            if (text == "8086") invocation.profile.cpu = machine::CpuGeneration::i8086;
            else if (text == "286") invocation.profile.cpu = machine::CpuGeneration::i286;
            else if (text == "386") invocation.profile.cpu = machine::CpuGeneration::i386;
            else {
                error = "--cpu takes 8086, 286 or 386, not '" + std::string(text) + "'";
                return std::nullopt;
            }
            saw_machine_option = true;
        } else if (arg == "--v86") {
            invocation.profile.v86 = true;
            saw_machine_option = true;
        } else if (arg == "--xms") {
            if (!value(text)) return std::nullopt;
            std::uint16_t bcd = 0;
            if (text == "none") invocation.profile.xms_version.reset();
            else if (parse_xms_version(text, bcd)) invocation.profile.xms_version = bcd;
            else {
                error = "--xms takes none or a version such as 2.00, not '" + std::string(text) + "'";
                return std::nullopt;
            }
            saw_machine_option = true;
        } else if (arg == "--xms-free") {
            if (!value(text)) return std::nullopt;
            std::uint32_t kb = 0;
            if (!parse_number(text, kb) || kb > machine::MaxXmsFreeKb) {
                error = "--xms-free takes a size in KB from 0 to 65535, not '" + std::string(text) + "'";
                return std::nullopt;
            }
            invocation.profile.xms_free_kb = kb;
            saw_machine_option = true;
        } else if (arg == "--format") {
            if (!value(text)) return std::nullopt;
            format = format_named(text);
            if (!format) {
                error = "--format takes raw, png, mp4, mkv, gif or hash, not '" + std::string(text) + "'";
                return std::nullopt;
            }
            saw_record_option = true;
        } else if (arg == "--esc-down" || arg == "--esc-up") {
            if (!value(text)) return std::nullopt;
            std::uint32_t refresh = 0;
            if (!parse_number(text, refresh)) {
                error = std::string(arg) + " takes a refresh number, not '" + std::string(text) + "'";
                return std::nullopt;
            }
            (arg == "--esc-down" ? invocation.keys.esc_down : invocation.keys.esc_up) = refresh;
            saw_record_option = true;
        } else if (arg == "--fullscreen") {
            invocation.window.fullscreen = true;
            saw_window_option = true;
        } else if (arg == "--integer") {
            invocation.window.integer = true;
            saw_window_option = true;
        } else if (arg == "--stats") {
            invocation.stats = true;
            saw_window_option = true;
        } else if (arg == "--scale") {
            if (!value(text)) return std::nullopt;
            int scale = 0;
            if (!parse_number(text, scale) || scale < 1 || scale > 16) {
                error = "--scale takes a whole factor from 1 to 16, not '" + std::string(text) + "'";
                return std::nullopt;
            }
            const host::WindowOptions sized = host::window_at_scale(scale);
            invocation.window.width = sized.width;
            invocation.window.height = sized.height;
            saw_window_option = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            error = "unknown option " + std::string(arg);
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }

    if (positional.empty()) {
        invocation.command = Command::play;
    } else if (positional[0] == "record") {
        invocation.command = Command::record;
    } else if (positional[0] == "export-assets") {
        invocation.command = Command::export_assets;
    } else {
        error = "unknown command '" + std::string(positional[0]) + "'";
        return std::nullopt;
    }

    if (invocation.command != Command::record && saw_record_option) {
        error = "--format, --esc-down and --esc-up belong to record";
        return std::nullopt;
    }
    if (invocation.command != Command::play && saw_window_option) {
        error = "--fullscreen, --scale, --integer and --stats belong to playing in a window";
        return std::nullopt;
    }
    if (invocation.command == Command::play) return invocation;

    if (positional.size() != 2) {
        error = invocation.command == Command::record ? "record takes one output, OUT"
                                                      : "export-assets takes one folder, DIR";
        return std::nullopt;
    }
    invocation.out = std::filesystem::path(std::string(positional[1]));
    if (invocation.command == Command::export_assets) {
        if (saw_machine_option) {
            error = "export-assets takes no machine options";
            return std::nullopt;
        }
        return invocation;
    }

    if (invocation.keys.esc_up && !invocation.keys.esc_down) {
        error = "--esc-up needs --esc-down";
        return std::nullopt;
    }
    if (invocation.keys.esc_up && *invocation.keys.esc_up <= *invocation.keys.esc_down) {
        error = "--esc-up must come after --esc-down (M > N)";
        return std::nullopt;
    }
    if (!format) {
        if (invocation.out == "-") {
            format = host::RecordFormat::hash;
        } else {
            std::string extension = invocation.out.extension().string();
            if (!extension.empty()) format = format_named(std::string_view(extension).substr(1));
        }
        if (!format) {
            error = "cannot tell the format from '" + invocation.out.string() + "'; give --format";
            return std::nullopt;
        }
    }
    invocation.format = *format;
    return invocation;
}

int run_command_line(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<Invocation> invocation = parse_command_line(args, error);
    if (!invocation) {
        std::fprintf(stderr, "echocube: %s\n\n%s", error.c_str(), usage_text().c_str());
        return 2;
    }
    switch (invocation->command) {
        case Command::help: std::fputs(usage_text().c_str(), stdout); return 0;
        case Command::version: std::printf("echocube %s\n", ECHOCUBE_VERSION); return 0;
        case Command::play: return play(*invocation);
        case Command::record: return record(*invocation);
        case Command::export_assets: return export_assets(invocation->out);
    }
    return 2;
}

}  // namespace echocube::app
