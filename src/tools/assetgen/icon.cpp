// The program's icon: the show's cube seen corner-on from above, each of its three
// visible faces the BigTexture (the rose window) in its own palette, the top lit
// fully and the two sides less, as the lit phases light the faces by their angle to
// the viewer. Drawn at each size on its own, every pixel the average of 8 x 8 samples,
// so the edges are smooth and the outside transparent: 32-bit RGBA PNGs.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/error.hpp"
#include "record/output_file.hpp"
#include "tools/assetgen/artgen.hpp"

namespace echocube::assetgen {

namespace {

constexpr int TextureSize = 256;
constexpr int Samples = 8;  // per pixel, in each direction

struct Vec {
    double x, y;
};

// A face as the picture shows it: the corner where texel (0, 0) is, the edges along
// which u and v grow, and how bright it is.
struct Face {
    Vec origin, u_edge, v_edge;
    double light;
};

// The texture coordinates (0 .. 1 each) of point p on a face, if p is on it.
std::optional<Vec> on_face(const Face& face, Vec p) {
    const double dx = p.x - face.origin.x;
    const double dy = p.y - face.origin.y;
    const double det = face.u_edge.x * face.v_edge.y - face.u_edge.y * face.v_edge.x;
    const double u = (dx * face.v_edge.y - dy * face.v_edge.x) / det;
    const double v = (face.u_edge.x * dy - face.u_edge.y * dx) / det;
    if (u < 0 || u >= 1 || v < 0 || v >= 1) return std::nullopt;
    return Vec{u, v};
}

// sRGB's transfer function, both ways: the samples are averaged in linear light, so
// that fine dark lines among bright panes do not darken a small icon.
double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// A channel in linear light (0 .. 1) from a 6-bit DAC level, shown in 8 bits as the
// program shows it, then lit.
double channel(std::uint8_t level, double light) { return to_linear((level * 255 + 31) / 63 / 255.0) * light; }

std::uint8_t eight_bits(double linear) { return static_cast<std::uint8_t>(to_srgb(linear) * 255 + 0.5); }

std::vector<std::uint8_t> encode_rgba(int size, const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw os::Failure("libpng could not encode the icon");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) {
        png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size) * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::vector<std::uint8_t> icon_pixels(const Artwork& art, int size) {
    // The cube's outline is a regular hexagon of circumradius r about the middle,
    // a margin of 1/32 of the size all round.
    const double s = size;
    const double r = s / 2 - s / 32;
    const double w = r * 0.8660254037844386;  // r cos 30 degrees
    const Vec centre{s / 2, s / 2};
    const std::array<Face, 3> faces = {{
        {{centre.x, centre.y - r}, {w, r / 2}, {-w, r / 2}, 1.0},      // top
        {{centre.x - w, centre.y - r / 2}, {w, r / 2}, {0, r}, 0.78},  // left
        {{centre.x, centre.y}, {w, -r / 2}, {0, r}, 0.58},             // right
    }};
    const double saturation = size <= 24 ? 1.7 : size <= 48 ? 1.35 : 1.0;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double red = 0, green = 0, blue = 0;
            int covered = 0;
            for (int sy = 0; sy < Samples; ++sy) {
                for (int sx = 0; sx < Samples; ++sx) {
                    const Vec p{x + (sx + 0.5) / Samples, y + (sy + 0.5) / Samples};
                    for (const Face& face : faces) {
                        const std::optional<Vec> uv = on_face(face, p);
                        if (!uv) continue;
                        const int tu = static_cast<int>(uv->x * TextureSize);
                        const int tv = static_cast<int>(uv->y * TextureSize);
                        const std::size_t entry = art.big[static_cast<std::size_t>(tv * TextureSize + tu)];
                        red += channel(art.palette[entry * 3], face.light);
                        green += channel(art.palette[entry * 3 + 1], face.light);
                        blue += channel(art.palette[entry * 3 + 2], face.light);
                        ++covered;
                        break;
                    }
                }
            }
            std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + x) * 4];
            if (covered > 0) {
                // Averaging many panes greys a small icon: its colours are pushed
                // away from their grey by as much as the size shrinks the texture.
                const double grey = (red + green + blue) / (3.0 * covered);
                const auto vivid = [&](double c) {
                    return std::clamp(grey + (c / covered - grey) * saturation, 0.0, 1.0);
                };
                pixel[0] = eight_bits(vivid(red));
                pixel[1] = eight_bits(vivid(green));
                pixel[2] = eight_bits(vivid(blue));
            }
            pixel[3] = static_cast<std::uint8_t>((covered * 255 + Samples * Samples / 2) / (Samples * Samples));
        }
    }
    return rgba;
}

std::vector<std::uint8_t> draw_icon(const Artwork& art, int size) { return encode_rgba(size, icon_pixels(art, size)); }

void write_icons(const Artwork& art, const std::filesystem::path& folder) {
    for (const int size : IconSizes) {
        const std::vector<std::uint8_t> png = draw_icon(art, size);
        record::write_file(folder / ("echocube-" + std::to_string(size) + ".png"), png);
    }
}

}  // namespace echocube::assetgen
