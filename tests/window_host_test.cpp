// The window host: its real-time retrace clock, the 4:3 picture geometry, the key
// codes, and (in a private Xvfb server) the window itself: opening and closing with
// the video mode, refreshes shown through the DAC, keys reaching port 60h, and a
// closed window ending the show.
#include "host/window/window_host.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/window/overlay.hpp"
#include "host/window/scan_codes.hpp"
#include "host/window/screenshot.hpp"
#include "host/window/window_icon.hpp"
#include "machine/bus.hpp"
#include "machine/pc.hpp"
#include "os/clock.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"
#include "picture/picture.hpp"
#include "player/chapters.hpp"
#include "player/player.hpp"
#include "program_run.hpp"
#include "record/png_writer.hpp"
#include "record/stream_digest.hpp"
#include "show/schedule.hpp"
#include "temp_folder.hpp"
#include "x_windows.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace echocube::host {
namespace {

using picture::fit_picture;
using picture::PictureRect;
using player::Control;
using player::IntervalSummary;
using player::Player;
using player::RefreshDenominator;
using player::RefreshNumeratorNs;
using player::retrace_deadline_ns;
using player::retrace_index_after;
using player::RetracePacing;
using player::RetraceSchedule;
using player::summarise_intervals;

// --- The clock -------------------------------------------------------------------

TEST(RetraceClock, DeadlinesComeFromTheRefreshNumberAlone) {
    struct Case {
        std::int64_t n;
        std::int64_t ns;
    };
    const Case cases[] = {
        {0, 0},
        {1, 14'268'123},  // 800 x 449 / 25,175,000 s, rounded down
        {2, 28'536'246},
        {70, 998'768'619},                      // 70 refreshes: just under a second
        {1007, 14'368'000'000},                 // 1007 refreshes are exactly 14.368 s
        {show::ShowRefreshes, 57'329'318'768},  // the whole show without Esc
        {1'007'000'001, 14'368'000'014'268'123},
        {2'147'483'647, 30'640'561'112'309'831},  // 355 days: no overflow
    };
    for (const Case& c : cases) EXPECT_EQ(retrace_deadline_ns(c.n), c.ns) << "n = " << c.n;

    // No drift: each deadline is within a nanosecond of n exact refreshes.
    for (std::int64_t n = 0; n < 600'000'000; n = n * 3 + 7) {
        const std::int64_t exact_times_1007 = n * RefreshNumeratorNs;
        const std::int64_t error = exact_times_1007 - retrace_deadline_ns(n) * RefreshDenominator;
        EXPECT_GE(error, 0) << "n = " << n;
        EXPECT_LT(error, RefreshDenominator) << "n = " << n;
    }
}

TEST(RetraceClock, IndexAfterIsTheFirstRetraceStrictlyLater) {
    struct Case {
        std::int64_t elapsed_ns;
        std::int64_t n;
    };
    const Case cases[] = {
        {0, 1},          {14'268'122, 1},     {14'268'123, 2},  // exactly at retrace 1: it has begun
        {14'268'124, 2}, {1'000'000'000, 71}, {14'367'999'999, 1007}, {14'368'000'000, 1008},
    };
    for (const Case& c : cases) EXPECT_EQ(retrace_index_after(c.elapsed_ns), c.n) << c.elapsed_ns;

    for (std::int64_t t = 0; t < 5'000'000'000'000; t = t * 2 + 999'983) {
        const std::int64_t n = retrace_index_after(t);
        EXPECT_LE(retrace_deadline_ns(n - 1), t);
        EXPECT_GT(retrace_deadline_ns(n), t);
    }
}

TEST(RetraceSchedule, TakesEachRetraceOnceAndLosesThoseMissedWhileBusy) {
    constexpr std::int64_t start = 5'000'000'000;
    RetraceSchedule schedule;
    schedule.start(start);
    EXPECT_EQ(schedule.next_index(), 1);
    EXPECT_EQ(schedule.next_deadline_ns(), start + 14'268'123);
    EXPECT_FALSE(schedule.due(start));
    EXPECT_FALSE(schedule.due(start + 14'268'122));
    EXPECT_TRUE(schedule.due(start + 14'268'123));

    // Taken on time (or a little late): the next one is the following retrace.
    schedule.advance_past(start + 14'268'200);
    EXPECT_EQ(schedule.next_index(), 2);
    EXPECT_FALSE(schedule.due(start + 14'268'200));

    // Busy through retraces 2 to 5: one refresh is taken, the rest are lost.
    const std::int64_t late = start + retrace_deadline_ns(5) + 1000;
    EXPECT_TRUE(schedule.due(late));
    schedule.advance_past(late);
    EXPECT_EQ(schedule.next_index(), 6);
    EXPECT_FALSE(schedule.due(late));
    EXPECT_EQ(schedule.next_deadline_ns(), start + retrace_deadline_ns(6));

    // Deadlines stay on the grid from the start, whatever the lateness was.
    schedule.advance_past(start + retrace_deadline_ns(6));
    EXPECT_EQ(schedule.next_deadline_ns(), start + retrace_deadline_ns(7));

    // Restarting (a new mode set) counts from the new start.
    schedule.start(start + 1);
    EXPECT_EQ(schedule.next_index(), 1);
    EXPECT_EQ(schedule.next_deadline_ns(), start + 1 + 14'268'123);
}

TEST(RetraceSchedule, RunsAtTheSpeedItIsStartedWith) {
    constexpr std::int64_t start = 1'000'000'000;
    struct Case {
        std::int64_t num, den;
    };
    for (const Case c : {Case{1, 4}, Case{1, 2}, Case{2, 1}, Case{4, 1}}) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
        RetraceSchedule schedule;
        schedule.start(start, c.num, c.den);
        EXPECT_EQ(schedule.next_deadline_ns(), start + retrace_deadline_ns(1) * c.den / c.num);
        // Taken on time 100 times: the 101st is due den/num times 101 refreshes on.
        for (int i = 0; i < 100; ++i) schedule.advance_past(schedule.next_deadline_ns());
        EXPECT_EQ(schedule.next_index(), 101);
        EXPECT_EQ(schedule.next_deadline_ns(), start + retrace_deadline_ns(101) * c.den / c.num);
        // Busy until retrace 110 began: nine lost, at any speed.
        schedule.advance_past(start + retrace_deadline_ns(110) * c.den / c.num);
        EXPECT_EQ(schedule.next_index(), 111);
    }
}

TEST(RetracePacing, CountsLateAndLostAtTheVgasOwnSpeedOnly) {
    RetracePacing pacing;
    pacing.start(0, 4, 1);
    pacing.take(retrace_deadline_ns(40) / 4);  // 39 of its refreshes late
    EXPECT_EQ(pacing.lost(), 0u);
    EXPECT_EQ(pacing.late(), 0u);
    EXPECT_TRUE(pacing.intervals_ns().empty());
    pacing.start(0);
    pacing.take(retrace_deadline_ns(40));
    EXPECT_EQ(pacing.lost(), 39u);
    EXPECT_EQ(pacing.late(), 1u);
}

TEST(RetraceClock, IntervalSummaryIsTheMeanTheNearestRankP99AndTheMaximum) {
    struct Case {
        std::vector<std::int64_t> intervals;
        IntervalSummary expected;
    };
    std::vector<std::int64_t> hundred(100);
    for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::int64_t>(100 - i);  // unsorted
    std::vector<std::int64_t> thousand(1000, 14);
    thousand[10] = 40;  // one of a thousand: above the 99th percentile, not at it
    const Case cases[] = {
        {{}, {0, 0, 0}},
        {{7}, {7, 7, 7}},
        {hundred, {50, 99, 100}},
        {thousand, {14, 14, 40}},
    };
    for (const Case& c : cases) {
        const IntervalSummary got = summarise_intervals(c.intervals);
        EXPECT_EQ(got.mean_ns, c.expected.mean_ns) << c.intervals.size();
        EXPECT_EQ(got.p99_ns, c.expected.p99_ns) << c.intervals.size();
        EXPECT_EQ(got.max_ns, c.expected.max_ns) << c.intervals.size();
    }
}

// --- The key codes ----------------------------------------------------------------

TEST(WindowKeys, SdlScancodesBecomeSet1MakeCodes) {
    struct Case {
        SDL_Scancode scancode;
        std::uint8_t make;
    };
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01},
        {SDL_SCANCODE_1, 0x02},
        {SDL_SCANCODE_0, 0x0B},
        {SDL_SCANCODE_Q, 0x10},
        {SDL_SCANCODE_A, 0x1E},
        {SDL_SCANCODE_Z, 0x2C},
        {SDL_SCANCODE_M, 0x32},
        {SDL_SCANCODE_RETURN, 0x1C},
        {SDL_SCANCODE_SPACE, 0x39},
        {SDL_SCANCODE_LALT, 0x38},
        {SDL_SCANCODE_F1, 0x3B},
        {SDL_SCANCODE_F10, 0x44},
        {SDL_SCANCODE_F12, 0x58},
        {SDL_SCANCODE_KP_0, 0x52},
        // Extended keys send two bytes (E0h first): not given to the port.
        {SDL_SCANCODE_UP, 0x00},
        {SDL_SCANCODE_RCTRL, 0x00},
        {SDL_SCANCODE_UNKNOWN, 0x00},
    };
    for (const Case& c : cases) EXPECT_EQ(set1_scan_code(c.scancode), c.make) << c.scancode;
    EXPECT_EQ(set1_scan_code(-1), 0);
    EXPECT_EQ(set1_scan_code(SDL_NUM_SCANCODES), 0);
}

// The window's keys as the key table takes them: by their place, or by what they
// type on the layout; with their modifiers.
TEST(WindowKeys, ThePlayersKeysAreControls) {
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode keycode;  // on a US layout, unless said
        Uint16 mod;
        std::optional<Control> control;
    };
    const Case cases[] = {
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 0, Control::back_5s},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, Control::forward_5s},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LSHIFT, Control::back_1s},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_RSHIFT, Control::forward_1s},
        {SDL_SCANCODE_J, SDLK_j, 0, Control::back_10s},
        {SDL_SCANCODE_L, SDLK_l, KMOD_LSHIFT, Control::forward_10s},
        {SDL_SCANCODE_HOME, SDLK_HOME, 0, Control::start},
        {SDL_SCANCODE_END, SDLK_END, 0, Control::last_stage},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, Control::previous_chapter},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, Control::next_chapter},
        {SDL_SCANCODE_COMMA, SDLK_COMMA, 0, Control::step_back},
        {SDL_SCANCODE_PERIOD, SDLK_PERIOD, 0, Control::step_forward},
        {SDL_SCANCODE_MINUS, SDLK_MINUS, 0, Control::slower},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LSHIFT, Control::faster},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, Control::slower},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, Control::faster},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, Control::pause},
        {SDL_SCANCODE_P, SDLK_p, 0, Control::pause},
        {SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, Control::pause},
        // Quitting, the help, the display, fullscreen and pictures.
        {SDL_SCANCODE_Q, SDLK_q, 0, Control::quit},
        {SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL, Control::quit},
        {SDL_SCANCODE_W, SDLK_w, KMOD_RCTRL, Control::quit},
        {SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_LSHIFT, Control::help},  // '?'
        {SDL_SCANCODE_H, SDLK_h, 0, Control::help},
        {SDL_SCANCODE_F1, SDLK_F1, 0, Control::help},
        {SDL_SCANCODE_O, SDLK_o, 0, Control::display},
        {SDL_SCANCODE_F, SDLK_f, 0, Control::fullscreen},
        {SDL_SCANCODE_F11, SDLK_F11, 0, Control::fullscreen},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, Control::fullscreen},
        {SDL_SCANCODE_S, SDLK_s, 0, Control::screenshot},
        {SDL_SCANCODE_F12, SDLK_F12, 0, Control::screenshot},
        // On a French layout the comma is where a US keyboard has M, and A where it
        // has Q: the symbol counts.
        {SDL_SCANCODE_M, SDLK_COMMA, 0, Control::step_back},
        {SDL_SCANCODE_A, SDLK_q, 0, Control::quit},
        {SDL_SCANCODE_Q, SDLK_a, 0, std::nullopt},
        // The show's key and the others are the simulated keyboard's: Esc, Enter
        // without Alt, a letter the player does not take, Ctrl with a key it does.
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, std::nullopt},
        {SDL_SCANCODE_A, SDLK_a, 0, std::nullopt},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, std::nullopt},
        {SDL_SCANCODE_SLASH, SDLK_SLASH, 0, std::nullopt},
        {SDL_SCANCODE_J, SDLK_j, KMOD_LCTRL, std::nullopt},
        {SDL_SCANCODE_S, SDLK_s, KMOD_LALT, std::nullopt},
    };
    for (const Case& c : cases) {
        const bool shift = (c.mod & KMOD_SHIFT) != 0;
        const player::KeyPress key{key_place(c.scancode), key_symbol(c.keycode, shift), shift, (c.mod & KMOD_CTRL) != 0,
                                   (c.mod & KMOD_ALT) != 0};
        EXPECT_EQ(player::control_for_key(key, player::KeyHost::window), c.control)
            << SDL_GetScancodeName(c.scancode) << " " << c.mod;
    }
}

