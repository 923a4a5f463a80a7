#include "player/player.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "machine/pc.hpp"
#include "os/stop.hpp"
#include "platform/platform.hpp"
#include "player/fiber.hpp"
#include "player/run_show.hpp"
#include "show/schedule.hpp"
#include "show/show_state.hpp"

namespace echocube::player {

namespace {

// A BIOS keyboard buffer holds 16 keys; more than that waiting is someone leaning
// on the keyboard, and the oldest are what the program would have seen.
constexpr std::size_t MaxPendingKeys = 16;

constexpr std::uint8_t KeyReleased = machine::ScanReleased;

// The show's own stack: a few frames of the stages and the machine. The sanitizer's
// frames are larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t ShowStackBytes = 4 << 20;
#else
constexpr std::size_t ShowStackBytes = 512 << 10;
#endif

}  // namespace

// The platform layer holds scalars and its reference to the PC, which stays where
// it is: its bytes are its state.
static_assert(std::is_trivially_copyable_v<platform::Platform>);

// A snapshot: the show whole at the moment refresh `refresh` was about to be taken,
// its keys before that refresh delivered.
struct Player::Snapshot {
    std::uint32_t refresh = 0;
    Fiber::Kept stack;
    machine::PcState pc;
    alignas(platform::Platform) std::array<std::uint8_t, sizeof(platform::Platform)> platform{};
    std::unique_ptr<show::ShowState> state;
};

Player::Player(const machine::Profile& profile, Presenter& presenter, KeyLog keys, std::uint32_t start, Options options)
    : profile_(profile),
      presenter_(presenter),
      options_(options),
      log_(std::move(keys)),
      replaying_(start > 0),
      target_(options.land_past_end ? std::min(start, show::ShowRefreshes - 1) : start),
      presenter_mode_(machine::TextMode) {
    presenter_.attach(this);
}

Player::~Player() { presenter_.attach(nullptr); }

void Player::start_machine() {
    // Snapshots are of this machine, where it lies.
    snapshots_.clear();
    machine_.reset();
    machine_ = std::make_unique<ShowMachine>(profile_, *this);
    next_ = 0;
    on_show_.reset();
    next_key_ = 0;
    last_take_busy_ = false;
}

int Player::run() {
    if (options_.snapshot_every > 0 && Fiber::can_keep()) {
        fiber_ = std::make_unique<Fiber>(ShowStackBytes);
        fiber_->start(&Player::fiber_main, this);
        for (;;) {
            switch (std::exchange(fiber_call_, FiberCall::none)) {
                case FiberCall::keep: keep_snapshot(); break;
                case FiberCall::put_back: put_back(*to_put_back_); break;
                case FiberCall::done:
                case FiberCall::none:
                    fiber_.reset();
                    snapshots_.clear();
                    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
                    return exit_code_;
            }
            fiber_->resume();
        }
    }
    return run_shows();
}

void Player::fiber_main(void* argument) {
    auto& player = *static_cast<Player*>(argument);
    try {
        player.exit_code_ = player.run_shows();
    } catch (...) {
        player.error_ = std::current_exception();
    }
    player.fiber_call_ = FiberCall::done;
    player.fiber_->finish();
}

int Player::run_shows() {
    for (bool first = true;; first = false) {
        if (!first) replaying_ = true;  // every run after the first replays to its target
        // From the nearest snapshot (which goes on there and never comes back here),
        // or from the show's start.
        if (first || !put_back_snapshot()) start_machine();
        int exit_code = 0;
        try {
            // Stopped from outside (window closed, signal): the show's own shutdown,
            // which the presenter sees.
            exit_code = run_show(*machine_, [this] {
                replaying_ = false;
                stopping_ = true;
            });
        } catch (const SeekRestart&) {
            continue;
        }
        // The show ended before the refresh asked for: the end is now known, and the
        // seek lands on the last refresh.
        if (replaying_ && next_ > 0 && options_.land_past_end) {
            end_ = next_ - 1;
            target_ = *end_;
            continue;
        }
        return exit_code;
    }
}

void Player::video_mode_changed(machine::Pc& pc, std::uint8_t mode) {
    if (replaying_) return;
    // The show's end: known now, and the presenter may keep its last refresh on show
    // (paused there) and seek back from it; a seek forward stays there.
    if (mode == machine::TextMode && on_show_ && !stopping_) {
        end_ = *on_show_;
        for (;;) {
            presenter_.hold_end(pc);
            if (!request_) break;
            if (*request_ < *on_show_) start_seek();  // throws SeekRestart
            request_.reset();
        }
    }
    presenter_mode_ = mode;
    presenter_.video_mode_changed(pc, mode);
}

bool Player::retrace_began(machine::Pc& pc) {
    // On the virtual clock no retrace begins while the show is busy; a seek asked
    // for is made at the wait that follows.
    if (replaying_ || request_) {
        os::check_stop();
        return false;
    }
    last_take_busy_ = presenter_.retrace_began(pc);
    return last_take_busy_;
}

void Player::await_retrace(machine::Pc& pc) {
    // Before anything else: a snapshot put back goes on from here, and everything
    // below reads the player as it is then.
    keep_snapshot_if_due();
    for (;;) {
        if (request_) start_seek();
        if (replaying_) {
            replay_take(pc);
            return;
        }
        const std::uint32_t before = next_;
        presenter_.await_retrace(pc);
        last_take_busy_ = false;
        // Taken (and numbered by taken()), or given back for a seek.
        if (next_ != before || !request_) return;
    }
}

void Player::console_write(std::string_view text) { presenter_.console_write(text); }

void Player::start_seek() {
    std::uint32_t target = *request_;
    request_.reset();
    if (options_.land_past_end) {
        target = std::min(target, show::ShowRefreshes - 1);
        if (end_) target = std::min(target, *end_);
    }
    // The refresh on show, and no key logged since it was taken: already there.
    if (on_show_ == target && log_.count_before(target) == log_.events().size()) return;
    ++seeks_;
    seeking_ = true;
    if (target >= next_) {
        target_ = target;
        // Forward past a snapshot (one kept before a seek back): from there.
        const Snapshot* nearest = snapshot_for(target);
        if (nearest != nullptr && nearest->refresh > next_) throw SeekRestart{};
        // Forward: the show runs on from here, on the virtual clock.
        replaying_ = true;
        return;
    }
    // Back: what happened from the target on is a future that did not happen.
    if (log_.discard_from(target)) keys_changed_at(target);
    target_ = target;
    throw SeekRestart{};
}

void Player::replay_take(machine::Pc& pc) {
    os::check_stop();
    if (next_ == target_) {
        land(pc);
        return;
    }
    const std::uint32_t refresh = next_++;
    ++replayed_;
    deliver_logged_keys(pc, refresh);
}

void Player::land(machine::Pc& pc) {
    replaying_ = false;
    const std::uint32_t refresh = next_++;
    on_show_ = refresh;
    if (presenter_mode_ != pc.video_mode()) {
        presenter_mode_ = pc.video_mode();
        presenter_.video_mode_changed(pc, presenter_mode_);
    }
    // A key that the port holds down but that is no longer held (its release was
    // in the discarded future) is released now, as the keyboard would have sent it.
    if (seeking_) {
        seeking_ = false;
        const std::uint8_t port = pc.keyboard_data();
        if ((port & KeyReleased) == 0 && !held_[port]) pending_keys_.push_front(port | KeyReleased);
    }
    presenter_.landed(pc, refresh);
    deliver_logged_keys(pc, refresh);
    deliver_queued_key(pc);
}

void Player::taken(machine::Pc& pc, bool repeat) {
    if (!repeat) {
        const std::uint32_t refresh = next_++;
        on_show_ = refresh;
        deliver_logged_keys(pc, refresh);
    }
    deliver_queued_key(pc);
}

void Player::deliver_logged_keys(machine::Pc& pc, std::uint32_t refresh) {
    next_key_ = log_.deliver(pc, refresh, next_key_);
}

void Player::deliver_queued_key(machine::Pc& pc) {
    if (pending_keys_.empty() || !on_show_) return;
    const std::uint8_t scan_code = pending_keys_.front();
    pending_keys_.pop_front();
    log_.add(*on_show_, scan_code);
    next_key_ = log_.count_before(*on_show_ + 1);
    keys_changed_at(*on_show_);
    pc.key_event(scan_code);
}

void Player::queue_key(std::uint8_t scan_code) {
    held_[scan_code & ~KeyReleased] = (scan_code & KeyReleased) == 0;
    if (pending_keys_.size() < MaxPendingKeys) pending_keys_.push_back(scan_code);
}

void Player::keys_changed_at(std::uint32_t refresh) {
    if (end_ && refresh <= *end_) end_.reset();
    // A snapshot after the refresh holds the keys as they were.
    std::erase_if(snapshots_, [refresh](const std::unique_ptr<Snapshot>& s) { return s->refresh > refresh; });
}

const Player::Snapshot* Player::snapshot_for(std::uint32_t target) const {
    const Snapshot* best = nullptr;
    for (const auto& snapshot : snapshots_) {
        if (snapshot->refresh <= target) best = snapshot.get();
    }
    return best;
}

std::size_t Player::snapshot_bytes() const {
    std::size_t bytes = 0;
    for (const auto& snapshot : snapshots_) {
        bytes += sizeof(Snapshot) + snapshot->pc.size_bytes() + sizeof(show::ShowState);
        bytes += snapshot->stack.stack.size();
    }
    return bytes;
}

void Player::keep_snapshot_if_due() {
    if (!fiber_ || next_ % options_.snapshot_every != 0 || last_take_busy_) return;
    const auto at = std::find_if(snapshots_.begin(), snapshots_.end(),
                                 [this](const std::unique_ptr<Snapshot>& s) { return s->refresh >= next_; });
    if (at != snapshots_.end() && (*at)->refresh == next_) return;
    fiber_call_ = FiberCall::keep;
    fiber_->suspend();
}

bool Player::put_back_snapshot() {
    const Snapshot* snapshot = snapshot_for(target_);
    if (snapshot == nullptr) return false;
    to_put_back_ = snapshot;
    fiber_call_ = FiberCall::put_back;
    fiber_->suspend();
    // Never here: the fiber goes on where the snapshot was kept.
    return true;
}

void Player::keep_snapshot() {
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->refresh = next_;
    fiber_->keep(snapshot->stack);
    machine_->pc.save(snapshot->pc);
    std::memcpy(snapshot->platform.data(), &machine_->platform, sizeof(platform::Platform));
    snapshot->state = std::make_unique<show::ShowState>(*machine_->state);
    const auto at = std::find_if(snapshots_.begin(), snapshots_.end(),
                                 [&](const std::unique_ptr<Snapshot>& s) { return s->refresh > snapshot->refresh; });
    snapshots_.insert(at, std::move(snapshot));
}

void Player::put_back(const Snapshot& snapshot) {
    fiber_->put_back(snapshot.stack);
    machine_->pc.restore(snapshot.pc);
    std::memcpy(static_cast<void*>(&machine_->platform), snapshot.platform.data(), sizeof(platform::Platform));
    *machine_->state = *snapshot.state;
    next_ = snapshot.refresh;
    next_key_ = log_.count_before(snapshot.refresh);
    on_show_.reset();
    replaying_ = true;
    last_take_busy_ = false;
}

}  // namespace echocube::player
