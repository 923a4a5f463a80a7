// The logo and the backdrop tile, both in palette entries 1-10.
//
// The logo spells ECHOCUBE in bold, rounded block letters built from signed
// distance shapes (rounded boxes, unions and cut-outs), shaded as chrome: a cold
// sky gradient down to a white horizon line across the middle of the letters, warm
// gold below it, a bevel lit from the upper left, a short extrusion toward the
// lower right and a dark outline around everything. The backdrop tile is a field
// of small isometric cubes in the same colours.
#include <algorithm>
#include <cmath>

#include "tools/assetgen/artgen.hpp"

namespace echocube::assetgen {

namespace {

// Entries 1-10. Every component is at least 31, so eight brightening steps of 4
// reach white, and at least the backdrop fade floors (8, 15, 13).
constexpr int Outline = 1;
constexpr int ChromeDark = 2;  // 2-5: the cold upper half, dark to light
constexpr int Highlight = 6;   // the horizon line and the lit bevel
constexpr int GoldDark = 7;    // 7-10: the warm lower half, dark to light
constexpr int LogoTransparent = 255;

const Rgb LogoColours[10] = {
    {31, 31, 40},  // 1 outline
    {31, 36, 61},  // 2 deep blue
    {35, 45, 63},  // 3
    {42, 54, 63},  // 4
    {51, 60, 63},  // 5 pale sky
    {63, 63, 63},  // 6 white
    {50, 34, 31},  // 7 bronze
    {58, 42, 31},  // 8
    {63, 51, 31},  // 9
    {63, 60, 40},  // 10 pale gold
};

struct Vec {
    double x, y;
};

// A box from (x0, y0) to (x1, y1) with corner radii top-left, top-right,
// bottom-right, bottom-left; negative inside.
struct Box {
    double x0, y0, x1, y1;
    double tl, tr, br, bl;
};

double box_sdf(const Box& b, Vec p) {
    const double cx = (b.x0 + b.x1) * 0.5, cy = (b.y0 + b.y1) * 0.5;
    const double hx = (b.x1 - b.x0) * 0.5, hy = (b.y1 - b.y0) * 0.5;
    const double px = p.x - cx, py = p.y - cy;
    const double r = px < 0 ? (py < 0 ? b.tl : b.bl) : (py < 0 ? b.tr : b.br);
    const double qx = std::fabs(px) - hx + r, qy = std::fabs(py) - hy + r;
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

double rounded(double x0, double y0, double x1, double y1, double r, Vec p) {
    return box_sdf({x0, y0, x1, y1, r, r, r, r}, p);
}

double cut(double a, double b) { return std::max(a, -b); }

// Letter cell: W wide, H high, stems S thick, bars T thick, outer corner radius R.
constexpr double W = 25.0;
constexpr double H = 64.0;
constexpr double S = 7.0;
constexpr double T = 9.0;
constexpr double R = 9.0;
constexpr double Mid = H * 0.5;

double letter_e(Vec p) {
    double stem = box_sdf({0, 0, S + 2, H, R, 0, 0, R}, p);
    double top = box_sdf({0, 0, W, T, R, 2, 2, 0}, p);
    double mid = rounded(0, Mid - T * 0.5, W - 4, Mid + T * 0.5, 2, p);
    double bottom = box_sdf({0, H - T, W, H, 0, 2, 2, R}, p);
    return std::min({stem, top, mid, bottom});
}

// An O whose counter runs out through the right side.
double letter_c(Vec p) { return cut(rounded(0, 0, W, H, R, p), rounded(S, T, W + 20, H - T, 3, p)); }

double letter_h(Vec p) {
    double left = rounded(0, 0, S, H, 2, p);
    double right = rounded(W - S, 0, W, H, 2, p);
    double bar = rounded(0, Mid - T * 0.5, W, Mid + T * 0.5, 1, p);
    return std::min({left, right, bar});
}

double letter_o(Vec p) { return cut(rounded(0, 0, W, H, R, p), rounded(S, T, W - S, H - T, 3, p)); }

double letter_u(Vec p) {
    double shape = box_sdf({0, 0, W, H, 2, 2, R, R}, p);
    return cut(shape, box_sdf({S, -10, W - S, H - T, 0, 0, 3, 3}, p));
}

double letter_b(Vec p) {
    // Two bowls, the upper one narrower, with a notch where they meet on the right.
    const double upper_bottom = Mid + T * 0.5;
    double upper = box_sdf({0, 0, W - 3, upper_bottom, 0, R - 1, R - 1, 0}, p);
    double lower = box_sdf({0, Mid - T * 0.5, W, H, 0, R, R, 0}, p);
    double outer = std::min(upper, lower);
    double notch = box_sdf({W - 4, Mid - 1.5, W + 4, Mid + 1.5, 1.5, 0, 0, 1.5}, p);
    double upper_hole = rounded(S, T, W - 3 - S, Mid - T * 0.5, 2, p);
    double lower_hole = rounded(S, Mid + T * 0.5, W - S, H - T, 2, p);
    return cut(cut(cut(outer, upper_hole), lower_hole), notch);
}

// The word's layout inside the 240 x 90 image.
constexpr double Gap = 4.0;
constexpr double Left = 5.5;
constexpr double Top = 9.0;

double word_sdf(Vec p) {
    using Letter = double (*)(Vec);
    static constexpr Letter letters[8] = {letter_e, letter_c, letter_h, letter_o,
                                          letter_c, letter_u, letter_b, letter_e};
    double d = 1e9;
    for (int i = 0; i < 8; ++i) {
        const double ox = Left + i * (W + Gap);
        if (p.x < ox - 6 || p.x > ox + W + 6) continue;
        d = std::min(d, letters[i]({p.x - ox, p.y - Top}));
    }
    return d;
}

// How far the extrusion reaches, down and to the right.
constexpr int ExtrudeSteps = 3;

double extruded_sdf(Vec p) {
    double d = word_sdf(p);
    for (int k = 1; k <= ExtrudeSteps; ++k) d = std::min(d, word_sdf({p.x - 0.34 * k, p.y - k}));
    return d;
}

int logo_pixel(int x, int y) {
    const Vec p{x + 0.5, y + 0.5};
    const double d = word_sdf(p);
    if (d <= 0.0) {
        // Bevel: the outward normal of the nearest edge against light from the upper left.
        const double e = 0.5;
        double nx = word_sdf({p.x + e, p.y}) - word_sdf({p.x - e, p.y});
        double ny = word_sdf({p.x, p.y + e}) - word_sdf({p.x, p.y - e});
        const double len = std::sqrt(nx * nx + ny * ny);
        const double v = (p.y - Top) / H;  // 0 at the top of the letters, 1 at the bottom
        const bool upper = v < 0.5;
        if (d > -2.0 && len > 1e-6) {
            const double facing = (-0.6 * nx - 0.8 * ny) / len;
            if (facing > 0.35) return upper ? Highlight : GoldDark + 3;
            if (facing < -0.35) return upper ? ChromeDark : GoldDark;
        }
        // The horizon line: a thin white band just above the middle.
        if (v >= 0.47 && v < 0.5) return Highlight;
        if (upper) {
            // Dark at the top, brightening to the horizon.
            const double t = v / 0.47;
            return ChromeDark + dither_level(t * t, 4, x, y);
        }
        // Dark just under the horizon, brightening to the bottom.
        const double t = (v - 0.5) / 0.5;
        return GoldDark + dither_level(std::sqrt(t), 4, x, y);
    }
    const double ext = extruded_sdf(p);
    if (ext <= 0.0) return (p.y - Top) / H < 0.5 ? ChromeDark : GoldDark;
    if (ext <= 1.8) return Outline;
    return LogoTransparent;
}

// The backdrop: tumbling blocks, isometric cubes packed on a hexagonal lattice 16
// apart across and 10 down, every other row shifted by 8, each cube shown by its
// three faces alone (lit top, mid left, dark right). The lattice repeats every
// 32 x 20 pixels, the tile, so the tile has no seam. One cube in four is gold.
enum class Face { top, left, right };

struct CubeCell {
    Face face;
    bool gold;
};

CubeCell cube_cell(double x, double y) {
    CubeCell best{Face::top, false};
    double best_score = 1e9;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            const double cx = 16.0 * i + 8.0 * (j & 1), cy = 10.0 * j;
            const double u = x - cx, v = y - cy;
            // The hexagon's own distance (16 wide, top rhombus 8 high, sides 6): inside when at most 1.
            const double score = std::max(std::fabs(u) / 8.0, (std::fabs(v) + std::fabs(u) / 2.0) / 7.0);
            if (score < best_score) {
                best_score = score;
                best.gold = ((i % 2) + 2) % 2 == 1 && ((j % 2) + 2) % 2 == 0;
                best.face = v < 1.0 - std::fabs(u) / 2.0 ? Face::top : (u < 0 ? Face::left : Face::right);
            }
        }
    }
    return best;
}

void make_backdrop_tile(Artwork& art) {
    constexpr int TW = 32, TH = 20;
    for (int y = 0; y < TH; ++y) {
        for (int x = 0; x < TW; ++x) {
            const CubeCell c = cube_cell(x + 0.5, y + 0.5);
            int v;
            switch (c.face) {
                case Face::top: v = c.gold ? GoldDark + 2 : ChromeDark + 1; break;
                case Face::left: v = c.gold ? GoldDark + 1 : ChromeDark; break;
                default: v = c.gold ? GoldDark : Outline; break;
            }
            art.tile[y * TW + x] = static_cast<std::uint8_t>(v);
        }
    }
}

}  // namespace

void make_logo_and_tile(Artwork& art) {
    for (int k = 0; k < 10; ++k) set_entry(art.palette, 1 + k, LogoColours[k]);
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 240; ++x) {
            int v = (y < 4 || y > 86) ? LogoTransparent : logo_pixel(x, y);
            art.logo[y * 240 + x] = static_cast<std::uint8_t>(v);
        }
    }
    make_backdrop_tile(art);
}

}  // namespace echocube::assetgen
