// This computer's clocks: the monotonic clock the real-time hosts keep their
// deadlines on (os::sleep_until sleeps to one), and the processor time a process or
// thread has used.
#pragma once

#include <cstdint>

namespace echocube::os {

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds.
std::int64_t monotonic_now_ns();
// The monotonic clock when the program started (as its static objects were made,
// before main).
std::int64_t program_start_ns();

// The processor time the whole process has used (user and system, every thread).
std::int64_t process_cpu_ns();
// The processor time the calling thread has used.
std::int64_t thread_cpu_ns();

}  // namespace echocube::os