// --- The window, in a private X server ----------------------------------------------

std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return std::nullopt;
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// One Xvfb for the whole suite, started as the scripts start theirs: by
// scripts/with-xvfb --serve, which picks a free display, says it once the server
// accepts connections, and stops the server when its input closes.
class XvfbServer {
public:
    static XvfbServer* start(std::string& error) {
        if (!find_program("Xvfb")) return nullptr;
        int to_server[2];
        int from_server[2];
        // Closed on exec: a program the test starts must not hold the server's input open.
        if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return nullptr;
        }
        const std::string script = std::string(ECHOCUBE_SOURCE_DIR) + "/scripts/with-xvfb";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(to_server[0], STDIN_FILENO);
            dup2(from_server[1], STDOUT_FILENO);
            for (const int fd : {to_server[0], to_server[1], from_server[0], from_server[1]}) close(fd);
            execl(script.c_str(), script.c_str(), "--serve", "--size", "1280x1024", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_server[0]);
        close(from_server[1]);
        // ":N PID" arrives when the server is ready; a server that hangs is given up on
        // after 20 s.
        std::string line;
        pollfd ready{from_server[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 20'000) == 1 && read(from_server[0], &c, 1) == 1 && c != '\n') line += c;
        close(from_server[0]);
        auto server = std::unique_ptr<XvfbServer>(new XvfbServer(pid, to_server[1], line.substr(0, line.find(' '))));
        if (line.empty() || line.front() != ':') {
            error = "Xvfb did not start";
            return nullptr;
        }
        return server.release();
    }

    ~XvfbServer() {
        // The end of its input stops the server.
        close(input_);
        waitpid(pid_, nullptr, 0);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

private:
    XvfbServer(pid_t pid, int input, std::string display) : pid_(pid), input_(input), display_(std::move(display)) {}
    pid_t pid_;
    int input_;
    std::string display_;
};

// The X, D-Bus and GL client libraries that SDL loads keep a few blocks until the
// process ends, and the GL driver is unloaded before the leak check can name it:
// not this program's leaks. Allocations on this thread are not checked meanwhile.
class LibraryLeaksIgnored {
public:
    LibraryLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~LibraryLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    LibraryLeaksIgnored(const LibraryLeaksIgnored&) = delete;
    LibraryLeaksIgnored& operator=(const LibraryLeaksIgnored&) = delete;
};

machine::Registers mode_set(std::uint8_t mode) {
    machine::Registers regs;
    regs.ax = mode;  // AH 00h: set video mode
    return regs;
}

class WindowHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        server_ = XvfbServer::start(error);
        if (server_ == nullptr) {
            start_error_ = find_program("Xvfb") ? error : "";
            return;
        }
        display_env_ = new ScopedEnv("DISPLAY", server_->display().c_str());
        driver_env_ = new ScopedEnv("SDL_VIDEODRIVER", "x11");
        render_env_ = new ScopedEnv("SDL_RENDER_DRIVER", nullptr);
    }

