// The window on this computer's display, as the window host sees it: shows a
// refresh, says what the user did. Its one implementation draws with SDL2 and lives
// in a module of its own (echocube-window.so beside the program) that the program
// loads only when it opens a window, so that recording and exporting never load a
// display library and run on machines that have none.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "machine/vga.hpp"

namespace echocube::host {

// The window opens at this many times 320x240 unless --scale says otherwise.
inline constexpr int DefaultWindowScale = 3;

struct DisplayOptions {
    // The window's size when it opens (960x720), made smaller if the display cannot
    // hold it.
    int width = machine::ScreenWidth * DefaultWindowScale;
    int height = machine::PictureHeight * DefaultWindowScale;
    bool fullscreen = false;
    // Each Screen pixel a whole number of window pixels (borders around), rather
    // than the sharp-bilinear fit of the whole window.
    bool integer = false;
};

// Something the user did that the host acts on. Keys meant for the simulated
// keyboard arrive as their set-1 bytes; the window's own keys (F11 and Alt+Enter for
// fullscreen, which the display handles itself, F12, Pause and P) never do.
struct DisplayEvent {
    enum class Type { key, screenshot, pause, close, lost };
    Type type = Type::key;
    std::uint8_t scan_code = 0;  // Type::key: the set-1 byte (a release has 80h added)
};

class Display {
public:
    virtual ~Display() = default;

    // Shows a refresh: 320x200 palette indices and the DAC's 256 colours as
    // 0xFFRRGGBB. Cheap when nothing changed since the last one shown.
    virtual void show(std::span<const std::uint8_t> screen, const machine::DacColours& colours) = 0;

    // The next thing the user did, if any. A window that was resized or uncovered
    // is drawn again here, from the last refresh shown.
    virtual bool poll(DisplayEvent& event) = 0;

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
};

// Opens the window; throws os::HostFailure (os/stop.hpp) if it cannot.
using OpenDisplay = std::unique_ptr<Display> (*)(const DisplayOptions& options);

// The window module's one entry point, found by name when the module is loaded.
struct DisplayModule {
    // Changed whenever this header changes shape, so that a stale module is refused.
    int interface_version;
    OpenDisplay open;
};
inline constexpr int DisplayInterfaceVersion = 1;
inline constexpr const char* DisplayModuleSymbol = "echocube_display_module";
inline constexpr const char* DisplayModuleFile = "echocube-window.so";

// Loads the module from the program's own folder (once) and opens a window with it.
// Throws HostFailure if the module is missing or stale, or the window cannot open.
std::unique_ptr<Display> open_display(const DisplayOptions& options);

}  // namespace echocube::host
