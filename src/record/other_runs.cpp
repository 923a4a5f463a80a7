#include "record/other_runs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "os/clock.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"

namespace echocube::record {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TemporaryPrefix = ".echocube-";

// How often a waiting run tries the lock again: a lock released makes no event that
// could be waited for.
constexpr std::int64_t LockPollNs = 100'000'000;

// The process that holds the flock of the file open as `fd`, as /proc/locks lists
// it, if it can be told.
std::optional<pid_t> lock_holder(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return std::nullopt;
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%ju", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<std::uintmax_t>(file.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fe:01:1234 0 EOF"; a waiter's line has "->".
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, id;
        fields >> number >> kind >> advisory >> access >> pid >> id;
        if (kind != "FLOCK" || id != key) continue;
        pid_t holder = 0;
        const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), holder);
        if (error == std::errc{} && holder > 0) return holder;
    }
    return std::nullopt;
}

// "process 4242, echocube record out/show.raw": the other run, as far as it can be
// seen.
std::string describe_run(std::optional<pid_t> pid) {
    if (!pid) return "another run";
    std::ifstream file("/proc/" + std::to_string(*pid) + "/cmdline", std::ios::binary);
    std::string command_line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!command_line.empty() && command_line.back() == '\0') command_line.pop_back();
    for (char& c : command_line) {
        if (c == '\0') c = ' ';
    }
    std::string text = "another run (process " + std::to_string(*pid);
    if (!command_line.empty()) text += ": " + os::escaped(command_line);
    return text + ")";
}

// 88,211,456 bytes as "88.2 MB".
std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// The process id in a temporary's name ".echocube-PID-...", if it has one.
std::optional<pid_t> writer_of(std::string_view name) {
    if (!name.starts_with(TemporaryPrefix)) return std::nullopt;
    name.remove_prefix(TemporaryPrefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc{} || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

bool lock_for_run(int fd, const std::string& what, OtherRun other) {
    bool said = false;
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        // A file system without locks (ENOLCK, EINVAL): no run can hold one there.
        if (errno != EWOULDBLOCK) return false;
        const std::string holder = describe_run(lock_holder(fd));
        if (other == OtherRun::fail) {
            throw os::Failure("cannot write " + what + ": " + holder +
                              " is writing there; let it end first (without --no-wait, a run waits for it)");
        }
        if (!said) {
            std::fprintf(stderr, "echocube: %s is writing %s; waiting for it to end (--no-wait: fail at once)\n",
                         os::printable(holder).c_str(), os::printable(what).c_str());
            said = true;
        }
        os::sleep_until(os::monotonic_now_ns() + LockPollNs);
    }
}

std::string temporary_file_name(const std::string& random, std::string_view suffix) {
    std::string name(TemporaryPrefix);
    name += std::to_string(::getpid());
    name += '-';
    name += random;
    name += suffix;
    return name;
}

void remove_left_temporaries(int folder_fd, const fs::path& folder) {
    const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // its own position
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::vector<std::string> left;   // of runs that have ended: removed
    std::vector<std::string> older;  // of an older version's runs: named only
    std::uint64_t left_bytes = 0;
    std::uint64_t older_bytes = 0;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(TemporaryPrefix)) continue;
        struct stat file {};
        if (::fstatat(folder_fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)) continue;
        const std::optional<pid_t> writer = writer_of(name);
        if (!writer) {
            older.emplace_back(name);
            older_bytes += static_cast<std::uint64_t>(file.st_size);
            continue;
        }
        // Every run that writes here holds the lock this run holds, so no other run
        // is writing; a writer that still runs is one that could not take the lock
        // (a file system without locks): its files stay.
        if (*writer == self || process_exists(*writer)) continue;
        left.emplace_back(name);
        left_bytes += static_cast<std::uint64_t>(file.st_size);
    }
    ::closedir(entries);
    std::size_t removed = 0;
    for (const std::string& name : left) removed += ::unlinkat(folder_fd, name.c_str(), 0) == 0;
    if (removed > 0) {
        std::fprintf(stderr, "echocube: removed %zu temporary file%s (%s) left in %s by runs that were killed\n",
                     removed, removed == 1 ? "" : "s", size_text(left_bytes).c_str(),
                     os::printable(os::quoted(folder.string())).c_str());
    }
    if (!older.empty()) {
        std::string names = os::quoted(older.front());
        if (older.size() > 1) names += " and " + std::to_string(older.size() - 1) + " more";
        std::fprintf(stderr,
                     "echocube: %s holds %zu hidden file%s (%s), %s, of an older version's run; remove %s if no such "
                     "run is going on\n",
                     os::printable(os::quoted(folder.string())).c_str(), older.size(), older.size() == 1 ? "" : "s",
                     size_text(older_bytes).c_str(), os::printable(names).c_str(), older.size() == 1 ? "it" : "them");
    }
}

}  // namespace echocube::record