    static void TearDownTestSuite() {
        delete render_env_;
        delete driver_env_;
        delete display_env_;
        delete server_;
        render_env_ = driver_env_ = display_env_ = nullptr;
        server_ = nullptr;
    }

    void SetUp() override {
        if (server_ == nullptr) {
            if (start_error_.empty()) GTEST_SKIP() << "Xvfb is not installed";
            FAIL() << start_error_;
        }
    }

    // Sets DAC entry `entry` to 6-bit red, green, blue through the ports.
    static void set_colour(machine::Pc& pc, std::uint8_t entry, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        pc.out(machine::PortDacWriteIndex, entry);
        pc.out(machine::PortDacData, r);
        pc.out(machine::PortDacData, g);
        pc.out(machine::PortDacData, b);
    }

    static std::span<std::uint8_t> screen(machine::Pc& pc) {
        return pc.memory().range(machine::VgaWindowAddress, machine::ScreenBytes);
    }

    // The host's window: the one SDL window that is shown (SDL numbers windows from
    // 1 at each start of its video subsystem).
    static SDL_Window* shown_window() {
        for (std::uint32_t id = 1; id < 64; ++id) {
            SDL_Window* window = SDL_GetWindowFromID(id);
            if (window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0) return window;
        }
        return nullptr;
    }

    // Resizes the window and lets the window system and SDL catch up.
    static void resize(int width, int height) {
        SDL_Window* window = shown_window();
        ASSERT_NE(window, nullptr);
        SDL_SetWindowSize(window, width, height);
        for (int i = 0; i < 200; ++i) {
            SDL_PumpEvents();
            int w = 0;
            int h = 0;
            SDL_GetWindowSize(window, &w, &h);
            if (w == width && h == height) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the window did not take the size " << width << "x" << height;
    }

    static void push_key(std::uint32_t type, SDL_Scancode scancode, std::uint8_t repeat = 0, Uint16 mod = 0) {
        SDL_Event event{};
        event.type = type;
        event.key.type = type;
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        event.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    // A press and its release.
    static void tap(SDL_Scancode scancode, Uint16 mod = 0) {
        push_key(SDL_KEYDOWN, scancode, 0, mod);
        push_key(SDL_KEYUP, scancode, 0, mod);
    }
    // The left button pressed, as the `clicks`th click in a row, and let go.
    static void click(std::uint8_t clicks = 1) {
        SDL_Event event{};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.type = SDL_MOUSEBUTTONDOWN;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = SDL_PRESSED;
        event.button.clicks = clicks;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        event.type = event.button.type = SDL_MOUSEBUTTONUP;
        event.button.state = SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    static void wheel(int notches) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.type = SDL_MOUSEWHEEL;
        event.wheel.y = notches;
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    LibraryLeaksIgnored library_leaks_ignored_;
    WindowHost host_;
    // The player numbers the refreshes the host takes and hands the keys to the port.
    Player player_{machine::Profile{}, host_};
    machine::Pc pc_{machine::Profile{}, player_};

    static inline XvfbServer* server_ = nullptr;
    static inline std::string start_error_;
    static inline ScopedEnv* display_env_ = nullptr;
    static inline ScopedEnv* driver_env_ = nullptr;
    static inline ScopedEnv* render_env_ = nullptr;
};

TEST_F(WindowHostTest, OpensAtMode13hAndClosesAtMode03h) {
    EXPECT_FALSE(host_.window_open());
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    ASSERT_TRUE(host_.window_open());
    // Xvfb's GL is a software rasteriser: SDL's software renderer draws for less.
    EXPECT_EQ(host_.renderer_name(), "software");
    const Window::Capture shown = host_.capture();
    EXPECT_EQ(shown.width, 960);
    EXPECT_EQ(shown.height, 720);
    // The mode set leaves the Screen at 0 and colour 0 black.
    ASSERT_FALSE(shown.pixels.empty());
    EXPECT_EQ(shown.pixels[0], 0xFF000000u);
    EXPECT_EQ(shown.pixels[360 * 960 + 480], 0xFF000000u);

    regs = mode_set(0x03);
    pc_.int10(regs);
    EXPECT_FALSE(host_.window_open());
    EXPECT_TRUE(host_.capture().pixels.empty());
}

TEST_F(WindowHostTest, SdlRenderDriverSettingChoosesTheRenderer) {
    ScopedEnv driver("SDL_RENDER_DRIVER", "opengl");
    auto regs = mode_set(0x13);
    try {
        pc_.int10(regs);
    } catch (const os::Failure& failure) {
        GTEST_SKIP() << "no OpenGL on this X server: " << failure.what();
    }
    EXPECT_EQ(host_.renderer_name(), "opengl");
}

TEST_F(WindowHostTest, RefreshShowsTheScreenThroughTheDacAtTheRetrace) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    set_colour(pc_, 0, 0, 0, 42);    // the border: dark blue
    set_colour(pc_, 1, 63, 0, 0);    // left half: red
    set_colour(pc_, 2, 10, 63, 21);  // right half
    auto bytes = screen(pc_);
    for (std::size_t y = 0; y < 200; ++y) {
        for (std::size_t x = 0; x < 320; ++x) bytes[y * 320 + x] = x < 160 ? 1 : 2;
    }
    constexpr std::uint32_t border = 0xFF0000AA;  // (42 x 255 + 31) / 63 = 170
    constexpr std::uint32_t red = 0xFFFF0000;
    constexpr std::uint32_t right = 0xFF28FF55;  // 10 -> 40, 21 -> 85

    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1000, 720}, Case{960, 800}, Case{700, 720}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        resize(c.width, c.height);
        host_.await_retrace(pc_);
        const Window::Capture shown = host_.capture();
        ASSERT_EQ(shown.width, c.width);
        ASSERT_EQ(shown.height, c.height);
        const PictureRect picture = fit_picture(c.width, c.height);
        auto at = [&](int x, int y) { return shown.pixels[static_cast<std::size_t>(y * shown.width + x)]; };
        const int middle_y = picture.y + picture.height / 2;
        EXPECT_EQ(at(picture.x + picture.width / 4, middle_y), red);
        EXPECT_EQ(at(picture.x + picture.width * 3 / 4, middle_y), right);
        EXPECT_EQ(at(picture.x + 4, picture.y + 4), red);
        EXPECT_EQ(at(picture.x + picture.width - 5, picture.y + picture.height - 5), right);
        // The bars, and only the bars, show DAC entry 0.
        EXPECT_EQ(at(0, 0), picture.x > 0 || picture.y > 0 ? border : red);
        EXPECT_EQ(at(shown.width - 1, shown.height - 1), picture.x > 0 || picture.y > 0 ? border : right);
        if (picture.x > 0) {
            EXPECT_EQ(at(picture.x - 1, middle_y), border);
            EXPECT_EQ(at(picture.x + picture.width, middle_y), border);
        }
        if (picture.y > 0) {
            EXPECT_EQ(at(picture.x + picture.width / 4, picture.y - 1), border);
            EXPECT_EQ(at(picture.x + picture.width / 4, picture.y + picture.height), border);
        }
    }

