#include "host/window/x_errors.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>

namespace echocube::host {

namespace {

// Xlib's functions, from the library SDL loaded: the plugin does not link it itself.
using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IoErrorHandler = int (*)(Display*);
ErrorHandler (*set_error_handler)(ErrorHandler) = nullptr;
IoErrorHandler (*set_io_error_handler)(IoErrorHandler) = nullptr;
int (*get_error_text)(Display*, int, char*, int) = nullptr;
int (*get_error_database_text)(Display*, const char*, const char*, const char*, char*, int) = nullptr;

// The first refusal not yet taken. Xlib calls the handler on the thread that made the
// request, which is the window's: no other thread touches the display.
std::optional<std::string> first_error;

// Xlib calls this when the connection to the server breaks and ends the process
// when it returns; it never returns.
int on_connection_lost(Display*) { throw DisplayLost{}; }

int on_error(Display* display, XErrorEvent* event) {
    if (first_error) return 0;  // the first one says what happened; the rest follow from it
    char text[256] = "";
    if (get_error_text != nullptr) get_error_text(display, event->error_code, text, sizeof text);
    if (text[0] == '\0') std::snprintf(text, sizeof text, "error %d", event->error_code);
    // The request by its name where Xlib's error database has one (core requests);
    // an extension's request by its numbers.
    char number[16];
    std::snprintf(number, sizeof number, "%d", event->request_code);
    char request[128] = "";
    if (get_error_database_text != nullptr) {
        get_error_database_text(display, "XRequest", number, "", request, sizeof request);
    }
    std::string words = text;
    words += ", ";
    if (request[0] != '\0') {
        words += request;
    } else {
        words += "request " + std::string(number) + "." + std::to_string(event->minor_code);
    }
    first_error = words;
    return 0;
}

template <typename Function>
void find(void* xlib, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(xlib, name));
}

}  // namespace

void catch_x_errors() {
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    find(xlib, "XSetErrorHandler", set_error_handler);
    find(xlib, "XSetIOErrorHandler", set_io_error_handler);
    find(xlib, "XGetErrorText", get_error_text);
    find(xlib, "XGetErrorDatabaseText", get_error_database_text);
    if (set_io_error_handler != nullptr) set_io_error_handler(on_connection_lost);
    if (set_error_handler != nullptr) set_error_handler(on_error);
    // The library stays loaded (SDL holds it): only this look-up's hold goes.
    dlclose(xlib);
}

std::optional<std::string> take_x_error() {
    std::optional<std::string> error;
    error.swap(first_error);
    return error;
}

bool x_error_is_about_the_window(const std::string& error) {
    // As XGetErrorText names them: "BadWindow (invalid Window parameter)", ...
    return error.starts_with("BadWindow") || error.starts_with("BadDrawable");
}

}  // namespace echocube::host
