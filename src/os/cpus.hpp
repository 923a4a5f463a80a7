// How many processors this process may use: the parallel outputs start one worker
// for each.
//
// Two limits apply, and the smaller counts:
//   - the affinity mask (sched_getaffinity): the processors the process may run on,
//     as taskset, numactl or a container's cpuset leave them;
//   - the control group's quota: cgroup v2's cpu.max ("QUOTA PERIOD", or "max"), or
//     v1's cpu.cfs_quota_us and cpu.cfs_period_us, of the process's own group and of
//     every group above it. A quota of 1.5 periods is 2 processors: a worker for
//     the half.
// The machine's own count (std::thread::hardware_concurrency) is neither: it counts
// processors the process may not use.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace echocube::os {

// The processors this process may use, at least 1.
unsigned usable_cpus();

// The processors in the calling thread's affinity mask, at least 1.
unsigned affinity_cpus();

// The processors the control groups' quotas allow the process, or nothing where no
// quota is set. `root` is where the system's files are read from ("/" for this
// system; a test gives a folder made to look like one): proc/self/cgroup,
// proc/self/mountinfo and the control group file systems mounted there.
std::optional<unsigned> quota_cpus(const std::filesystem::path& root = "/");

// The processors one quota allows: cpu.max's text ("200000 100000", "max 100000"),
// or v1's quota and period in microseconds (a quota of -1 is none). Nothing where
// the quota is unlimited or the text is not one.
std::optional<unsigned> cpus_of_cpu_max(std::string_view text);
std::optional<unsigned> cpus_of_quota(long long quota_us, long long period_us);

}  // namespace echocube::os