    // What the display shows changes only when a retrace takes the next refresh.
    set_colour(pc_, 1, 0, 63, 0);
    bytes[100 * 320 + 300] = 1;
    const PictureRect picture = fit_picture(700, 720);
    EXPECT_EQ(
        host_.capture()
            .pixels[static_cast<std::size_t>((picture.y + picture.height / 2) * 700 + picture.x + picture.width / 4)],
        red);
    const std::uint64_t before = host_.refresh_count();
    host_.await_retrace(pc_);
    EXPECT_EQ(host_.refresh_count(), before + 1);
    EXPECT_EQ(
        host_.capture()
            .pixels[static_cast<std::size_t>((picture.y + picture.height / 2) * 700 + picture.x + picture.width / 4)],
        0xFF00FF00u);
}

TEST_F(WindowHostTest, KeysReachPort60hOneEventPerRetrace) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    const auto port = [&] { return pc_.in(machine::PortKeyboardData); };
    const std::uint8_t before = port();

    // An event waits for the retrace.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    SDL_PumpEvents();
    EXPECT_EQ(port(), before);
    host_.await_retrace(pc_);
    EXPECT_EQ(port(), machine::ScanEscPressed);

    // The keyboard's repeat while Esc is held is no new press.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 1);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 1);
    host_.await_retrace(pc_);
    EXPECT_EQ(port(), machine::ScanEscPressed);
    push_key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    host_.await_retrace(pc_);
    EXPECT_EQ(port(), machine::ScanEscReleased);

    // A press and release within one refresh are both seen, one retrace each.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    push_key(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    host_.await_retrace(pc_);
    EXPECT_EQ(port(), machine::ScanEscPressed);
    host_.await_retrace(pc_);
    EXPECT_EQ(port(), machine::ScanEscReleased);

    // Other keys send their own codes; F11 belongs to the window (fullscreen), Space
    // and the arrows to the player.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A);
    host_.await_retrace(pc_);
    EXPECT_EQ(port(), 0x1E);
    push_key(SDL_KEYUP, SDL_SCANCODE_A);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F11);
    push_key(SDL_KEYUP, SDL_SCANCODE_F11);
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);
    EXPECT_EQ(port(), 0x9E);
}

TEST_F(WindowHostTest, ClosingTheWindowEndsTheShowAtTheNextRetrace) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    host_.await_retrace(pc_);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    try {
        host_.await_retrace(pc_);
        FAIL() << "the retrace wait went on after the window closed";
    } catch (const os::ShowStopped& stop) {
        EXPECT_EQ(stop.exit_status(), machine::exit_status(machine::ExitCode::done));
    }
    // Every later retrace call ends the show too, the busy check included.
    EXPECT_THROW(host_.retrace_began(pc_), os::ShowStopped);

    // The show's shutdown then sets text mode, which closes the window.
    regs = mode_set(0x03);
    pc_.int10(regs);
    EXPECT_FALSE(host_.window_open());
}

TEST_F(WindowHostTest, ThePortsRetraceWaitSleepsInsteadOfSpinning) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    // wait_next_retrace: while bit 3 reads 1, then until it reads 1.
    for (int wait = 0; wait < 5; ++wait) {
        const std::uint64_t before = host_.refresh_count();
        std::uint64_t reads = 0;
        while ((pc_.in(machine::PortInputStatus1)&0x08) != 0) ++reads;
        ++reads;
        while ((pc_.in(machine::PortInputStatus1)&0x08) == 0) ++reads;
        ++reads;
        const std::uint64_t refreshes = host_.refresh_count() - before;
        EXPECT_GE(refreshes, 1u);
        // Every read either waits for a retrace or reports one: a handful per wait,
        // however loaded the machine is, never a spin.
        EXPECT_LE(reads, refreshes + 3);
    }
}

// Runs a test's body in a fresh folder of its own as the working folder.
class InTemporaryFolder {
public:
    InTemporaryFolder() : old_(std::filesystem::current_path()) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("echocube-window-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }
    ~InTemporaryFolder() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(folder_);
    }
    InTemporaryFolder(const InTemporaryFolder&) = delete;
    InTemporaryFolder& operator=(const InTemporaryFolder&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            result.push_back(entry.path().filename());
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    std::filesystem::path old_;
    std::filesystem::path folder_;
    static inline int counter_ = 0;
};

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WindowHostTest, F12WritesTheRefreshOnShowWithItsNumberAndNeverReplacesOne) {
    InTemporaryFolder folder;
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    set_colour(pc_, 5, 63, 20, 1);
    auto bytes = screen(pc_);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 5 : i % 3);
    host_.await_retrace(pc_);  // refresh 0
    host_.await_retrace(pc_);  // refresh 1: what the window shows from now
    const machine::KeptRefresh shown(pc_.refresh());
    // The show draws on meanwhile: the screenshot is still of refresh 1.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{5});
    const std::uint8_t port_before = pc_.in(machine::PortKeyboardData);

    // The host reads every waiting key before it looks at the clock, so both presses
    // are of refresh 1 even on a machine too busy to come back within a refresh.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F12);
    push_key(SDL_KEYUP, SDL_SCANCODE_F12);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F12);
    host_.retrace_began(pc_);
    host_.finish_screenshots();
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"echocube-refresh-00001-2.png", "echocube-refresh-00001.png"}));

    // What the recorders write for that refresh, byte for byte.
    const record::PngImage expected = record::screen_image(shown.view(), record::LargeScale);
    ASSERT_NO_THROW(record::write_png(".expected", expected));
    EXPECT_EQ(file_bytes("echocube-refresh-00001.png"), file_bytes(".expected"));
    EXPECT_EQ(file_bytes("echocube-refresh-00001-2.png"), file_bytes(".expected"));
    // F12 is the window's: the keyboard port never saw it.
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);
    EXPECT_EQ(pc_.in(machine::PortKeyboardData), port_before);
}

// Where the pictures go: the working folder, unless it is the home folder (a
// program started from the desktop's menu runs there); then the user's pictures
// folder as user-dirs.dirs names it, or ~/Pictures, made if missing.
TEST(Screenshots, PicturesGoToTheWorkingFolderUnlessItIsTheHomeFolder) {
    const std::filesystem::path home = "/home/ada";
    struct Case {
        std::string_view user_dirs;
        std::optional<std::filesystem::path> pictures;
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Bilder"},
        {"  XDG_PICTURES_DIR=\"/srv/pictures/\"\r\n", "/srv/pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", home / "B"},  // the last counts
        {"# XDG_PICTURES_DIR=\"$HOME/Commented\"\n", std::nullopt},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},       // the home folder itself: no pictures folder
        {"XDG_PICTURES_DIR=\"$(rm -rf ~)\"\n", std::nullopt},  // read, never run
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pictures_folder_named(c.user_dirs, home), c.pictures) << c.user_dirs;

    InTemporaryFolder folder;
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::create_directory("home");
    const ScopedEnv home_env("HOME", (here / "home").c_str());
    const ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
    const ScopedEnv pictures_env("XDG_PICTURES_DIR", nullptr);
    EXPECT_EQ(default_screenshot_folder(), ".");
    std::filesystem::current_path("home");
    EXPECT_EQ(default_screenshot_folder(), here / "home" / "Pictures");
    EXPECT_TRUE(std::filesystem::is_directory(here / "home" / "Pictures"));
    std::filesystem::create_directory(here / "home" / ".config");
    std::ofstream(here / "home" / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(default_screenshot_folder(), here / "home" / "Bilder");
    EXPECT_TRUE(std::filesystem::is_directory(here / "home" / "Bilder"));
    std::filesystem::current_path(here);
}

