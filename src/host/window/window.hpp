// The window on this computer's display, as the window host sees it: shows a
// refresh, says what the user did. Its one implementation draws with SDL2 and lives
// in a plugin of its own (echocube-window.so beside the program) that the program
// loads only when it opens a window, so that recording and exporting never load a
// display library and run on machines that have none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/window/overlay.hpp"
#include "machine/refresh.hpp"
#include "machine/vga.hpp"
#include "picture/refresh_changes.hpp"
#include "player/controls.hpp"

namespace echocube::host {

// What the program says when the connection to the window system breaks.
inline constexpr std::string_view DisplayLostMessage =
    "the display went away (the connection to the window system was lost)";

// The window opens at this many times 320x240 unless --scale says otherwise.
inline constexpr int DefaultWindowScale = 3;

struct WindowOptions {
    // The window's size when it opens (960x720), made smaller if the display cannot
    // hold it.
    int width = machine::ScreenWidth * DefaultWindowScale;
    int height = machine::PictureHeight * DefaultWindowScale;
    bool fullscreen = false;
    // Each Screen pixel a whole number of window pixels (borders around), rather
    // than the sharp-bilinear fit of the whole window.
    bool integer = false;
};

// Something the user did that the host acts on. A key arrives as the key table
// (player/controls.hpp) names it, with its set-1 byte for the simulated keyboard; the
// host decides which it is: a player's control, or a key for the show. The mouse's
// clicks, double-clicks and wheel notches arrive as keys too, by the pseudo-places
// "Click", "DoubleClick", "WheelUp" and "WheelDown" (a double-click's second click
// comes as a click, then as a double-click, as a web page's events do).
struct WindowEvent {
    enum class Type { key, close, lost };
    Type type = Type::key;
    player::KeyPress key;  // its strings live as long as the plugin
    bool down = true;      // pressed, or let go
    bool repeat = false;   // the keyboard's repeat of a key held down
    // The set-1 make code (the release adds 80h itself); 0 for a key with none.
    std::uint8_t scan_code = 0;
};

class Window {
public:
    virtual ~Window() = default;

    // Shows `refresh`, of which `changes` says what differs from the one shown
    // before. The window reads the refresh where the host keeps it, and may read it
    // again (to draw a window that was resized or uncovered) until the next show().
    virtual void show(const machine::Refresh& refresh, const picture::RefreshChanges& changes) = 0;

    // Shows `overlay` over the picture from now on (none: nothing over it), drawn at
    // the next show() or poll().
    virtual void set_overlay(const Overlay& overlay) = 0;

    // The window's title, for the task bar and the window's frame.
    virtual void set_title(std::string_view title) = 0;

    // Fullscreen on and off, and whether it is on. A window made fullscreen keeps its
    // own size to come back to.
    virtual void toggle_fullscreen() = 0;
    virtual bool fullscreen() const = 0;

    // The next thing the user did, if any. A window that was resized or uncovered,
    // or whose overlay changed, is drawn again here, from the last refresh shown.
    virtual bool poll(WindowEvent& event) = 0;

    // How the window is drawn ("software" when the program scales into the window
    // itself; otherwise SDL's renderer's name: "opengl", ...).
    virtual std::string_view renderer_name() const = 0;

    // What the window shows: `width` x `height` pixels of 0xFFRRGGBB, rows top to
    // bottom. Empty if it cannot be read back.
    struct Capture {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
    };
    virtual Capture capture() = 0;

    // After a `lost` event: what happened, for the program to say in one line
    // (DisplayLostMessage for a lost connection; the window system's words for a
    // window it refused to draw, one that another program closed).
    virtual std::string_view lost_message() const = 0;
};

// Opens the window; throws os::Failure (os/error.hpp) if it cannot.
using OpenWindow = std::unique_ptr<Window> (*)(const WindowOptions& options);

// The window plugin's one entry point, found by name when the plugin is loaded.
struct WindowPlugin {
    // Changed whenever this header changes shape, so that a stale plugin is refused.
    int interface_version;
    OpenWindow open;
};
inline constexpr int WindowPluginVersion = 6;
inline constexpr const char* WindowPluginSymbol = "echocube_window_plugin";
inline constexpr const char* WindowPluginFile = "echocube-window.so";

// Where the program looks for its plugin, in order: beside itself (the build folder),
// then its install's private library folder, found from the program's own folder
// (bin/../lib/echocube, wherever the install was put). Never a path from the
// environment: what gets loaded is what was built or installed with the program.
// Throws os::Failure if the program cannot find its own folder.
std::vector<std::filesystem::path> window_plugin_places();

// The first of those places that holds the plugin, if any; nothing is loaded.
std::optional<std::filesystem::path> find_window_plugin();

// The SDL version the plugin was built with.
std::string_view window_plugin_sdl_version();

// Loads the plugin (once) and opens a window with it. Throws os::Failure if the
// plugin is missing or stale, or the window cannot open.
std::unique_ptr<Window> open_window(const WindowOptions& options);

}  // namespace echocube::host
