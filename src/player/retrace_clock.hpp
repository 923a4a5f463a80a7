// The real-time retrace clock of the window and the page.
//
// A refresh lasts machine::RefreshPeriod, 14,368,000,000 / 1007 ns exactly (about
// 14.27 ms, 70.086 Hz). Retrace n begins at start + deadline(n), where
// deadline(n) is computed from n alone in integer nanoseconds: no error builds up,
// and a show of N refreshes lasts N / 70.086 s of monotonic time however long it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ratio>
#include <vector>

#include "machine/vga.hpp"

namespace echocube::player {

// One refresh is RefreshNumeratorNs / RefreshDenominator ns, exactly.
using RefreshPeriodNs = std::ratio_multiply<machine::RefreshPeriod, std::giga>;
inline constexpr std::int64_t RefreshNumeratorNs = RefreshPeriodNs::num;
inline constexpr std::int64_t RefreshDenominator = RefreshPeriodNs::den;

// Nanoseconds from the clock's start to the beginning of retrace n (rounded down).
constexpr std::int64_t retrace_deadline_ns(std::int64_t n) {
    // Split n so that the product never overflows: 1007 refreshes are exactly 14.368 s.
    const std::int64_t whole = n / RefreshDenominator;
    const std::int64_t rest = n % RefreshDenominator;
    return whole * RefreshNumeratorNs + rest * RefreshNumeratorNs / RefreshDenominator;
}

// The number of the first retrace that begins strictly after `elapsed_ns` (>= 0)
// nanoseconds from the clock's start.
constexpr std::int64_t retrace_index_after(std::int64_t elapsed_ns) {
    const std::int64_t whole = elapsed_ns / RefreshNumeratorNs;
    const std::int64_t rest_ns = elapsed_ns % RefreshNumeratorNs;
    std::int64_t n = whole * RefreshDenominator + rest_ns * RefreshDenominator / RefreshNumeratorNs;
    // The estimate is the last retrace at or before elapsed_ns, give or take the
    // rounding of deadlines; settle it exactly against retrace_deadline_ns.
    while (n > 0 && retrace_deadline_ns(n) > elapsed_ns) --n;
    while (retrace_deadline_ns(n) <= elapsed_ns) ++n;
    return n;
}

// Mean, 99th percentile (nearest rank) and maximum of a run of intervals between
// refreshes; all zero for none.
struct IntervalSummary {
    std::int64_t mean_ns = 0;
    std::int64_t p99_ns = 0;
    std::int64_t max_ns = 0;
};
IntervalSummary summarise_intervals(std::vector<std::int64_t> intervals_ns);

// When each retrace begins, counted from a start time. Retrace 0 is the start
// itself; the first one to wait for is retrace 1.
// The clock may run slower or faster than the VGA's (a player's slow motion and
// fast play): at `num`/`den` times its speed each refresh lasts den/num times as long.
class RetraceSchedule {
public:
    void start(std::int64_t start_ns, std::int64_t num = 1, std::int64_t den = 1) {
        start_ns_ = start_ns;
        next_ = 1;
        num_ = num;
        den_ = den;
    }

    std::int64_t start_ns() const { return start_ns_; }
    // The number of the next retrace to begin, and when it begins.
    std::int64_t next_index() const { return next_; }
    std::int64_t next_deadline_ns() const { return start_ns_ + retrace_deadline_ns(next_) * den_ / num_; }

    bool due(std::int64_t now_ns) const { return now_ns >= next_deadline_ns(); }

    // The next retrace has begun and its refresh was taken at `now_ns`: the next one
    // to wait for is the first that begins after now. Retraces that passed while the
    // program was busy are lost, as on the hardware, never made up.
    void advance_past(std::int64_t now_ns) {
        std::int64_t after_now = now_ns < start_ns_ ? 1 : retrace_index_after((now_ns - start_ns_) * num_ / den_);
        // The speed's rounding may put it one early.
        while (start_ns_ + retrace_deadline_ns(after_now) * den_ / num_ <= now_ns) ++after_now;
        next_ = after_now > next_ + 1 ? after_now : next_ + 1;
    }

private:
    std::int64_t start_ns_ = 0;
    std::int64_t next_ = 1;
    std::int64_t num_ = 1;
    std::int64_t den_ = 1;
};

// The retrace schedule as a host keeps it in real time, and how well it was kept:
// refreshes taken late, retraces lost, and the intervals between takes.
class RetracePacing {
public:
    // Taken more than this after its retrace began: late.
    static constexpr std::int64_t LateNs = 1'000'000;

    // Starts the schedule at `start_ns`, at `num`/`den` of the VGA's speed; no
    // interval spans the restart (a pause, a seek, a new speed). Only at the VGA's
    // own speed are the refreshes counted (late, lost, intervals).
    void start(std::int64_t start_ns, std::int64_t num = 1, std::int64_t den = 1) {
        schedule_.start(start_ns, num, den);
        counting_ = num == den;
        last_take_ns_ = 0;
    }
    // Forgets what was counted so far.
    void clear_counts() {
        intervals_ns_.clear();
        late_ = lost_ = 0;
    }
    void reserve(std::size_t refreshes) { intervals_ns_.reserve(refreshes); }

    const RetraceSchedule& schedule() const { return schedule_; }
    // The next retrace was taken at `now_ns` (it is due): counts it and moves the
    // schedule past it. Returns how long after the retrace began it was taken.
    std::int64_t take(std::int64_t now_ns);
    // The next retrace was taken at its own deadline: a presenter that runs in turns
    // (the page) takes every retrace due by its turn so, and loses none.
    void take_on_time() { take(schedule_.next_deadline_ns()); }

    std::uint64_t late() const { return late_; }
    std::uint64_t lost() const { return lost_; }
    const std::vector<std::int64_t>& intervals_ns() const { return intervals_ns_; }

private:
    RetraceSchedule schedule_;
    std::vector<std::int64_t> intervals_ns_;
    std::int64_t last_take_ns_ = 0;  // 0: the next interval starts afresh
    bool counting_ = true;
    std::uint64_t late_ = 0;
    std::uint64_t lost_ = 0;
};

}  // namespace echocube::player
