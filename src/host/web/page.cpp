#include "host/web/page.hpp"

#include <emscripten.h>

#include "machine/bus.hpp"

// The calls into the page. `Module.page` is the object index.html passes in.
// clang-format off
EM_ASYNC_JS(void, echocube_page_wait_for_frame, (), {
    await new Promise((resolve) => requestAnimationFrame(resolve));
});
EM_JS(int, echocube_page_paused, (), { return Module.page.paused() ? 1 : 0; });
EM_JS(int, echocube_page_next_key, (), { return Module.page.nextKey(); });
EM_JS(void, echocube_page_present, (const std::uint32_t* rgba, std::size_t bytes, std::uint32_t border,
                                    double refresh), {
    Module.page.present(new Uint8ClampedArray(HEAPU8.buffer, rgba, bytes), border >>> 0, refresh);
});
EM_JS(void, echocube_page_console, (const char* text, std::size_t length), {
    Module.page.console(UTF8ToString(text, length));
});
EM_JS(void, echocube_page_failure, (const char* text, std::size_t length), {
    Module.page.failure(UTF8ToString(text, length));
});
EM_JS(void, echocube_page_progress, (std::uint32_t refreshes), { Module.page.progress(refreshes); });
EM_JS(void, echocube_page_digest, (const char* text, std::size_t length), {
    Module.page.digest(UTF8ToString(text, length));
});
// clang-format on

namespace echocube::host::page {

void wait_for_frame() { echocube_page_wait_for_frame(); }
void yield() { emscripten_sleep(0); }
bool paused() { return echocube_page_paused() != 0; }
int next_key() { return echocube_page_next_key(); }
void present(const std::uint32_t* rgba, std::uint32_t border, std::uint64_t refresh) {
    echocube_page_present(rgba, machine::ScreenBytes * sizeof(std::uint32_t), border, static_cast<double>(refresh));
}
void console_write(std::string_view text) { echocube_page_console(text.data(), text.size()); }
void failure(std::string_view message) { echocube_page_failure(message.data(), message.size()); }
void progress(std::uint32_t refreshes) { echocube_page_progress(refreshes); }
void digest(std::string_view line) { echocube_page_digest(line.data(), line.size()); }

}  // namespace echocube::host::page
