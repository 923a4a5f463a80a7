// The player and the host that shows the show for it (a window, the page, a
// recorder), as each sees the other: two small interfaces, so that neither reaches
// into the other's state.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/host.hpp"

namespace echocube::player {

// The player as the presenter sees it: what it may ask of it and what it tells it.
class Playback {
public:
    // Asks for refresh `target`: made at the show's next retrace wait, where the
    // presenter's wait returns without taking a refresh. A new request replaces one
    // not yet made.
    virtual void request_seek(std::uint32_t target) = 0;
    // The refresh asked for and not yet made, if any.
    virtual std::optional<std::uint32_t> requested_seek() const = 0;
    bool seek_requested() const { return requested_seek().has_value(); }
    // The refresh the presenter shows now (numbered as the raw stream numbers them),
    // if it has taken one since the last landing.
    virtual std::optional<std::uint32_t> refresh_on_show() const = 0;
    // The show's last refresh with the keys logged, once a run has found it.
    virtual std::optional<std::uint32_t> known_end() const = 0;

    // The presenter took a refresh: `repeat` if it is the refresh before it shown again
    // (a late wait for the next retrace). The player numbers it and hands the keyboard
    // port the keys of that refresh.
    virtual void taken(machine::Pc& pc, bool repeat) = 0;
    // A key event the presenter received, for the keyboard port: one reaches it after
    // each refresh taken, in the order they came.
    virtual void queue_key(std::uint8_t scan_code) = 0;

protected:
    ~Playback() = default;
};

// The host that shows the show once the player has landed: a machine::Host that the
// player calls for the refreshes it does not replay, and that may also run without a
// player (on its own PC: its key events then reach nobody). Under a player it tells
// the player of every refresh it takes, queues its key events with it and asks it for
// seeks; its await_retrace returns without taking a refresh as soon as a seek is asked
// for.
class Presenter : public machine::Host {
public:
    // A seek has landed on refresh `refresh`, which the machine shows now: take it at
    // once, and start the real-time clock again from this moment.
    virtual void landed(machine::Pc& pc, std::uint32_t refresh) = 0;

    // The show has ended after the refresh on show (it is returning to text mode):
    // hold it there for as long as the presenter is paused, or until it asks the
    // player for a seek, which then starts the show again. Returning without a seek
    // lets the show end. By default it does.
    virtual void hold_end(machine::Pc&) {}

    // The player this presenter shows the show for, from its start to its end (none:
    // the presenter runs on its own).
    void attach(Playback* playback) { playback_ = playback; }

protected:
    Playback* playback() const { return playback_; }
    // The player's answers, or none without a player.
    bool seek_asked() const { return playback_ != nullptr && playback_->seek_requested(); }
    void taken(machine::Pc& pc, bool repeat) {
        if (playback_ != nullptr) playback_->taken(pc, repeat);
    }
    void queue_key(std::uint8_t scan_code) {
        if (playback_ != nullptr) playback_->queue_key(scan_code);
    }

private:
    Playback* playback_ = nullptr;
};

}  // namespace echocube::player
