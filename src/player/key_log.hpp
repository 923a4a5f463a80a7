// The key events of a run: what a key script asks for, and the log the player keeps
// of every event that reached the keyboard port, by refresh. The show's only input
// is that port, so the log and the machine's profile fix every refresh it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace echocube::machine {
class Pc;
}

namespace echocube::player {

// Esc goes down when the retrace of refresh `esc_down` begins and up at `esc_up`,
// each after that refresh is taken.
struct KeyScript {
    std::optional<std::uint32_t> esc_down;
    std::optional<std::uint32_t> esc_up;
};

// A key event: the set-1 byte that reached the keyboard port after refresh
// `refresh` was taken.
struct KeyEvent {
    std::uint32_t refresh;
    std::uint8_t scan_code;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The key events of a run in the order they reached the port (by refresh; events of
// one refresh in the order they came).
class KeyLog {
public:
    KeyLog() = default;
    // Esc down and up as the key script says.
    explicit KeyLog(const KeyScript& script);

    // An event at `refresh`, which is at or after every event logged.
    void add(std::uint32_t refresh, std::uint8_t scan_code);
    // Forgets every event at refresh `refresh` or later; returns whether there was one.
    bool discard_from(std::uint32_t refresh);

    std::span<const KeyEvent> events() const { return events_; }
    // The number of events before refresh `refresh`.
    std::size_t count_before(std::uint32_t refresh) const;

    // Hands the keyboard port the events of refresh `refresh` from the `next`th on (the
    // events before it delivered already), and returns the number of the next event
    // to deliver.
    std::size_t deliver(machine::Pc& pc, std::uint32_t refresh, std::size_t next) const;

private:
    std::vector<KeyEvent> events_;
};

}  // namespace echocube::player
