// The host that shows the show for the player (player/player.hpp): a window, the
// page, a recorder.
#pragma once

#include <cstdint>

#include "machine/host.hpp"

namespace echocube::player {

class Player;

// The host that shows the show once the player has landed: a machine::Host that
// the player calls for the refreshes it does not replay, and that may also run
// without a player (its key events then reach nobody). Under a player it tells the
// player of every refresh it takes (taken()), queues its key events with it, and
// asks it for seeks; its await_retrace returns without taking a refresh as soon
// as the player has a seek to make (Player::seek_requested).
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

protected:
    Player* player() const { return player_; }
    // The refresh just taken: `repeat` if it is the refresh before it shown again (a
    // late wait for the next retrace). The player numbers it and delivers a key.
    void taken(machine::Pc& pc, bool repeat);
    void queue_key(std::uint8_t scan_code);

private:
    friend class Player;
    Player* player_ = nullptr;
};

}  // namespace echocube::player
