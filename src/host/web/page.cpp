/*
 * Carries the page namespace's functions across the boundary between C++ and JavaScript. The EM_JS
 * bodies run as JavaScript and take only numbers, so the C++ wrappers flatten spans, string views
 * and bools into pointers, lengths and ints, and two of them rebuild a struct from an int array
 * that the JavaScript fills in the module's memory. No state is kept between calls. Only
 * wait_for_frame and yield hand the thread back to the browser; the other calls run to their end
 * first.
 */
#include "host/web/page.hpp"

#include <emscripten.h>

// The calls into the page. `Module.page` is the object index.html passes in; the
// arrays it is handed are views of the module's memory, valid during the call.
// clang-format off
EM_ASYNC_JS(double, echocube_page_wait_for_frame, (), {
    return await Module.page.frame();
});
EM_JS(int, echocube_page_held, (), { return Module.page.held() ? 1 : 0; });
EM_JS(int, echocube_page_paused, (), { return Module.page.paused() ? 1 : 0; });
EM_JS(int, echocube_page_next_key, (), { return Module.page.nextKey(); });
// `out` is a byte address, while HEAP32 counts in 4-byte words, hence the shift: address 4096 is
// index 1024. With no command waiting, all three words become 0, which next_command turns into
// Kind::none.
EM_JS(void, echocube_page_next_command, (int* out), {
    const command = Module.page.nextCommand();
    HEAP32[out >> 2] = command ? command.kind : 0;
    HEAP32[(out >> 2) + 1] = command ? command.value : 0;
    HEAP32[(out >> 2) + 2] = command && command.last !== undefined ? command.last : 0;
});
EM_JS(void, echocube_page_display, (const char* first, std::size_t first_length, const char* second,
                                    std::size_t second_length, int shown, int help, double refresh, double total), {
    Module.page.display(UTF8ToString(first, first_length), UTF8ToString(second, second_length), shown !== 0,
                        help !== 0, refresh, total);
});
// The order of these five words is a contract with surface() below, which reads them by position;
// change both together.
EM_JS(void, echocube_page_surface, (int* out), {
    const surface = Module.page.surface();
    HEAP32[out >> 2] = surface.webgl ? 1 : 0;
    HEAP32[(out >> 2) + 1] = surface.width;
    HEAP32[(out >> 2) + 2] = surface.height;
    HEAP32[(out >> 2) + 3] = surface.generation;
    HEAP32[(out >> 2) + 4] = surface.integer ? 1 : 0;
});
EM_JS(void, echocube_page_shown, (double refresh), { Module.page.shown(refresh); });
// subarray makes a view and copies nothing, so the page must use the data before it returns. A
// null for the colours means those handed over earlier still hold.
EM_JS(void, echocube_page_present_indices, (const std::uint8_t* screen, int row_begin, int row_end,
                                            const std::uint32_t* colours, int recoloured), {
    Module.page.presentIndices(HEAPU8.subarray(screen, screen + 64000), row_begin, row_end,
                               recoloured ? HEAPU8.subarray(colours, colours + 1024) : null);
});
// The view is built anew on each call, over the buffer the heap has at that moment. Each area is
// four ints, so 3 areas span 12 words.
EM_JS(void, echocube_page_present_pixels, (const std::uint32_t* pixels, int width, int height, const int* areas,
                                           int count), {
    Module.page.presentPixels(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height,
                              HEAP32.subarray(areas >> 2, (areas >> 2) + count * 4));
});
// slice copies, unlike subarray above, so the page's arrays stay good after the C++ buffers
// change.
EM_JS(void, echocube_page_picture, (double refresh, const std::uint8_t* screen, const std::uint8_t* levels), {
    Module.page.picture(refresh, HEAPU8.slice(screen, screen + 64000), HEAPU8.slice(levels, levels + 768));
});
EM_JS(void, echocube_page_clip_progress, (double done, double total), { Module.page.clipProgress(done, total); });
EM_JS(void, echocube_page_clip_done, (const std::uint8_t* bytes, std::size_t length), {
    Module.page.clipDone(HEAPU8.slice(bytes, bytes + length));
});
EM_JS(void, echocube_page_clip_failed, (const char* text, std::size_t length), {
    Module.page.clipFailed(UTF8ToString(text, length));
});
EM_JS(void, echocube_page_console, (const char* text, std::size_t length), {
    Module.page.console(UTF8ToString(text, length));
});
EM_JS(void, echocube_page_failure, (const char* text, std::size_t length), {
    Module.page.failure(UTF8ToString(text, length));
});
EM_JS(void, echocube_page_progress, (std::uint32_t refreshes, int clock_stood_still), {
    Module.page.progress(refreshes, clock_stood_still !== 0);
});
EM_JS(void, echocube_page_digest, (const char* text, std::size_t length), {
    Module.page.digest(UTF8ToString(text, length));
});
// clang-format on

