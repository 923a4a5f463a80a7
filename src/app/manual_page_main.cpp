// echocube_manual TEMPLATE OUT NAME=VALUE...: writes the manual page, the template
// with each @NAME@ and the command line's options filled in. Run at build time; OUT
// is written under a temporary name and renamed, so it is whole or absent.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/manual_page.hpp"
#include "os/error.hpp"
#include "record/output_file.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: echocube_manual TEMPLATE OUT NAME=VALUE...\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw echocube::os::Failure(std::string("cannot read ") + argv[1]);
        const std::string page_template((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<std::string_view> values(argv + 3, argv + argc);
        const std::string page = echocube::app::manual_page(page_template, values);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(page.data());
        echocube::record::write_file(argv[2], std::span(bytes, page.size()));
    } catch (const echocube::os::Failure& failure) {
        std::fprintf(stderr, "echocube_manual: %s\n", failure.what());
        return 1;
    }
    return 0;
}
