/*
 * Finds the window plugin, loads it when a window is first asked for, and passes the window's
 * options to its open function. The places to look in follow from where the running program lies,
 * and the first that holds a regular file is loaded. Its table of functions is kept only after its
 * version is checked. Each failure is thrown as os::Failure, with words for the user.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/window/window.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"

namespace echocube::host {

namespace {

// The plugin's entry point, loaded once: the plugin stays for the life of the
// process (SDL and the window system's libraries cannot be unloaded safely).
const WindowPlugin* load_plugin() {
    // Set only after the checks below, so a load that failed is tried afresh at the next call.
    static const WindowPlugin* plugin = nullptr;
    if (plugin != nullptr) return plugin;
    const std::optional<std::filesystem::path> found_path = find_window_plugin();
    if (!found_path) {
        std::string places;
        for (const std::filesystem::path& place : window_plugin_places()) {
            places += (places.empty() ? "" : " nor ") + place.string();
        }
        throw os::Failure("cannot find the window plugin: neither " + places +
                          " exists. It is built beside the program (make run) and installed with it; "
                          "`echocube record OUT` plays the show without a window.");
    }
    const std::filesystem::path& path = *found_path;
    // RTLD_NOW resolves the plugin's functions here, so a missing one fails the load and not a
    // later call. RTLD_LOCAL keeps its symbols out of the look-ups of libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once into a variable, since dlerror() clears its message when called and may return
        // null.
        const char* said = dlerror();
        const std::string why = said != nullptr ? said : path.string();
        // What to do depends on why: a library that is not there can be installed; a
        // library that could not be mapped (no memory left) is the memory's matter.
        std::string advice = "`echocube record OUT` plays the show without a window.";
        // These are the dynamic loader's own words; a message that matches neither test keeps the
        // general advice.
        if (why.find("cannot open shared object file") != std::string::npos) {
            advice = "Install SDL2 (scripts/setup-debian.sh); " + advice;
        } else if (why.find("failed to map segment") != std::string::npos) {
            advice = "Out of memory: close other programs, or raise the memory limit (ulimit -v); " + advice;
        }
        throw os::Failure("cannot load the window plugin (" + why + "). " + advice);
    }
    using Entry = const WindowPlugin* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, WindowPluginSymbol));
    const WindowPlugin* found = entry != nullptr ? entry() : nullptr;
    // The version is compared before open is read, because a table of another version may be laid
    // out differently.
    if (found == nullptr || found->interface_version != WindowPluginVersion || found->open == nullptr) {
        dlclose(handle);
        throw os::Failure("the window plugin " + path.string() +
                          " was built from other sources than this program: build both again (make run).");
    }
    plugin = found;
    return plugin;
}

}  // namespace

// /proc/self/exe names the running program whatever the current folder is. The order is the order
// of preference: beside the program first. A relative plugin folder is joined to the program's, so
// /usr/bin with ../lib becomes /usr/lib; an absolute one replaces it.
std::vector<std::filesystem::path> window_plugin_places() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw os::Failure("cannot find the program's own folder to load the window plugin: " + error.message());
    const std::filesystem::path folder = program.parent_path();
    return {folder / WindowPluginFile, (folder / ECHOCUBE_PLUGIN_DIR / WindowPluginFile).lexically_normal()};
}

std::optional<std::filesystem::path> find_window_plugin() {
    for (const std::filesystem::path& place : window_plugin_places()) {
        std::error_code error;
        // Given an error code, the test does not throw: a place that cannot be examined counts as
        // not there.
        if (std::filesystem::is_regular_file(place, error)) return place;
    }
    return std::nullopt;
}

std::string_view window_plugin_sdl_version() { return ECHOCUBE_SDL_VERSION; }

std::unique_ptr<Window> open_window(const WindowOptions& options) { return load_plugin()->open(options); }

}  // namespace echocube::host
