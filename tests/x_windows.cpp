#include "x_windows.hpp"

#include <X11/Xlib.h>

#include <thread>

namespace echocube::testing {

namespace {

bool has_window(Display* display, ::Window window, std::string_view title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool found = title == name;
        XFree(name);
        if (found) return true;
    }
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) found = has_window(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

bool wait_for_window(const std::string& display_name, std::string_view title, std::chrono::milliseconds timeout) {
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

}  // namespace echocube::testing