// A picture that cannot be written is named in the message by its own name, never by
// a hidden temporary one, and leaves nothing: a folder that is gone, and (as root) a
// full disk, a file system of 16 KB.
TEST(Screenshots, AFailureNamesThePictureAndLeavesNothing) {
    InTemporaryFolder folder;
    machine::KeptRefresh picture;
    // Noise, which compresses badly: a picture far bigger than the full disk.
    std::array<std::uint8_t, machine::ScreenBytes> screen{};
    std::uint32_t noise = 1;
    for (std::uint8_t& pixel : screen)
        pixel = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
    machine::Dac dac;
    picture.keep({screen, dac.levels(), dac.colours()});
    std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {"gone", "cannot write 'gone/echocube-refresh-00042.png': No such file or directory"}};
    std::filesystem::create_directory("full");
    const bool full = geteuid() == 0 && mount("tmpfs", "full", "tmpfs", 0, "size=16k") == 0;
    if (full) cases.push_back({"full", "cannot write 'full/echocube-refresh-00042.png': No space left on device"});
    for (const auto& [where, says] : cases) {
        SCOPED_TRACE(where.string());
        const ScreenshotWritten written = write_screenshot(where, 42, picture);
        EXPECT_TRUE(written.path.empty());
        EXPECT_EQ(written.error, says);
    }
    if (full) {
        EXPECT_TRUE(std::filesystem::is_empty("full"));
        umount2("full", MNT_DETACH);
    }
}

// The window has the program's icon, the very pixels the install puts in the icon
// theme at 64x64, and a title that says the chapter on show.
TEST_F(WindowHostTest, TheWindowHasTheProgramsIconAndATitleThatSaysTheChapter) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    host_.await_retrace(pc_);
    EXPECT_EQ(testing::window_name(server_->display(), "echocube"), "echocube - title-picture");

    const std::vector<std::uint32_t> icon = testing::window_icon(server_->display(), "echocube");
    ASSERT_EQ(icon.size(), 2 + std::size_t{WindowIconSize} * WindowIconSize);
    EXPECT_EQ(icon[0], static_cast<std::uint32_t>(WindowIconSize));
    EXPECT_EQ(icon[1], static_cast<std::uint32_t>(WindowIconSize));
    png_image installed{};
    installed.version = PNG_IMAGE_VERSION;
    const std::string installed_path = std::string(ECHOCUBE_DATA_DIR) + "/icons/echocube-64.png";
    ASSERT_NE(png_image_begin_read_from_file(&installed, installed_path.c_str()), 0) << installed_path;
    installed.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(installed));
    ASSERT_NE(png_image_finish_read(&installed, nullptr, rgba.data(), 0, nullptr), 0);
    ASSERT_EQ(rgba.size(), WindowIconBytes);
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), WindowIcon.begin()))
        << "the built-in icon is not the installed one";
    std::size_t differ = 0;
    for (std::size_t i = 0; i < std::size_t{WindowIconSize} * WindowIconSize; ++i) {
        const std::uint32_t argb = std::uint32_t{rgba[i * 4 + 3]} << 24 | std::uint32_t{rgba[i * 4]} << 16 |
                                   std::uint32_t{rgba[i * 4 + 1]} << 8 | rgba[i * 4 + 2];
        differ += icon[2 + i] != argb;
    }
    EXPECT_EQ(differ, 0u);
}

TEST(WindowTitle, SaysTheChapterByItsCommandLineName) {
    EXPECT_EQ(window_title(0), "echocube - title-picture");
    EXPECT_EQ(window_title(1969), "echocube - slow-down");
    EXPECT_EQ(window_title(1970), "echocube - retreat-and-fade");
    EXPECT_EQ(window_title(99'999), "echocube - swinging-mosaic");
}

TEST_F(WindowHostTest, F12WritesIntoTheFolderItIsGiven) {
    InTemporaryFolder folder;
    std::filesystem::create_directory("shots");
    host_.set_screenshot_folder("shots");
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F12);
    host_.retrace_began(pc_);
    host_.finish_screenshots();
    EXPECT_EQ(folder.names(), std::vector<std::string>{"shots"});
    EXPECT_TRUE(std::filesystem::is_regular_file("shots/echocube-refresh-00001.png"));
}

TEST_F(WindowHostTest, TheOnScreenDisplayShowsOverThePictureWhilePausedAndNeverInAScreenshot) {
    InTemporaryFolder folder;
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    set_colour(pc_, 1, 63, 0, 0);
    auto bytes = screen(pc_);
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{1});
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);  // refresh 1 on show
    const auto white_in = [&](const PictureRect& box) {
        const Window::Capture shown = host_.capture();
        int white = 0;
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x)
                white += shown.pixels[static_cast<std::size_t>(y * shown.width + x)] == 0xFFFFFFFFu;
        }
        return white;
    };
    const PictureRect picture = fit_picture(960, 720);
    EXPECT_FALSE(host_.overlay().shown());

    push_key(SDL_KEYDOWN, SDL_SCANCODE_P);
    push_key(SDL_KEYUP, SDL_SCANCODE_P);
    EXPECT_FALSE(host_.retrace_began(pc_));
    EXPECT_FALSE(host_.retrace_began(pc_));  // the window draws the overlay as it polls
    ASSERT_TRUE(host_.paused());
    ASSERT_EQ(host_.overlay().lines.size(), 2u);
    EXPECT_EQ(host_.overlay().lines[0], "refresh 1  0:00.01 / 0:57.33");
    EXPECT_EQ(host_.overlay().lines[1], "title-picture  1x  paused");
    const PictureRect box = overlay_box(host_.overlay(), OverlayPart::lines, picture);
    EXPECT_GT(white_in(box), 100);
    // The timeline along the picture's foot: the chapters' marks, and a sliver played.
    const PictureRect timeline = overlay_box(host_.overlay(), OverlayPart::timeline, picture);
    EXPECT_GE(timeline.y + timeline.height, picture.y + picture.height - 20);
    EXPECT_GT(white_in(timeline), 300);
    // Outside its box the picture is as it was.
    EXPECT_EQ(
        host_.capture()
            .pixels[static_cast<std::size_t>((picture.y + picture.height / 2) * 960 + picture.x + picture.width / 2)],
        0xFFFF0000u);

    // Resumed, it goes, and the picture under it comes back.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    host_.retrace_began(pc_);
    host_.retrace_began(pc_);
    EXPECT_FALSE(host_.paused());
    EXPECT_FALSE(host_.overlay().shown());
    EXPECT_EQ(white_in(box), 0);
    EXPECT_EQ(white_in(timeline), 0);

    // Paused again, F12 writes the refresh, not the display over it, and the display
    // says so.
    tap(SDL_SCANCODE_P);
    EXPECT_FALSE(host_.retrace_began(pc_));
    ASSERT_TRUE(host_.paused());
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F12);
    EXPECT_FALSE(host_.retrace_began(pc_));
    host_.finish_screenshots();
    ASSERT_NO_THROW(record::write_png(".expected", record::screen_image(pc_.refresh(), record::LargeScale)));
    const std::string name = "echocube-refresh-" +
                             std::string(5 - std::to_string(*host_.refresh_on_show()).size(), '0') +
                             std::to_string(*host_.refresh_on_show()) + ".png";
    EXPECT_EQ(file_bytes(name), file_bytes(".expected"));
    EXPECT_FALSE(host_.retrace_began(pc_));
    ASSERT_EQ(host_.overlay().lines.size(), 3u);
    EXPECT_EQ(host_.overlay().lines[2], "saved " + name);
}

