// The player: plays the show for a host that shows it (a window, the page, a
// recorder) and takes it to any refresh, exactly.
//
// The show is deterministic: its only input is the keyboard port, so the refresh it
// shows at N is fixed by the machine's profile and the key events before N. The
// player keeps those events in a log, each with the refresh after which it reached
// the port, and reaches refresh N by running the show on the virtual clock (every
// wait one refresh, nothing shown, nothing slept) with the logged keys delivered at
// their refreshes, up to N; there the host takes over in real time. Going forward
// runs on from where the show is; going back starts again from the show's start, or
// from the nearest snapshot before N (below), and discards the logged keys from N
// on: a new future, as in an editor's undo. Past the end the player lands on the
// show's last refresh (with the keys logged, Esc may end the show early).
//
// The show is one thread of control that never returns between retraces, so the
// player is the simulated PC's host: the show calls it at every retrace wait. While
// it replays it answers those waits itself; when it has landed it hands each wait
// to the host that shows the show (the Presenter). A seek back unwinds the show to
// the player's run loop (as a closed window unwinds it), which starts it again.
//
// Snapshots: where the build can (player/fiber.hpp), the show runs on a stack of its
// own, and every so many refreshes the player keeps the show whole there: that
// stack, the PC (machine/pc.hpp: PcState), the platform layer and the show's
// state. A seek back then starts from the nearest snapshot at or before its target
// instead of from the start, and replays at most that many refreshes; so does a seek
// forward past a snapshot. A snapshot holds the keys logged before its refresh, and
// goes when they change.
//
// Refreshes are numbered as the raw stream numbers them: one for each retrace wait
// of the show, from 0. Keys: the presenter queues each key event it receives; one
// reaches the port after each refresh taken (a press and its release within one
// refresh are both seen), and is logged there.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "machine/host.hpp"
#include "machine/profile.hpp"
#include "player/key_log.hpp"
#include "player/presenter.hpp"

namespace echocube::player {

struct PlayerOptions {
    // Past the show's end a seek lands on its last refresh; otherwise the run simply
    // ends there (a recording of refreshes the show never reaches).
    bool land_past_end = true;
    // A snapshot every this many refreshes (0: none; also none where the build
    // cannot keep the show's stack).
    std::uint32_t snapshot_every = 256;
};

class Fiber;
struct ShowMachine;

class Player final : public machine::Host, public Playback {
public:
    using Options = PlayerOptions;

    // Plays the show on a PC of `profile` for `presenter`, with the key events of
    // `keys` (a script, or none), landing first at refresh `start`.
    Player(const machine::Profile& profile, Presenter& presenter, KeyLog keys = {}, std::uint32_t start = 0,
           Options options = {});
    ~Player() override;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Runs the show (and every replay the seeks need) to its end, and returns its exit
    // code as run_show does; a ShowStopped from the presenter runs the show's
    // shutdown. Throws what the presenter or the machine throws otherwise.
    int run();

    // Playback, for the presenter. A seek's target is clamped to the show's length.
    void request_seek(std::uint32_t target) override { request_ = target; }
    std::optional<std::uint32_t> requested_seek() const override { return request_; }
    std::optional<std::uint32_t> refresh_on_show() const override { return on_show_; }
    void taken(machine::Pc& pc, bool repeat) override;
    void queue_key(std::uint8_t scan_code) override;

    // Replaying towards a target, not yet landed.
    bool replaying() const { return replaying_; }
    const KeyLog& keys() const { return log_; }
    // How many seeks landed, and how many refreshes all of them replayed.
    std::uint64_t seeks() const { return seeks_; }
    std::uint64_t replayed_refreshes() const { return replayed_; }
    // How many refreshes the current (or last) run of the show took, replayed ones too.
    std::uint32_t refresh_count() const { return next_; }
    // The show's last refresh with the keys logged, once a run has found it.
    std::optional<std::uint32_t> known_end() const override { return end_; }
    // Whether this player keeps snapshots, how many it holds and their bytes.
    bool keeps_snapshots() const { return fiber_ != nullptr; }
    std::size_t snapshot_count() const { return snapshots_.size(); }
    std::size_t snapshot_bytes() const;

    // machine::Host, for the show's PC.
    void video_mode_changed(machine::Pc& pc, std::uint8_t mode) override;
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void console_write(std::string_view text) override;

private:
    struct Snapshot;
    struct SeekRestart {};
    // What the show's fiber asks of the thread's own stack.
    enum class FiberCall { none, keep, put_back, done };

    // Hands the port the logged key events of refresh `refresh` not yet delivered.
    void deliver_logged_keys(machine::Pc& pc, std::uint32_t refresh);
    // Hands the port the next key the presenter queued, and logs it at the refresh on show.
    void deliver_queued_key(machine::Pc& pc);
    // Acts on the request: forward, replays from here; back, throws SeekRestart.
    void start_seek();
    void replay_take(machine::Pc& pc);
    void land(machine::Pc& pc);
    // The key log changed at refresh `refresh`: what was known past it no longer holds.
    void keys_changed_at(std::uint32_t refresh);
    void start_machine();
    // The runs of the show, each to its end or to a seek back.
    int run_shows();
    static void fiber_main(void* player);
    // On the fiber: keeps a snapshot at the refresh about to be taken, if one is due;
    // puts the best one for target_ back (and goes on from there, never returning),
    // or returns false if there is none.
    void keep_snapshot_if_due();
    bool put_back_snapshot();
    // On the thread's own stack, for the suspended fiber.
    void keep_snapshot();
    void put_back(const Snapshot& snapshot);
    // The snapshot to start a replay to `target` from, if any.
    const Snapshot* snapshot_for(std::uint32_t target) const;

    machine::Profile profile_;
    Presenter& presenter_;
    Options options_;
    KeyLog log_;
    std::unique_ptr<ShowMachine> machine_;

    // The refresh the next retrace takes, and the one the presenter shows.
    std::uint32_t next_ = 0;
    std::optional<std::uint32_t> on_show_;
    // Replaying towards target_; the next logged key to deliver.
    bool replaying_ = true;
    std::uint32_t target_ = 0;
    std::size_t next_key_ = 0;
    std::optional<std::uint32_t> request_;
    // The replay is a seek's (not the first landing of the run).
    bool seeking_ = false;
    // Stopped from outside: the show's shutdown goes straight through.
    bool stopping_ = false;
    std::optional<std::uint32_t> end_;
    // The video mode the presenter was last told of.
    std::uint8_t presenter_mode_;
    // Key events waiting for a retrace; the physical state of each key.
    std::deque<std::uint8_t> pending_keys_;
    std::array<bool, 128> held_{};

    std::uint64_t seeks_ = 0;
    std::uint64_t replayed_ = 0;

    // The last refresh was taken while the show was busy: the next wait may show it
    // again, and is no place for a snapshot.
    bool last_take_busy_ = false;
    std::unique_ptr<Fiber> fiber_;
    std::vector<std::unique_ptr<Snapshot>> snapshots_;  // by refresh
    FiberCall fiber_call_ = FiberCall::none;
    const Snapshot* to_put_back_ = nullptr;
    int exit_code_ = 0;
    std::exception_ptr error_;
};

}  // namespace echocube::player
