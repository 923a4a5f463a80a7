/*
 * Measures how well real-time retraces are kept: each take yields its lateness, late and lost
 * counts and an interval, and a list of intervals reduces to mean, 99th percentile and maximum.
 */
#include "player/retrace_clock.hpp"

#include <algorithm>

namespace echocube::player {

IntervalSummary summarise_intervals(std::vector<std::int64_t> intervals_ns) {
    IntervalSummary summary;
    if (intervals_ns.empty()) return summary;
    std::sort(intervals_ns.begin(), intervals_ns.end());
    std::int64_t sum = 0;
    for (const std::int64_t interval : intervals_ns) sum += interval;
    summary.mean_ns = sum / static_cast<std::int64_t>(intervals_ns.size());
    // Rounds 99% of the count up: 200 intervals give rank 198, at index 197.
    const std::size_t rank = (intervals_ns.size() * 99 + 99) / 100;
    summary.p99_ns = intervals_ns[std::clamp<std::size_t>(rank, 1, intervals_ns.size()) - 1];
    summary.max_ns = intervals_ns.back();
    return summary;
}

std::int64_t RetracePacing::take(std::int64_t now_ns) {
    // Read before advance_past, which moves the deadline and the index on.
    const std::int64_t late_ns = now_ns - schedule_.next_deadline_ns();
    const std::int64_t before = schedule_.next_index();
    schedule_.advance_past(now_ns);
    if (!counting_) return late_ns;
    if (late_ns > LateNs) ++late_;
    // A step of one loses none; from 5 to 8, retraces 6 and 7 are lost.
    lost_ += static_cast<std::uint64_t>(schedule_.next_index() - before - 1);
    if (last_take_ns_ != 0) intervals_ns_.push_back(now_ns - last_take_ns_);
    last_take_ns_ = now_ns;
    return late_ns;
}

}  // namespace echocube::player
