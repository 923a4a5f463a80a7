// echocube_completion bash|zsh OUT: writes the shell's completion script for
// echocube (completion.hpp). Run at build time; OUT is written under a temporary
// name and renamed, so it is whole or absent.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/completion.hpp"
#include "os/error.hpp"
#include "record/output_file.hpp"

int main(int argc, char** argv) {
    const std::string_view shell = argc == 3 ? argv[1] : "";
    if (shell != "bash" && shell != "zsh") {
        std::fprintf(stderr, "usage: echocube_completion bash|zsh OUT\n");
        return 2;
    }
    try {
        const std::string script = shell == "bash" ? echocube::app::bash_completion() : echocube::app::zsh_completion();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(script.data());
        echocube::record::write_file(argv[2], std::span(bytes, script.size()));
    } catch (const echocube::os::Failure& failure) {
        std::fprintf(stderr, "echocube_completion: %s\n", failure.what());
        return 1;
    }
    return 0;
}
