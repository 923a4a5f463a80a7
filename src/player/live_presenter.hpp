// The presenter that plays the show live, in real time, for a viewer: what the window
// and the page share, so that each keeps only what is its own (the window its events,
// drawing and screenshots; the page its canvas and the calls from its script).
//
// It holds the two kept refreshes (the one on show and the latest taken), what
// differs between them, pause, the speed, the seek and step requests (made by the
// player), the retrace clock at the chosen speed with its late and lost counts, and
// the on-screen display's lines and when they show.
//
// Time: retraces begin at deadlines of the retrace clock (player/retrace_clock.hpp),
// restarted at the chosen speed whenever the show goes on after a stop (the mode set,
// a resume, a landing, a new speed). It runs in one of two paces:
//   - on the wall clock (the window): a retrace begins at its deadline whether or not
//     the show is busy, and a refresh is taken as soon as it is due; a show that falls
//     behind loses the retraces it spanned, as on the hardware. Each refresh is shown
//     as it is taken (above the VGA's speed, as the display's own clock allows).
//   - in turns (the page): the host runs a turn at each of its frames; every retrace
//     due by then is taken at its own deadline, so that none is lost between turns
//     and the show never sees the turns, and the latest one is shown at the turn's end.
// Pause: a paused show waits in its next retrace wait (or, at its end, in hold_end),
// where the viewer's seeks are made too.
// The display: the refresh on show, its time, its chapter, the speed and whether the
// show is paused (display_lines); it shows while paused and for DisplayNs after a
// seek, a step or a change of speed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/refresh.hpp"
#include "picture/refresh_changes.hpp"
#include "player/controls.hpp"
#include "player/presenter.hpp"
#include "player/retrace_clock.hpp"

namespace echocube::player {

// What the on-screen display says, whether it shows now, and what shows with it.
struct DisplayState {
    std::array<std::string, 2> lines;  // empty before the first refresh is shown
    bool shown = false;
    // Its timeline: the refresh on show of the show's length (its chapters: the
    // starts of player/chapters.hpp).
    std::uint32_t refresh = 0;
    std::uint32_t total = 0;
    // What the host said a moment ago ("saved echocube-refresh-02500.png"), shown with
    // the display for a while; empty: nothing.
    std::string said;
    // The help (help_lines) shows over the picture.
    bool help = false;
    friend bool operator==(const DisplayState&, const DisplayState&) = default;
};

// What a live presenter did, for --stats.
struct PlayStats {
    std::uint64_t shown = 0;  // refreshes shown
    std::uint64_t late = 0;   // taken more than RetracePacing::LateNs after their retrace began
    std::uint64_t lost = 0;   // retraces that began and were never taken
    IntervalSummary intervals;
    std::int64_t paused_ns = 0;
    // The first refresh shown, and when, on the presenter's clock.
    std::optional<std::uint32_t> first_refresh;
    std::int64_t first_shown_at_ns = 0;
    std::uint64_t seeks = 0;  // seeks asked for (steps not counted)
    std::uint64_t steps = 0;  // steps of one refresh
};

class LivePresenter : public Presenter {
public:
    enum class Pace { wall_clock, turns };
    // How long the display shows after a seek, a step or a change of speed.
    static constexpr std::int64_t DisplayNs = 2'000'000'000;

    explicit LivePresenter(Pace pace);

    bool paused() const { return paused_; }
    // The retrace clock's speed, an index into Speeds.
    std::size_t speed() const { return speed_; }
    // The number of the refresh on show (in the raw stream's numbering), if any.
    std::optional<std::uint32_t> refresh_on_show() const { return shown_refresh_; }
    // Refreshes shown since the show began showing: what the display showed.
    std::uint64_t refresh_count() const { return shown_count_; }
    // Refreshes taken, numbered as the raw stream of a recording numbers them (one a
    // retrace wait of the program): a wait for the next retrace that began late shows
    // its refresh twice, as on the hardware, but it is one refresh of the stream.
    std::uint64_t stream_refresh_count() const { return stream_refreshes_; }
    const DisplayState& display() const { return display_; }
    PlayStats play_stats(std::int64_t now_ns) const;

    // machine::Host and Presenter, for the player.
    bool retrace_began(machine::Pc& pc) override;
    void await_retrace(machine::Pc& pc) override;
    void landed(machine::Pc& pc, std::uint32_t refresh) override;
    void hold_end(machine::Pc& pc) override;