// ?, H and F1 show the keys over the picture (never in a picture: F12 still writes
// the refresh under them); any key then closes them and does nothing else.
TEST_F(WindowHostTest, HelpShowsTheKeysAndAnyKeyClosesIt) {
    InTemporaryFolder folder;
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    set_colour(pc_, 1, 0, 0, 63);
    auto bytes = screen(pc_);
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{1});
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);
    const std::uint8_t port_before = pc_.in(machine::PortKeyboardData);
    const PictureRect picture = fit_picture(960, 720);
    const auto white_in_help = [&] {
        const PictureRect box = overlay_box(host_.overlay(), OverlayPart::help, picture);
        const Window::Capture shown = host_.capture();
        int white = 0;
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x)
                white += shown.pixels[static_cast<std::size_t>(y * shown.width + x)] == 0xFFFFFFFFu;
        }
        return white;
    };

    struct Case {
        SDL_Scancode opens;
        Uint16 mod;
        SDL_Scancode closes;
    };
    for (const Case c : {Case{SDL_SCANCODE_SLASH, KMOD_LSHIFT, SDL_SCANCODE_A},
                         Case{SDL_SCANCODE_H, 0, SDL_SCANCODE_ESCAPE}, Case{SDL_SCANCODE_F1, 0, SDL_SCANCODE_SPACE}}) {
        SCOPED_TRACE(SDL_GetScancodeName(c.opens));
        tap(c.opens, c.mod);
        host_.await_retrace(pc_);
        ASSERT_EQ(host_.overlay().help, player::help_lines(player::KeyHost::window));
        EXPECT_GT(white_in_help(), 1000);
        // The box fits the picture.
        const PictureRect box = overlay_box(host_.overlay(), OverlayPart::help, picture);
        EXPECT_GE(box.x, picture.x);
        EXPECT_LE(box.x + box.width, picture.x + picture.width);

        tap(c.closes);
        host_.await_retrace(pc_);
        EXPECT_TRUE(host_.overlay().help.empty());
        EXPECT_FALSE(host_.paused());  // Space closed the help, and did not pause
        EXPECT_EQ(white_in_help(), 0);
    }
    // None of them, and neither Esc nor A, reached the show.
    host_.await_retrace(pc_);
    EXPECT_EQ(pc_.in(machine::PortKeyboardData), port_before);

    // F12 while the help shows: the refresh under it, and the help stays.
    tap(SDL_SCANCODE_H);
    host_.await_retrace(pc_);
    tap(SDL_SCANCODE_F12);
    host_.retrace_began(pc_);
    const machine::KeptRefresh shown(pc_.refresh());
    host_.finish_screenshots();
    ASSERT_FALSE(host_.overlay().help.empty());
    ASSERT_NO_THROW(record::write_png(".expected", record::screen_image(shown.view(), record::LargeScale)));
    const std::vector<std::string> names = folder.names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(file_bytes(names[1]), file_bytes(".expected")) << names[1];
}

TEST_F(WindowHostTest, QEndsTheShowWithExit0AndReachesNoKeyboard) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    host_.await_retrace(pc_);
    const std::uint8_t port_before = pc_.in(machine::PortKeyboardData);
    tap(SDL_SCANCODE_Q);
    try {
        host_.await_retrace(pc_);
        FAIL() << "q did not end the show";
    } catch (const os::ShowStopped& stop) {
        EXPECT_EQ(stop.exit_status(), 0);
    }
    EXPECT_EQ(pc_.in(machine::PortKeyboardData), port_before);
}

// A click pauses and resumes; a double-click (a click, then its second) toggles
// fullscreen and leaves the pause as it was; the wheel seeks 1 s a notch.
TEST_F(WindowHostTest, TheMouseClickPausesDoubleClickGoesFullscreenWheelSeeks) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);
    click();
    EXPECT_FALSE(host_.retrace_began(pc_));
    EXPECT_TRUE(host_.paused());
    click();
    host_.retrace_began(pc_);
    EXPECT_FALSE(host_.paused());

    const auto fullscreen = [] { return (SDL_GetWindowFlags(shown_window()) & SDL_WINDOW_FULLSCREEN) != 0; };
    ASSERT_FALSE(fullscreen());
    click(1);
    click(2);
    host_.retrace_began(pc_);
    EXPECT_FALSE(host_.paused());
    EXPECT_TRUE(fullscreen());
    click(1);
    click(2);
    host_.retrace_began(pc_);
    EXPECT_FALSE(fullscreen());

    const std::uint32_t on_show = *host_.refresh_on_show();
    wheel(1);
    host_.retrace_began(pc_);
    EXPECT_EQ(player_.requested_seek(), on_show + 70);
    wheel(-3);  // three notches back from where the first one goes
    host_.retrace_began(pc_);
    EXPECT_EQ(player_.requested_seek(), on_show + 70 > 210 ? on_show + 70 - 210 : 0);
}

// O keeps the display on while the show plays, with its timeline, and lets it go.
TEST_F(WindowHostTest, OKeepsTheDisplayOnAndOffAgain) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);
    EXPECT_FALSE(host_.overlay().shown());
    tap(SDL_SCANCODE_O);
    for (int i = 0; i < 3; ++i) host_.await_retrace(pc_);
    ASSERT_TRUE(host_.overlay().shown());
    EXPECT_TRUE(host_.overlay().lines[0].starts_with("refresh " + std::to_string(*host_.refresh_on_show()) + "  "))
        << host_.overlay().lines[0];
    ASSERT_TRUE(host_.overlay().timeline);
    EXPECT_EQ(host_.overlay().timeline->total, show::ShowRefreshes);
    EXPECT_EQ(host_.overlay().timeline->marks.size(), player::chapters().size());
    tap(SDL_SCANCODE_O);
    host_.await_retrace(pc_);
    EXPECT_FALSE(host_.overlay().shown());
}

