// `echocube --version`: the version, and what this build holds: the window plugin
// (where the program finds it, and the SDL it is built with; it is not loaded) and
// the libraries of the recorders.
#include <string>

#include "app/command_line.hpp"
#include "echocube_version.hpp"
#include "host/window/window.hpp"
#include "os/error.hpp"
#include "record/libraries.hpp"

namespace echocube::app {

namespace {

// "name" and its value, the values lined up.
std::string item(std::string name, const std::string& value) {
    name.resize(15, ' ');
    return name + value + "\n";
}

std::string window_plugin_line() {
    try {
        if (const auto plugin = host::find_window_plugin()) {
            return plugin->string() + ", built with SDL " + std::string(host::window_plugin_sdl_version());
        }
        std::string places;
        for (const auto& place : host::window_plugin_places())
            places += (places.empty() ? "" : " nor ") + place.string();
        return "missing (neither " + places + " exists): playing in a window needs it, recording does not";
    } catch (const os::Failure& failure) {
        return std::string("cannot tell: ") + failure.what();
    }
}

}  // namespace

std::string version_text() {
    std::string text = "echocube " ECHOCUBE_VERSION "\n";
    text += item("window plugin", window_plugin_line());
    for (const record::LibraryVersion& library : record::library_versions()) {
        text += item(library.name, library.version + ": " + library.use);
    }
    return text;
}

}  // namespace echocube::app