    // The player's controls, as the viewer gives them at `now_ns`: pause, the speed,
    // and the seeks and steps, which are asked of the player (one given before the one
    // before it is made goes on from where that one goes); the help, on and off; the
    // display kept on, or let go; and quitting, fullscreen and a picture, which are the
    // host's to make (below).
    void control(Control control, std::int64_t now_ns);
    // A key (or a mouse action) of the viewer's, in `host` (player/controls.hpp): a
    // control of the key table, made here (its repeats too for the seeks and steps;
    // its release is the player's as well); while the help shows, any key but a
    // modifier alone closes it and does nothing else (a picture is still taken under
    // it). False for a key that is the show's: the host hands it to the keyboard port.
    bool take_key(const KeyPress& key, bool down, bool repeat, KeyHost host, std::int64_t now_ns);
    // Says `text` with the display for a while (what a picture written became).
    void say(std::string text, std::int64_t now_ns);
    // A seek to refresh `refresh` (the page's timeline, a chapter's button).
    void seek_to(std::uint32_t refresh);
    void set_paused(bool paused, std::int64_t now_ns);

protected:
    // The host's part.
    // Takes what the viewer did since the last look (keys, controls, a closed window).
    // Throws os::ShowStopped to end the show.
    virtual void poll() = 0;
    // The time now on the presenter's clock, in ns.
    virtual std::int64_t now_ns() const = 0;
    // Waits for the viewer or the clock: until `until_ns` (the next retrace's
    // deadline), or, without one (paused), for a little while.
    virtual void wait(std::optional<std::int64_t> until_ns) = 0;
    // Shows the refresh now on show, of which `changes` says what differs from the
    // one shown before it.
    virtual void draw(const machine::Refresh& refresh, const picture::RefreshChanges& changes) = 0;
    // What the on-screen display says, or whether it shows, has changed.
    virtual void display_changed(const DisplayState& display) = 0;
    // The clock starts again at `now_ns` at the chosen speed; a host may move the
    // start (the page: to its next frame).
    virtual void restart_clock(std::int64_t now_ns);
    // A seek has landed and its refresh is on show.
    virtual void after_landing() {}
    // The controls that are the host's: quitting (the window closes, the page goes
    // to its end screen: both may throw os::ShowStopped), fullscreen, and a picture of
    // the refresh on show.
    virtual void quit() = 0;
    virtual void toggle_fullscreen() = 0;
    virtual void save_picture() = 0;

    // The show's picture begins (the mode set): nothing counted yet, and the Screen
    // as it stands on show until the first refresh is taken.
    void begin_showing(machine::Pc& pc, std::int64_t now_ns);
    // The show's picture ends (back to text mode).
    void end_showing(std::int64_t now_ns);
    // Shows the latest refresh taken, which takes the place of the one on show.
    void present_latest(std::int64_t now_ns);
    bool latest_unshown() const { return latest_unshown_; }
    // The refresh on show, as kept (valid until the next present).
    const machine::KeptRefresh& kept_on_show() const { return kept_[on_show_]; }
    void update_display(std::int64_t now_ns);
    RetracePacing& clock() { return clock_; }
    const RetracePacing& clock() const { return clock_; }

private:
    void take_refresh(machine::Pc& pc, std::int64_t now_ns, bool found_busy);
    // Keeps the machine's refresh as the latest and finds what differs from the one
    // on show.
    void keep_latest(machine::Pc& pc);
    void show_display_for_a_while(std::int64_t now_ns);

    Pace pace_;
    RetracePacing clock_;
    bool paused_ = false;
    std::int64_t paused_at_ns_ = 0;
    std::int64_t paused_total_ns_ = 0;
    std::size_t speed_ = NormalSpeed;

    // The refresh on show and the latest one taken, in turns: the host draws from the
    // one on show (the show draws the next into the Screen meanwhile), and what
    // differs between them is found once, here. The latest may be replaced before it
    // is shown (above the VGA's speed, and between the page's turns).
    std::array<machine::KeptRefresh, 2> kept_;
    std::size_t on_show_ = 0;
    bool anything_on_show_ = false;
    picture::RefreshChanges changes_;
    bool latest_unshown_ = false;
    // The last refresh was taken because its retrace began while the program was busy.
    bool last_found_busy_ = false;
    std::uint64_t stream_refreshes_ = 0;
    std::uint64_t shown_count_ = 0;
    std::optional<std::uint32_t> shown_refresh_;
    std::int64_t last_present_ns_ = 0;

    DisplayState display_;
    // Until when the display shows while playing; whether it stays on (O); until when
    // what was said shows; whether the help shows.
    std::int64_t display_until_ns_ = 0;
    bool display_on_ = false;
    std::string said_;
    std::int64_t said_until_ns_ = 0;
    bool help_ = false;
    // The keys whose presses the player took: their releases are its too.
    std::vector<std::string_view> taken_keys_;

    std::uint64_t seeks_ = 0;
    std::uint64_t steps_ = 0;
    std::optional<std::uint32_t> first_refresh_;
    std::int64_t first_shown_at_ns_ = 0;
};

}  // namespace echocube::player