namespace echocube::host::page {

// The JavaScript bodies are plain text to the C++ compiler and cannot use its constants, so a
// changed size must stop the build here.
static_assert(machine::ScreenBytes == 64000 && machine::DacEntries * sizeof(std::uint32_t) == 1024,
              "the page's calls above take the Screen's and the colours' sizes as numbers");
static_assert(sizeof(picture::PictureRect) == 4 * sizeof(int), "the page reads each area as four ints");

// The await suspends the whole C++ call stack until the page's promise resolves; page events can
// run meanwhile.
double wait_for_frame() { return echocube_page_wait_for_frame(); }
bool held() { return echocube_page_held() != 0; }
void yield() { emscripten_sleep(0); }
bool paused() { return echocube_page_paused() != 0; }
int next_key() { return echocube_page_next_key(); }

// Negative values are refused before the casts, where -1 would become refresh 4294967295.
Command next_command() {
    int values[3] = {};
    echocube_page_next_command(values);
    // The page's kinds: 1 a control, 2 a refresh, 3 a clip from one refresh to another.
    if (values[0] == 1 && values[1] >= 0) return {Command::Kind::control, static_cast<std::uint32_t>(values[1])};
    if (values[0] == 2 && values[1] >= 0) return {Command::Kind::seek, static_cast<std::uint32_t>(values[1])};
    // Both ends count: 10 to 10 is a clip of one refresh, while 10 to 9 falls through to none.
    if (values[0] == 3 && values[1] >= 0 && values[2] >= values[1]) {
        return {Command::Kind::clip, static_cast<std::uint32_t>(values[1]), static_cast<std::uint32_t>(values[2])};
    }
    return {};
}

// The refresh numbers cross as doubles, which hold every 32-bit value exactly; an unsigned int
// above 2147483647 would reach JavaScript negative.
void display(std::string_view first, std::string_view second, bool shown, bool help, std::uint32_t refresh,
             std::uint32_t total) {
    echocube_page_display(first.data(), first.size(), second.data(), second.size(), shown ? 1 : 0, help ? 1 : 0,
                          refresh, total);
}

// A width or height of 0 or less becomes 1, so the pixel buffer sized from it is never empty. The
// generation, values[3], goes last to match the struct's field order.
Surface surface() {
    int values[5] = {};
    echocube_page_surface(values);
    return {values[0] != 0 ? Drawing::webgl : Drawing::canvas, values[1] > 0 ? values[1] : 1,
            values[2] > 0 ? values[2] : 1, values[4] != 0, values[3]};
}

void shown(std::uint64_t refresh) { echocube_page_shown(static_cast<double>(refresh)); }

// When only the colours changed, PageHost passes the empty row range [0, 0) with `recoloured` set.
void present_indices(machine::ScreenView screen, int row_begin, int row_end,
                     std::span<const std::uint32_t, machine::DacEntries> colours, bool recoloured) {
    echocube_page_present_indices(screen.data(), row_begin, row_end, colours.data(), recoloured ? 1 : 0);
}

void present_pixels(const std::uint32_t* pixels, int width, int height, std::span<const picture::PictureRect> areas) {
    // The cast relies on the size check above; the count passed is of rectangles, not ints.
    echocube_page_present_pixels(pixels, width, height, reinterpret_cast<const int*>(areas.data()),
                                 static_cast<int>(areas.size()));
}

void picture(std::uint32_t refresh, machine::ScreenView screen,
             std::span<const std::uint8_t, machine::DacBytes> levels) {
    static_assert(machine::DacBytes == 768, "the page's call above takes the levels' size as a number");
    echocube_page_picture(static_cast<double>(refresh), screen.data(), levels.data());
}

void clip_progress(std::uint32_t done, std::uint32_t total) { echocube_page_clip_progress(done, total); }
void clip_done(std::span<const std::uint8_t> gif) { echocube_page_clip_done(gif.data(), gif.size()); }
void clip_failed(std::string_view message) { echocube_page_clip_failed(message.data(), message.size()); }

// The length travels with the pointer because a string_view need not end in a zero byte.
void console_write(std::string_view text) { echocube_page_console(text.data(), text.size()); }
void failure(std::string_view message) { echocube_page_failure(message.data(), message.size()); }
void progress(std::uint32_t refreshes, bool clock_stood_still) {
    echocube_page_progress(refreshes, clock_stood_still ? 1 : 0);
}
void digest(std::string_view line) { echocube_page_digest(line.data(), line.size()); }

}  // namespace echocube::host::page
