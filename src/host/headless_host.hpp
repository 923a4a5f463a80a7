// The headless host: the virtual clock (a retrace begins exactly when the program
// would wait, so every wait is one refresh and nothing sleeps), a key script, and a
// recorder that receives every refresh of a range. Refreshes are numbered from 0.
// It runs the show by itself, or as the presenter of a player (player/player.hpp),
// which then holds the key script and lands it on the range's first refresh.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "machine/bus.hpp"
#include "machine/host.hpp"
#include "player/key_log.hpp"
#include "player/presenter.hpp"

namespace echocube::record {
class Recorder;
}

namespace echocube::host {

// The refreshes the recorder receives: `first` to `last`, both included (to the end
// of the show without `last`). After `last` the show is ended as if the window had
// been closed, since nothing after it is wanted.
struct RefreshRange {
    std::uint32_t first = 0;
    std::optional<std::uint32_t> last;
};

class HeadlessHost final : public player::Presenter {
public:
    explicit HeadlessHost(record::Recorder* recorder = nullptr, player::KeyScript keys = {}, RefreshRange range = {});

    // Called after each refresh is taken and its key events delivered, with the
    // refresh's number: lets tests look at the show's state refresh by refresh.
    using RefreshObserver = std::function<void(std::uint32_t refresh, machine::Pc& pc)>;
    void set_refresh_observer(RefreshObserver observer) { observer_ = std::move(observer); }

    // Where the program's text goes (by default the console: os/console.hpp).
    using ConsoleWriter = void (*)(std::string_view text);
    void set_console_writer(ConsoleWriter writer) { console_ = writer; }

    std::uint32_t refresh_count() const { return refreshes_; }
    std::uint8_t video_mode() const { return mode_; }

    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void console_write(std::string_view text) override;
    void landed(machine::Pc& pc, std::uint32_t refresh) override;

private:
    void take(machine::Pc& pc, bool landing);

    record::Recorder* recorder_;
    // The key script as a log, and its next event (without a player).
    player::KeyLog keys_;
    std::size_t next_key_ = 0;
    RefreshRange range_;
    RefreshObserver observer_;
    ConsoleWriter console_ = nullptr;
    std::uint32_t refreshes_ = 0;
    std::uint8_t mode_ = machine::TextMode;
};

}  // namespace echocube::host
