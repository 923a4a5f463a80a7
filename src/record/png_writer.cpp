#include "record/png_writer.hpp"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "machine/vga.hpp"
#include "os/error.hpp"

namespace echocube::record {

namespace {

// libpng reports through callbacks: keep its message for our own, print nothing.
extern "C" void keep_png_error(png_structp png, png_const_charp message) {
    // The string given to png_create_write_struct(). The message is copied before the jump; libpng
    // requires an error handler not to return, so it ends in encode()'s setjmp.
    auto* reason = static_cast<std::string*>(png_get_error_ptr(png));
    if (reason) *reason = message;
    png_longjmp(png, 1);
}

extern "C" void ignore_png_warning(png_structp, png_const_charp) {}

// Owns the file and libpng's structs, but only borrows `memory`, which its creator keeps alive.
// encode() writes to `memory` if it is set, otherwise to `file`.
struct PngFile {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t>* memory = nullptr;  // instead of `file`
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile() {
        // `info` is still null when creating it failed after `png` succeeded.
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (file) std::fclose(file);
    }
};

extern "C" void append_png_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* memory = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    // Nothing is thrown through libpng's C frames: no memory is libpng's own error.
    bool kept = true;
    try {
        memory->insert(memory->end(), data, data + size);
    } catch (...) {
        kept = false;
    }
    if (!kept) png_error(png, "out of memory");
}

// Given explicitly because libpng would replace a null flush function with its own, which treats
// the output pointer as a FILE.
extern "C" void flush_nothing(png_structp) {}

// What encode() relies on: exactly width * height indices, so no row reads past the end, factors
// of at least 1 to divide by, and a palette that 8-bit indices can address. A 320x200 picture
// needs 64,000 indices; 768 palette bytes are 256 entries.
bool valid(const PngImage& image) {
    const std::size_t entries = image.palette_rgb6.size() / 3;
    return image.width > 0 && image.height > 0 && image.scale_x >= 1 && image.scale_y >= 1 && image.aspect_x >= 1 &&
           image.aspect_y >= 1 && image.indices.size() == static_cast<std::size_t>(image.width) * image.height &&
           entries > 0 && entries <= 256;
}

// The mask keeps the level within 0 to 63, so 0x7F counts as 63.
std::uint8_t expand(std::uint8_t level6) { return machine::expand_6_to_8(static_cast<std::uint8_t>(level6 & 63)); }

// The pHYs chunk's pixels per unit across and down. A pixel's width to height is
// down to across: a 5:6 pixel at scale 1 is 6 across and 5 down.
struct PixelsPerUnit {
    png_uint_32 across = 1;
    png_uint_32 down = 1;
};

// A written pixel is aspect_x / scale_x wide and aspect_y / scale_y tall; multiplying both by
// scale_x * scale_y keeps them whole. For 5:6 at scale 5 by 6 that gives 30 and 30, reduced to 1
// and 1.
PixelsPerUnit pixels_per_unit(const PngImage& image) {
    const int shown_width = image.aspect_x * image.scale_y;
    const int shown_height = image.aspect_y * image.scale_x;
    const int common = std::gcd(shown_width, shown_height);
    return {static_cast<png_uint_32>(shown_height / common), static_cast<png_uint_32>(shown_width / common)};
}

// Marks the written pixels' shape where they are not square.
void set_pixel_shape(const PngFile& out, const PixelsPerUnit& shape) {
    // With the unit unknown, the chunk states only a ratio, not a physical size.
    if (shape.across != shape.down) png_set_pHYs(out.png, out.info, shape.across, shape.down, PNG_RESOLUTION_UNKNOWN);
}

// Writes the picture through libpng. Returns false when libpng reported an error
// (its message is in the error pointer's string, and errno says why a write failed).
bool encode(PngFile& out, const PngImage& image) {
    const std::size_t entries = image.palette_rgb6.size() / 3;
    const int width = image.width * image.scale_x;
    const int height = image.height * image.scale_y;
    std::vector<png_color> palette(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        palette[i] = {expand(image.palette_rgb6[3 * i]), expand(image.palette_rgb6[3 * i + 1]),
                      expand(image.palette_rgb6[3 * i + 2])};
    }
    std::vector<png_byte> alpha;
    if (image.transparent_index && *image.transparent_index < entries) {
        alpha.assign(*image.transparent_index + 1u, 255);
        alpha.back() = 0;
    }
    std::vector<png_byte> row(static_cast<std::size_t>(width));
    const PixelsPerUnit shape = pixels_per_unit(image);
    // Nothing set before this point changes after it, so a longjmp back finds it whole.
    if (setjmp(png_jmpbuf(out.png))) return false;
    if (out.memory) {
        png_set_write_fn(out.png, out.memory, append_png_bytes, flush_nothing);
    } else {
        png_init_io(out.png, out.file);
    }
    png_set_IHDR(out.png, out.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(out.png, out.info, palette.data(), static_cast<int>(entries));
    if (!alpha.empty()) {
        png_set_tRNS(out.png, out.info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
    set_pixel_shape(out, shape);
    // A picture row repeated scale_y times is written by one rule, so that the bytes
    // follow from the pixels alone:
    // - a row all of one index: every copy as it is (filter None), so that an area of
    //   one colour stays one run of bytes from row to row;
    // - any other row: its first copy as it is (None), its repeats as their
    //   difference from the row above (filter Up), all zeros, which zlib codes at once
    //   instead of searching for the copy 1,601 bytes back.
    // The rows go to zlib as one stream at level 6, a 32 KiB window, memory level 8 and
    // the default strategy (libpng's defaults but the strategy), in IDAT chunks of
    // 8,192 bytes, the last one shorter. Every picture of the show is then smaller than
    // with every row stored as it is (22% in all), or the same, for less work.
    // libpng must know from the first row that Up will be used, so that row has both
    // allowed: with nothing above it Up would give the same bytes, and libpng keeps
    // None on a tie. (libpng would choose the strategy for filtered data once Up is
    // allowed, which makes these pictures a quarter larger: the default is set.)
    // The page makes the same file by the same rule (src/host/web/picture.js): a change
    // here is one there too, and make test-web holds the two to each other.
    const bool repeats = image.scale_y > 1;
    if (repeats) png_set_filter(out.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_UP);
    png_set_compression_strategy(out.png, Z_DEFAULT_STRATEGY);
    png_write_info(out.png, out.info);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* source = image.indices.data() + static_cast<std::size_t>(y) * image.width;
        png_byte* pixel = row.data();
        for (int x = 0; x < image.width; ++x) {
            for (int copy = 0; copy < image.scale_x; ++copy) *pixel++ = source[x];
        }
        const bool one_index = std::memcmp(source, source + 1, static_cast<std::size_t>(image.width) - 1) == 0;
        if (repeats && y > 0) png_set_filter(out.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_write_row(out.png, row.data());
        if (repeats) png_set_filter(out.png, PNG_FILTER_TYPE_BASE, one_index ? PNG_FILTER_NONE : PNG_FILTER_UP);
        for (int repeat = 1; repeat < image.scale_y; ++repeat) png_write_row(out.png, row.data());
    }
    png_write_end(out.png, out.info);
    return true;
}

}  // namespace

PngImage screen_image(const machine::Refresh& refresh, ScreenScale scale) {
    PngImage image;
    image.width = machine::ScreenWidth;
    image.height = machine::ScreenHeight;
    image.indices = refresh.screen;
    image.palette_rgb6 = refresh.levels;
    image.scale_x = scale.x;
    image.scale_y = scale.y;
    // The unscaled pixel's shape, whatever the scale; pixels_per_unit() works out what scaling
    // leaves of it.
    image.aspect_x = machine::PixelShape::num;
    image.aspect_y = machine::PixelShape::den;
    return image;
}

std::vector<std::uint8_t> encode_png(const PngImage& image) {
    if (!valid(image)) throw os::Failure("cannot make the picture: the image is not valid");
    std::vector<std::uint8_t> bytes;
    PngFile out;
    out.memory = &bytes;
    std::string reason;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, keep_png_error, ignore_png_warning);
    out.info = out.png ? png_create_info_struct(out.png) : nullptr;
    // One test covers both structs, as `info` stays null when `png` is.
    if (!out.info) throw os::Failure("cannot make the picture: out of memory");
    if (!encode(out, image)) throw os::Failure("cannot make the picture: " + reason);
    return bytes;
}

void write_png(const std::filesystem::path& path, const PngImage& image) {
    const std::string what = "cannot write " + path.string() + ": ";
    // Checked before fopen(), whose "wb" would already have emptied an existing file.
    if (!valid(image)) throw os::Failure(what + "the image is not valid");
    PngFile out;
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) {
        const std::error_code error = os::last_error();
        throw os::Failure(what + os::describe(error), error);
    }
    std::string reason;
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, keep_png_error, ignore_png_warning);
    out.info = out.png ? png_create_info_struct(out.png) : nullptr;
    if (!out.info) throw os::Failure(what + "out of memory");
    // Cleared so that an error left by an earlier call is not reported as the reason for this one.
    errno = 0;
    if (!encode(out, image)) {
        // errno says why a write failed; libpng's own reason covers the rest.
        const std::error_code error = os::last_error();
        throw os::Failure(what + (error ? os::describe(error) : reason), error);
    }
    // stdio may still hold the last bytes, so a full disk can show only here, after encode() has
    // succeeded.
    if (std::fflush(out.file) != 0 || std::ferror(out.file)) {
        const std::error_code error = os::last_error();
        throw os::Failure(what + os::describe(error), error);
    }
}

}  // namespace echocube::record
