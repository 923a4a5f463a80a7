#include "host/headless_host.hpp"

#include "machine/pc.hpp"
#include "os/console.hpp"
#include "os/stop.hpp"
#include "record/recorder.hpp"

namespace echocube::host {

HeadlessHost::HeadlessHost(record::Recorder* recorder, player::KeyScript keys, RefreshRange range)
    : recorder_(recorder), keys_(keys), range_(range) {}

void HeadlessHost::video_mode_changed(machine::Pc&, std::uint8_t mode) { mode_ = mode; }

bool HeadlessHost::retrace_began(machine::Pc&) {
    // In virtual time no retrace begins while the program is busy.
    os::check_stop();
    return false;
}

void HeadlessHost::await_retrace(machine::Pc& pc) {
    os::check_stop();
    take(pc, false);
}

// The player has numbered the refresh it landed on and delivers its keys itself.
void HeadlessHost::landed(machine::Pc& pc, std::uint32_t refresh) {
    refreshes_ = refresh;
    next_key_ = keys_.count_before(refresh);
    take(pc, true);
}

void HeadlessHost::take(machine::Pc& pc, bool landing) {
    const std::uint32_t refresh = refreshes_++;
    if (recorder_ && refresh >= range_.first) recorder_->refresh(pc.refresh());
    next_key_ = keys_.deliver(pc, refresh, next_key_);
    if (!landing) taken(pc, false);
    if (observer_) observer_(refresh, pc);
    if (range_.last == refresh) throw os::ShowStopped{0};
}

void HeadlessHost::console_write(std::string_view text) {
    if (console_ != nullptr) console_(text);
    else os::write_console(text);
}

}  // namespace echocube::host
