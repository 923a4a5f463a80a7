/*
 * Looks at, and can destroy, another program's windows through the X server, so a test can check
 * what that program really shows. Each public function opens its own connection to the named
 * display, finds the window by its title from the root window down, and closes the connection
 * before returning. An X error handler that swallows errors stays installed for the whole call. A
 * display that can't be opened gives the same false or empty result as a missing window.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace echocube::testing {

namespace {

// While it lives, a request the server refuses is no failure of the test's: a window
// being looked at may go away between being found and being asked about (a program
// that ends), which Xlib's own handler would end the whole test program for.
class ErrorsIgnored {
public:
    // Xlib keeps one error handler for the whole process, not one per display, so the previous one
    // is saved here and put back by the destructor.
    ErrorsIgnored() : previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    ~ErrorsIgnored() { XSetErrorHandler(previous_); }
    ErrorsIgnored(const ErrorsIgnored&) = delete;
    ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

private:
    int (*previous_)(Display*, XErrorEvent*);
};

// The window titled `title` (or "`title` - ...") under `window`, or 0.
::Window find_window(Display* display, ::Window window, std::string_view title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const std::string_view named(name);
        // For the title "Cube", the names "Cube" and "Cube - paused" match but "Cubes" does not.
        // The result is computed before XFree because `named` points into the freed memory.
        const bool found =
            named == title || (named.starts_with(title) && named.substr(title.size()).starts_with(" - "));
        XFree(name);
        if (found) return window;
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    // A window that vanished meanwhile counts as having no match, so the search goes on with its
    // siblings.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    ::Window found = 0;
    // Depth first, ending at the first match; a parent's name is tested before its children's.
    for (unsigned i = 0; i < count && found == 0; ++i) found = find_window(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

bool has_window(Display* display, ::Window window, std::string_view title) {
    return find_window(display, window, title) != 0;
}

// Whether the window's centre pixel is not black; X errors (a window not yet
// mapped) read as black.
bool shows_picture(Display* display, ::Window window) {
    XWindowAttributes attributes{};
    // XGetImage fails with an error on a window that isn't viewable, so the map state is tested
    // first.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
    // The server's pending errors are collected while the ignoring handler is still installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (image == nullptr) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Only the low 24 bits count: 0xFF000000 is still black.
    return (pixel & 0xFFFFFF) != 0;
}

}  // namespace

// Searches before looking at the clock, so even a zero timeout gets one search.
bool wait_for_window(const std::string& display_name, std::string_view title, std::chrono::milliseconds timeout) {
    const ErrorsIgnored errors_ignored;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    while (!(found = has_window(display, DefaultRootWindow(display), title)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    return found;
}

// The window is found afresh on each round, so one that is replaced while waiting is still picked
// up. The clock is read first here: a zero timeout returns false without a search.
bool wait_for_window_picture(const std::string& display_name, std::string_view title,
                             std::chrono::milliseconds timeout) {
    const ErrorsIgnored errors_ignored;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        const ::Window window = find_window(display, DefaultRootWindow(display), title);
        shown = window != 0 && shows_picture(display, window);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
    return shown;
}

std::optional<std::string> window_name(const std::string& display_name, std::string_view title) {
    const ErrorsIgnored errors_ignored;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return std::nullopt;
    std::optional<std::string> result;
    if (const ::Window window = find_window(display, DefaultRootWindow(display), title)) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            result = name;
            XFree(name);
        }
    }
    XCloseDisplay(display);
    return result;
}

std::vector<std::uint32_t> window_icon(const std::string& display_name, std::string_view title) {
    const ErrorsIgnored errors_ignored;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return {};
    std::vector<std::uint32_t> icon;
    if (const ::Window window = find_window(display, DefaultRootWindow(display), title)) {
        const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is in 32-bit units, so at most 1048576 values are read; False leaves the
        // property in place.
        if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            // Format 32 comes as longs, whatever their size.
            if (format == 32) {
                const auto* values = reinterpret_cast<const unsigned long*>(data);
                // Where long has 64 bits, the cast keeps the low 32, which hold the value.
                for (unsigned long i = 0; i < count; ++i) icon.push_back(static_cast<std::uint32_t>(values[i]));
            }
            XFree(data);
        }
    }
    XCloseDisplay(display);
    return icon;
}

bool destroy_window(const std::string& display_name, std::string_view title) {
    const ErrorsIgnored errors_ignored;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const ::Window window = find_window(display, DefaultRootWindow(display), title);
    if (window != 0) XDestroyWindow(display, window);
    // Requests are buffered; this waits until the server has handled the destruction, so the
    // window is gone when the caller goes on.
    XSync(display, False);
    XCloseDisplay(display);
    return window != 0;
}

}  // namespace echocube::testing
