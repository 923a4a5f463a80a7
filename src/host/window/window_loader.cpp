#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "host/window/window.hpp"
#include "os/error.hpp"
#include "os/stop.hpp"

namespace echocube::host {

namespace {

// The module's entry point, loaded once: the module stays for the life of the
// process (SDL and the window system's libraries cannot be unloaded safely).
const DisplayModule* load_module() {
    static const DisplayModule* module = nullptr;
    if (module != nullptr) return module;
    std::error_code error;
    // Only the folder of the program itself is searched, never a path from the
    // environment: what gets loaded is what was built or installed with it.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw os::Failure("cannot find the program's own folder to load the window module: " + error.message());
    const std::filesystem::path path = program.parent_path() / DisplayModuleFile;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw os::Failure("cannot load the window module (" + std::string(why != nullptr ? why : path.string()) +
                          "). It is built beside the program (make run); install SDL2 (scripts/setup-debian.sh) "
                          "if it names a missing library; `echocube record OUT` plays the show without a window.");
    }
    using Entry = const DisplayModule* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, DisplayModuleSymbol));
    const DisplayModule* found = entry != nullptr ? entry() : nullptr;
    if (found == nullptr || found->interface_version != DisplayInterfaceVersion || found->open == nullptr) {
        dlclose(handle);
        throw os::Failure("the window module " + path.string() +
                          " was built from other sources than this program: build both again (make run).");
    }
    module = found;
    return module;
}

}  // namespace

std::unique_ptr<Display> open_display(const DisplayOptions& options) { return load_module()->open(options); }

}  // namespace echocube::host
