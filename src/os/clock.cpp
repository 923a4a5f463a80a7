/*
 * Folds each kernel clock reading into one signed 64-bit count of nanoseconds, so that callers can
 * subtract readings directly.
 */
#include "os/clock.hpp"

#include <sys/resource.h>

#include <ctime>

namespace echocube::os {

std::int64_t monotonic_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

const std::int64_t started_ns = monotonic_now_ns();

}  // namespace

std::int64_t program_start_ns() { return started_ns; }

std::int64_t process_cpu_ns() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The microsecond sum needs no carry: 1.7 s user plus 0.6 s system gives 1 s and 1,300,000 µs,
    // which is 2,300,000,000 ns.
    return (static_cast<std::int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1'000'000'000 +
           (static_cast<std::int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

std::int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace echocube::os
