// This computer's clocks: the monotonic clock the real-time hosts keep their
// deadlines on, the processor time a process or thread has used, and a sleep to an
// absolute deadline.
#pragma once

#include <cstdint>

namespace echocube::os {

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds.
std::int64_t monotonic_now_ns();

// The processor time the whole process has used (user and system, every thread).
std::int64_t process_cpu_ns();
// The processor time the calling thread has used.
std::int64_t thread_cpu_ns();

// Sleeps until the monotonic clock reads `deadline_ns` (absolute, so a late wake-up
// never shifts later deadlines). Returns false if a signal interrupted the sleep.
bool sleep_until_ns(std::int64_t deadline_ns);

}  // namespace echocube::os
