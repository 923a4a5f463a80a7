/*
 * Keeps key events in a vector sorted by refresh, so binary searches find where a refresh's events
 * begin, while the caller holds the delivery position.
 */
#include "player/key_log.hpp"

#include <algorithm>

#include "machine/bus.hpp"
#include "machine/pc.hpp"

namespace echocube::player {

KeyLog::KeyLog(const KeyScript& script) {
    // Down goes in first, so when both name one refresh the press still precedes the release.
    if (script.esc_down) add(*script.esc_down, machine::ScanEscPressed);
    if (script.esc_up) add(*script.esc_up, machine::ScanEscReleased);
}

void KeyLog::add(std::uint32_t refresh, std::uint8_t scan_code) {
    // After every event of the same refresh or an earlier one.
    const auto at = std::upper_bound(events_.begin(), events_.end(), refresh,
                                     [](std::uint32_t r, const KeyEvent& event) { return r < event.refresh; });
    events_.insert(at, KeyEvent{refresh, scan_code});
}

bool KeyLog::discard_from(std::uint32_t refresh) {
    // With events at refreshes 3, 5 and 5, discarding from 5 keeps one and returns true.
    const std::size_t keep = count_before(refresh);
    const bool any = keep < events_.size();
    events_.resize(keep);
    return any;
}

std::size_t KeyLog::count_before(std::uint32_t refresh) const {
    const auto at = std::lower_bound(events_.begin(), events_.end(), refresh,
                                     [](const KeyEvent& event, std::uint32_t r) { return event.refresh < r; });
    return static_cast<std::size_t>(at - events_.begin());
}

std::size_t KeyLog::deliver(machine::Pc& pc, std::uint32_t refresh, std::size_t next) const {
    // An undelivered event of an earlier refresh at `next` stops this at once, so no refresh with
    // events may be skipped.
    for (; next < events_.size() && events_[next].refresh == refresh; ++next) pc.key_event(events_[next].scan_code);
    return next;
}

}  // namespace echocube::player