// The whole show in a window, with the player's keys pressed as a viewer would:
// play 2 s, Right, Left, Right, then Space and F12. The picture is of 5 s after the
// 2 s played (each Right and Left 350 refreshes), give or take the moments between
// the keys, and is byte for byte what `echocube record --refresh N` writes for it.
TEST_F(WindowHostTest, SeeksInAPlayingWindowLandWhereTheKeysSayAndF12WritesThatRefresh) {
    InTemporaryFolder folder;
    WindowHost host;
    Player player(machine::Profile{}, host);
    std::thread viewer([] {
        // The 2 s are played from the moment the show's first picture is there.
        if (!testing::wait_for_window_picture(server_->display(), "echocube", std::chrono::seconds(20))) {
            ADD_FAILURE() << "the window showed no picture";
        }
        const auto key = [](SDL_Scancode scancode) {
            for (const std::uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
                SDL_Event event{};
                event.type = type;
                event.key.type = type;
                event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                event.key.keysym.scancode = scancode;
                event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
                EXPECT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (const SDL_Scancode scancode :
             {SDL_SCANCODE_RIGHT, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_SPACE, SDL_SCANCODE_F12}) {
            key(scancode);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    const int exit_status = player.run();
    viewer.join();
    host.finish_screenshots();
    EXPECT_EQ(exit_status, machine::exit_status(machine::ExitCode::done));
    EXPECT_EQ(host.stats().seeks, 3u);
    EXPECT_GT(host.stats().paused_ns, 0);

    const std::vector<std::string> names = folder.names();
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(names[0].rfind("echocube-refresh-", 0), 0u) << names[0];
    const int refresh = std::stoi(names[0].substr(17, 5));
    EXPECT_NEAR(refresh, (2 + 5) * 70.086, 20);
    const std::string command =
        std::string(ECHOCUBE_BINARY) + " record expected.png --refresh " + std::to_string(refresh) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(file_bytes(names[0]), file_bytes("expected.png"));
}

TEST_F(WindowHostTest, ALateWaitForTheNextRetraceShowsItsRefreshTwiceButNumbersItOnce) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    const auto wait_next_retrace = [&] {
        while ((pc_.in(machine::PortInputStatus1)&0x08) != 0) {
        }
        while ((pc_.in(machine::PortInputStatus1)&0x08) == 0) {
        }
    };
    // Each case starts just after a retrace began and holds only if the test itself got
    // the processor when it asked for it: it ends at the retrace it names, well before
    // the one after (a refresh is 14.27 ms). A busy machine can make the test late; the
    // case is then tried again from the next retrace.
    using Clock = std::chrono::steady_clock;
    const auto within = [](Clock::time_point start, double refreshes) {
        return Clock::now() - start < std::chrono::microseconds(static_cast<long>(refreshes * 14'268));
    };
    constexpr int Tries = 5;
    wait_next_retrace();

    // On time: one refresh shown and numbered for each wait.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, Tries) << "every try was late: the machine is too busy to time this";
        const std::uint64_t shown = host_.refresh_count();
        const std::uint64_t numbered = host_.stream_refresh_count();
        const auto start = Clock::now();
        wait_next_retrace();
        wait_next_retrace();
        if (!within(start, 2.3)) continue;
        EXPECT_EQ(host_.refresh_count(), shown + 2);
        EXPECT_EQ(host_.stream_refresh_count(), numbered + 2);
        break;
    }
    // Busy for two refreshes and a bit: the first read finds the retrace that began
    // meanwhile, the wait goes on to the next one, and the display shows the frame twice.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, Tries) << "every try was late: the machine is too busy to time this";
        const std::uint64_t shown = host_.refresh_count();
        const std::uint64_t numbered = host_.stream_refresh_count();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(32));
        wait_next_retrace();
        if (!within(start, 3.3)) continue;
        EXPECT_EQ(host_.refresh_count(), shown + 2);
        EXPECT_EQ(host_.stream_refresh_count(), numbered + 1);
        break;
    }
    // A frame drawn after a late retrace is a refresh of its own.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, Tries) << "every try was late: the machine is too busy to time this";
        const std::uint64_t numbered = host_.stream_refresh_count();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(32));
        ASSERT_NE(pc_.in(machine::PortInputStatus1)&0x08, 0);
        screen(pc_)[0] = static_cast<std::uint8_t>(9 + attempt);  // a new picture each try
        wait_next_retrace();
        if (!within(start, 3.3)) continue;
        EXPECT_EQ(host_.stream_refresh_count(), numbered + 2);
        break;
    }
}

TEST_F(WindowHostTest, PauseHoldsTheMachineInItsRetraceWaitAndResumesWithoutABurst) {
    auto regs = mode_set(0x13);
    pc_.int10(regs);
    host_.await_retrace(pc_);
    const std::uint8_t port_before = pc_.in(machine::PortKeyboardData);
    const std::uint64_t before = host_.refresh_count();

    push_key(SDL_KEYDOWN, SDL_SCANCODE_P);
    push_key(SDL_KEYUP, SDL_SCANCODE_P);
    ASSERT_FALSE(host_.retrace_began(pc_));
    EXPECT_TRUE(host_.paused());
    // Several refreshes' worth of time: no retrace begins while paused.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(host_.retrace_began(pc_));
    }
    EXPECT_EQ(host_.refresh_count(), before);
    const std::uint64_t lost_before = host_.stats().lost;

    // The machine waits in its retrace wait until Pause comes again (from another
    // thread, as a user would press it while the show waits).
    std::thread resume([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = SDL_SCANCODE_PAUSE;
        SDL_PushEvent(&event);
    });
    const auto waited_from = std::chrono::steady_clock::now();
    host_.await_retrace(pc_);
    const auto resumed_after = std::chrono::steady_clock::now() - waited_from;
    resume.join();
    EXPECT_FALSE(host_.paused());
    EXPECT_EQ(host_.refresh_count(), before + 1);
    // One refresh (14.27 ms) after the resume, not at once.
    EXPECT_GE(resumed_after, std::chrono::milliseconds(60 + 14));
    // The next retraces follow one refresh apart: the clock started again at the
    // resume, with no catching up on the paused time.
    const auto next_from = std::chrono::steady_clock::now();
    host_.await_retrace(pc_);
    host_.await_retrace(pc_);
    EXPECT_GE(std::chrono::steady_clock::now() - next_from, std::chrono::milliseconds(20));
    EXPECT_EQ(host_.refresh_count(), before + 3);
    // The paused time (60 ms, more than four refreshes) counts no refresh as lost. A
    // test thread that a busy machine makes late may lose one of its own, so the
    // bound is what a clock that kept running through the pause would have lost.
    EXPECT_LT(host_.stats().lost - lost_before, 4u);
    EXPECT_GT(host_.stats().paused_ns, 60'000'000);
    // P and Pause never reached the keyboard port.
    EXPECT_EQ(pc_.in(machine::PortKeyboardData), port_before);
}

