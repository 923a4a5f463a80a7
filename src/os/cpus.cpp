/*
 * Works out a processor count from the affinity mask and the control group quotas, and keeps the
 * smaller. For the quotas, quota_cpus() reads the process's cgroup and mountinfo texts once and
 * passes both to quota_in() for v2 and again for v1. That pairs the process's group with the mount
 * of its hierarchy, turns the two into a chain of folders, and takes the tightest limit found
 * along it. A file that is missing or does not parse counts as no limit, not as an error. The
 * functions share no state; the string views they pass around point into texts that quota_cpus()
 * keeps alive.
 */
#include "os/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace echocube::os {

namespace fs = std::filesystem;

namespace {

// The whole of a small file, or nothing if it cannot be read.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    // Streamed to the end instead of sized first, since files under /proc report a size of 0. An
    // empty file gives an empty string, not nullopt.
    text << file.rdbuf();
    return text.str();
}

// `path`, an absolute path of the system, under `root`.
fs::path under(const fs::path& root, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // The leading slashes had to go: joining an absolute path with / would discard `root` and read
    // the real system's file.
    return root / fs::path(path);
}

// Keeps empty parts, so "/a" gives "" and "a", and an empty text gives one empty part. The parts
// are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Takes a number only if it fills the text once trailing spaces and line breaks are gone: "-1\n"
// is -1, while "max", "12x", an empty text and a value too large for long long give nothing.
std::optional<long long> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// mountinfo writes a space, a tab, a line break and a backslash in a path as octal
// escapes (\040).
std::string unescaped(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // Three octal digits make one byte: \040 is 0 * 64 + 4 * 8 + 0 = 32, a space.
                plain += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

// A control group file system as mountinfo lists it.
struct GroupMount {
    std::string root;         // the group at the mount point
    std::string mount_point;  // where it is mounted
};

// The mount of cgroup v2 (`want_v1` false) or of v1's cpu controller.
std::optional<GroupMount> find_mount(std::string_view mountinfo, bool want_v1) {
    for (const std::string_view line : split(mountinfo, '\n')) {
        // A varying number of optional fields stands before the " - ", so the file system type and
        // options are counted from the dash, not from the start of the line.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) continue;
        const std::vector<std::string_view> fields = split(line.substr(0, dash), ' ');
        const std::vector<std::string_view> tail = split(line.substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3) continue;
        if (want_v1) {
            if (tail[0] != "cgroup") continue;
            const std::vector<std::string_view> options = split(tail[2], ',');
            // Compared as a whole option, so "cpuset" or "cpuacct" does not pass for "cpu".
            if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
        } else if (tail[0] != "cgroup2") {
            continue;
        }
        // Unescaped only after the split, or a space inside a path would have cut it into two
        // fields.
        return GroupMount{unescaped(fields[3]), unescaped(fields[4])};
    }
    return std::nullopt;
}

// The process's group in the hierarchy of v2 (`want_v1` false: the line "0::PATH") or
// of v1's cpu controller.
std::optional<std::string> find_group(std::string_view cgroup, bool want_v1) {
    for (const std::string_view line : split(cgroup, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        // Everything after the second colon, so a path that contains colons itself stays whole.
        const std::string_view path = line.substr(second + 1);
        if (want_v1) {
            const std::vector<std::string_view> names = split(controllers, ',');
            if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
        } else if (line.substr(0, first) != "0" || !controllers.empty()) {
            continue;
        }
        return std::string(path);
    }
    return std::nullopt;
}

// The smallest quota of the process's group and the groups above it, in one hierarchy.
std::optional<unsigned> quota_in(const fs::path& root, std::string_view cgroup, std::string_view mountinfo, bool v1) {
    const std::optional<GroupMount> mount = find_mount(mountinfo, v1);
    const std::optional<std::string> group = find_group(cgroup, v1);
    if (!mount || !group) return std::nullopt;
    // The group's path as seen from the mount's own root.
    std::string_view inside = *group;
    if (mount->root != "/") {
        if (!inside.starts_with(mount->root)) return std::nullopt;
        inside.remove_prefix(mount->root.size());
    }
    // The mount point's folder, then each group down to the process's own.
    std::vector<fs::path> folders{under(root, mount->mount_point)};
    for (const std::string_view name : split(inside, '/')) {
        // Each folder extends the one before: "/a/b" adds MOUNT/a, then MOUNT/a/b. The empty name
        // before the leading slash is skipped.
        if (!name.empty()) folders.push_back(folders.back() / fs::path(name));
    }
    std::optional<unsigned> smallest;
    for (const fs::path& folder : folders) {
        std::optional<unsigned> limit;
        if (v1) {
            const auto quota = read_text(folder / "cpu.cfs_quota_us");
            const auto period = read_text(folder / "cpu.cfs_period_us");
            const auto q = quota ? number(*quota) : std::nullopt;
            const auto p = period ? number(*period) : std::nullopt;
            if (q && p) limit = cpus_of_quota(*q, *p);
        } else if (const auto max = read_text(folder / "cpu.max")) {
            limit = cpus_of_cpu_max(*max);
        }
        // A level without a limit leaves the result alone; with 4 on a parent and 2 on its child,
        // the result is 2.
        if (limit) smallest = smallest ? std::min(*smallest, *limit) : *limit;
    }
    return smallest;
}

}  // namespace

std::optional<unsigned> cpus_of_quota(long long quota_us, long long period_us) {
    if (quota_us <= 0 || period_us <= 0) return std::nullopt;
    // Rounds up: 150000 of 100000 gives 249999 / 100000 = 2. The clamp below keeps the result
    // within what unsigned holds.
    const long long cpus = (quota_us + period_us - 1) / period_us;
    return static_cast<unsigned>(std::clamp<long long>(cpus, 1, 1 << 20));
}

std::optional<unsigned> cpus_of_cpu_max(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const std::vector<std::string_view> words = split(text, ' ');
    // "max 100000" has two words but no limit, so the first word decides.
    if (words.size() != 2 || words[0] == "max") return std::nullopt;
    const auto quota = number(words[0]), period = number(words[1]);
    if (!quota || !period) return std::nullopt;
    return cpus_of_quota(*quota, *period);
}

std::optional<unsigned> quota_cpus(const fs::path& root) {
    const auto cgroup = read_text(under(root, "/proc/self/cgroup"));
    const auto mountinfo = read_text(under(root, "/proc/self/mountinfo"));
    if (!cgroup || !mountinfo) return std::nullopt;
    const auto v2 = quota_in(root, *cgroup, *mountinfo, false);
    const auto v1 = quota_in(root, *cgroup, *mountinfo, true);
    // Both hierarchies can be mounted side by side, and then each one's quota binds.
    if (v2 && v1) return std::min(*v2, *v1);
    return v2 ? v2 : v1;
}

unsigned affinity_cpus() {
    // The mask grows until it holds every processor the system numbers.
    for (int size = 1024; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr) return 1;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        // Pid 0 means the calling thread.
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<unsigned>(count) : 1;
        }
        CPU_FREE(set);
        // EINVAL says the mask is smaller than the kernel's own, so the next round doubles it;
        // another error settles for one processor.
        if (errno != EINVAL) return 1;
    }
    return 1;
}

unsigned usable_cpus() {
    const unsigned affinity = affinity_cpus();
    const std::optional<unsigned> quota = quota_cpus();
    // With 8 processors in the mask, a quota of 2 gives 2 and a quota of 16 gives 8.
    return quota ? std::max(1u, std::min(affinity, *quota)) : affinity;
}

}  // namespace echocube::os