TEST(WindowStatsText, SaysRefreshesTimingAndCpu) {
    WindowStats stats;
    stats.shown = show::ShowRefreshes;
    stats.late = 2;
    stats.lost = 1;
    stats.mean_interval_ns = 14'268'123;
    stats.p99_interval_ns = 14'801'000;
    stats.max_interval_ns = 30'000'000;
    stats.show_cpu_ns = 250'000'000;
    stats.present_cpu_ns = 1'146'000'000;
    stats.process_cpu_ns = 2'000'000'000;
    stats.played_ns = 57'330'000'000;
    const std::string text = format_window_stats(stats);
    EXPECT_NE(text.find(std::to_string(show::ShowRefreshes) + " refreshes shown, 2 late (over 1.000 ms), 1 lost\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("interval mean 14.268 ms, p99 14.801 ms, max 30.000 ms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CPU of the show 0.25 s (0.44% of a core), of presenting 1.15 s (2.00% of a core)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("over 57.330 s played\n"), std::string::npos) << text;
    // The process's share is of its own life, not of the time played.
    stats.process_ns = 58'000'000'000;
    EXPECT_NE(format_window_stats(stats).find("CPU of the whole process 2.00 s (3.45% of a core), over its 58.000 s\n"),
              std::string::npos)
        << format_window_stats(stats);

    // A show that ended at once (--from past the end, closed at once): no share of a
    // core over a millisecond of play; the process's over its life.
    WindowStats brief;
    brief.shown = 1;
    brief.show_cpu_ns = 1'000'000;
    brief.present_cpu_ns = 2'000'000;
    brief.process_cpu_ns = 140'000'000;
    brief.played_ns = 378'000;
    brief.process_ns = 310'000'000;
    const std::string short_run = format_window_stats(brief);
    EXPECT_NE(short_run.find("CPU of the show 0.00 s, of presenting 0.00 s, over 0.000 s played (too short for a share "
                             "of a core)\n"),
              std::string::npos)
        << short_run;
    EXPECT_NE(short_run.find("CPU of the whole process 0.14 s (45.16% of a core), over its 0.310 s\n"),
              std::string::npos)
        << short_run;
    // Nothing of the player's when it did nothing.
    EXPECT_EQ(text.find("seek"), std::string::npos) << text;

    stats.first_refresh = 2500;
    stats.first_shown_ns = 142'000'000;
    stats.seeks = 3;
    stats.steps = 1;
    const std::string player = format_window_stats(stats);
    EXPECT_NE(player.find("refresh 2500 shown first, 0.142 s after the start\n"), std::string::npos) << player;
    EXPECT_NE(player.find("3 seeks, 1 step\n"), std::string::npos) << player;
}

// The program itself, in a window on an X server of its own, its standard error on a
// pipe. After the window is lost the program leaves SDL as it stands (every call could
// fail again inside Xlib): the blocks the display libraries hold then are theirs, not
// leaks of the program's.
class ProgramInAWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        server_.reset(XvfbServer::start(error));
        if (server_ == nullptr) {
            if (error.empty()) GTEST_SKIP() << "Xvfb is not installed";
            FAIL() << error;
        }
    }
    void TearDown() override {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        if (err_ >= 0) close(err_);
    }

    void start(std::vector<std::string> arguments) {
        int err_pipe[2];
        ASSERT_EQ(pipe(err_pipe), 0);
        arguments.insert(arguments.begin(), ECHOCUBE_BINARY);
        program_ = fork();
        if (program_ == 0) {
            close(err_pipe[0]);
            dup2(err_pipe[1], STDERR_FILENO);
            setenv("DISPLAY", server_->display().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            unsetenv("SDL_RENDER_DRIVER");
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err_pipe[1]);
        err_ = err_pipe[0];
    }

    // Its standard error until it closes, and its wait() status.
    std::pair<std::string, int> ending() {
        std::string err;
        char buffer[256];
        pollfd readable{err_, POLLIN, 0};
        ssize_t got = 0;
        while (poll(&readable, 1, 20'000) == 1 && (got = read(err_, buffer, sizeof buffer)) > 0) {
            err.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        EXPECT_EQ(waitpid(program_, &status, 0), program_);
        program_ = -1;
        return {err, status};
    }

    std::unique_ptr<XvfbServer> server_;
    pid_t program_ = -1;
    int err_ = -1;
};

// The X server goes away: the show ends through its normal shutdown with exit 3 and
// one line saying so.
TEST_F(ProgramInAWindow, ALostDisplayEndsTheShowWithExit3AndOneLine) {
    start({});
    EXPECT_TRUE(testing::wait_for_window(server_->display(), "echocube", std::chrono::seconds(20)))
        << "the program's window never opened";
    server_.reset();
    const auto [err, status] = ending();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), machine::exit_status(machine::ExitCode::host_failed)) << err;
    EXPECT_EQ(err, "echocube: the display went away (the connection to the window system was lost)\n");
}

// Another program destroys the window (`xdotool windowclose`): the window system then
// refuses to draw it. The show ends as with a lost display, exit 3, with one line that
// says so in the window system's words, and the stats.
TEST_F(ProgramInAWindow, AWindowClosedByAnotherProgramEndsTheShowWithExit3OneLineAndTheStats) {
    start({"--stats"});
    EXPECT_TRUE(testing::wait_for_window_picture(server_->display(), "echocube", std::chrono::seconds(20)))
        << "the program's window never showed a picture";
    EXPECT_TRUE(testing::destroy_window(server_->display(), "echocube"));
    const auto [err, status] = ending();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), machine::exit_status(machine::ExitCode::host_failed)) << err;
    const std::string first_line = err.substr(0, err.find('\n') + 1);
    EXPECT_TRUE(first_line.starts_with("echocube: the window went away: another program closed it (X error Bad"))
        << err;
    EXPECT_NE(err.find("\nechocube: stats: "), std::string::npos) << err;
    EXPECT_EQ(err.find("X Error of failed request"), std::string::npos) << err;
}

// Memory that runs out while the window opens or plays (an address-space limit, from
// what the program starts with up to what it plays in): one line and exit code 3,
// never an abort.
TEST(WindowHostFailure, OutOfMemoryIsOneLineAndExitCode3) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than any limit here leaves";
#endif
    std::string error;
    std::unique_ptr<XvfbServer> server(XvfbServer::start(error));
    if (server == nullptr) {
        if (error.empty()) GTEST_SKIP() << "Xvfb is not installed";
        FAIL() << error;
    }
    ScopedEnv display("DISPLAY", server->display().c_str());
    ScopedEnv driver("SDL_VIDEODRIVER", "x11");
    ScopedEnv render_driver("SDL_RENDER_DRIVER", nullptr);
    const std::filesystem::path folder = testing::new_temp_folder("window");
    constexpr rlim_t Mb = 1024 * 1024;
    const auto limited = [](rlim_t limit) {
        tests::Launch launch;
        launch.address_space_limit = limit;
        return launch;
    };
    rlim_t start = 4 * Mb;
    while (start < 512 * Mb && tests::ProgramRun(folder, {"--version"}, limited(start)).wait() != 0) start += Mb;
    int failed = 0;
    bool played = false;
    for (rlim_t limit = start; limit < start + 256 * Mb && !played; limit += Mb) {
        SCOPED_TRACE(std::to_string(limit / Mb) + " MB");
        tests::ProgramRun run(folder, {}, limited(limit));
        int code = -1;
        bool opened = false;
        for (int i = 0; i < 200 && !opened && !run.ended(code); ++i) {
            opened = testing::wait_for_window(server->display(), "echocube", std::chrono::milliseconds(100));
        }
        // A window that opened plays a moment, unless drawing in it fails; one that
        // plays ends by the signal it is then given.
        if (opened) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (code < 0 && !run.ended(code)) {
            run.signal(SIGTERM);
            EXPECT_EQ(run.wait(), tests::ended_by(SIGTERM)) << run.messages();
            played = true;
            continue;
        }
        ++failed;
        const std::string messages = run.messages();
        EXPECT_EQ(code, machine::exit_status(machine::ExitCode::host_failed)) << messages;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    }
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(played) << "no limit let the window open";
    EXPECT_GT(failed, 0) << "no limit was too little";
}

TEST(WindowHostFailure, NoDisplaySaysWhatToDo) {
    struct Case {
        const char* what;
        const char* video_driver;
        const char* display;
        const char* says;  // the display, by its name
    };
    const Case cases[] = {
        {"X server not running", "x11", ":65000", "cannot open a window on display ':65000'"},
        // SDL would fall back to drawing off screen, where nobody sees the show.
        {"no display at all", nullptr, nullptr, "cannot open a window: DISPLAY is not set"},
        // Not a missing display: a driver SDL does not have.
        {"a video driver SDL does not have", "bogus", nullptr,
         "cannot open a window: SDL_VIDEODRIVER is 'bogus', which this SDL does not have (it has x11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv driver("SDL_VIDEODRIVER", c.video_driver);
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        LibraryLeaksIgnored library_leaks_ignored;
        WindowHost host;
        machine::Pc pc(machine::Profile{}, host);
        auto regs = mode_set(0x13);
        try {
            pc.int10(regs);
            const std::string opened = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
            if (c.video_driver == nullptr && opened != "offscreen" && opened != "dummy") {
                GTEST_SKIP() << "this machine has a display without DISPLAY (" << opened << ")";
            }
            ADD_FAILURE() << "a window opened without a display, on " << opened;
        } catch (const os::Failure& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.says), std::string::npos) << failure.what();
            EXPECT_NE(std::string(failure.what()).find("echocube record"), std::string::npos) << failure.what();
        }
        EXPECT_FALSE(host.window_open());
    }
}

}  // namespace
}  // namespace echocube::host
