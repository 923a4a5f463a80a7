// The title picture: a lake in a mountain valley under a wide sky, framed by
// pine-covered hills. The logo stands over the middle of it; the sky, a high sun
// and a band of cloud show above the logo, the lake and the hills below it.
//
// First colouring: a clear day. Second colouring (PictureTargetColours): dusk, the
// same pixels in other colours: the sky deepens from gold at the horizon to indigo,
// the high sun turns into a pale moon, stars come out, a low sun that matched the
// daylight horizon appears as a setting disc, and its glints show on the water.
#include <cmath>

#include "tools/assetgen/artgen.hpp"

namespace echocube::assetgen {

namespace {

constexpr int Width = assets::TitlePictureWidth;
constexpr int Height = assets::TitlePictureHeight;
constexpr int Horizon = 160;  // the lake's shore line

// Palette entries of the picture.
constexpr int Sky = 224;  // 12 levels, zenith to horizon
constexpr int SkyLevels = 12;
constexpr int Glint = 236;  // sparkles on the water
constexpr int Star = 237;   // the zenith's colour by day, stars at dusk
constexpr int CloudLight = 238;
constexpr int CloudShade = 239;
constexpr int HighSun = 240;   // core, then rim: the sun by day, the moon at dusk
constexpr int LowSun = 242;    // core, then rim: the horizon's colour by day, the setting sun at dusk
constexpr int Mountain = 244;  // 4 shades, lit to dark
constexpr int Hill = 248;      // 4 shades, lit to dark
constexpr int Water = 252;     // 4 shades, dark to light

struct Mood {
    Rgb sky[SkyLevels];
    Rgb glint, star, cloud_light, cloud_shade, high_sun_core, high_sun_rim, low_sun_core, low_sun_rim;
    Rgb mountain[4];
    Rgb hill[4];
    Rgb water[4];
};

// A gradient through a few key colours, sampled at `levels` points.
void gradient(Rgb* out, int levels, const Rgb* keys, int key_count) {
    for (int i = 0; i < levels; ++i) {
        double t = static_cast<double>(i) / (levels - 1) * (key_count - 1);
        int k = floor_int(t);
        if (k >= key_count - 1) k = key_count - 2;
        out[i] = mix_rgb(keys[k], keys[k + 1], t - k);
    }
}

Mood day_mood() {
    Mood m;
    const Rgb sky_keys[] = {{6, 14, 38}, {12, 26, 50}, {22, 40, 58}, {36, 50, 62}, {48, 57, 63}};
    gradient(m.sky, SkyLevels, sky_keys, 5);
    m.glint = {44, 54, 62};
    m.star = m.sky[0];
    m.cloud_light = {62, 63, 63};
    m.cloud_shade = {44, 50, 58};
    m.high_sun_core = {63, 63, 56};
    m.high_sun_rim = {63, 58, 40};
    m.low_sun_core = m.sky[SkyLevels - 1];
    m.low_sun_rim = m.sky[SkyLevels - 1];
    m.mountain[0] = {34, 42, 54};
    m.mountain[1] = {26, 34, 48};
    m.mountain[2] = {19, 27, 42};
    m.mountain[3] = {14, 21, 36};
    m.hill[0] = {20, 36, 16};
    m.hill[1] = {13, 28, 13};
    m.hill[2] = {8, 20, 11};
    m.hill[3] = {4, 12, 8};
    m.water[0] = {8, 20, 36};
    m.water[1] = {14, 30, 46};
    m.water[2] = {22, 40, 54};
    m.water[3] = {34, 48, 60};
    return m;
}

Mood dusk_mood() {
    Mood m;
    const Rgb sky_keys[] = {{3, 2, 14}, {12, 5, 26}, {30, 10, 34}, {50, 20, 30}, {61, 36, 18}, {63, 50, 24}};
    gradient(m.sky, SkyLevels, sky_keys, 6);
    m.glint = {63, 46, 18};
    m.star = {52, 52, 60};
    m.cloud_light = {62, 36, 34};
    m.cloud_shade = {30, 12, 32};
    m.high_sun_core = {54, 56, 60};
    m.high_sun_rim = {30, 30, 42};
    m.low_sun_core = {63, 62, 44};
    m.low_sun_rim = {63, 42, 14};
    m.mountain[0] = {40, 18, 34};
    m.mountain[1] = {30, 12, 30};
    m.mountain[2] = {21, 8, 25};
    m.mountain[3] = {14, 5, 19};
    m.hill[0] = {16, 6, 16};
    m.hill[1] = {10, 4, 12};
    m.hill[2] = {6, 2, 9};
    m.hill[3] = {3, 1, 6};
    m.water[0] = {6, 3, 16};
    m.water[1] = {16, 7, 26};
    m.water[2] = {34, 14, 32};
    m.water[3] = {52, 28, 26};
    return m;
}

void store(std::uint8_t* palette, const Mood& m) {
    auto put = [palette](int entry, Rgb c) {
        std::uint8_t* p = palette + (entry - Sky) * 3;
        p[0] = static_cast<std::uint8_t>(c.r);
        p[1] = static_cast<std::uint8_t>(c.g);
        p[2] = static_cast<std::uint8_t>(c.b);
    };
    for (int i = 0; i < SkyLevels; ++i) put(Sky + i, m.sky[i]);
    put(Glint, m.glint);
    put(Star, m.star);
    put(CloudLight, m.cloud_light);
    put(CloudShade, m.cloud_shade);
    put(HighSun, m.high_sun_core);
    put(HighSun + 1, m.high_sun_rim);
    put(LowSun, m.low_sun_core);
    put(LowSun + 1, m.low_sun_rim);
    for (int i = 0; i < 4; ++i) {
        put(Mountain + i, m.mountain[i]);
        put(Hill + i, m.hill[i]);
        put(Water + i, m.water[i]);
    }
}

// The high sun, up to the right of the logo, and the low sun on the horizon.
constexpr double HighSunX = 268.0, HighSunY = 27.0, HighSunRadius = 13.0;
constexpr double LowSunX = 160.0, LowSunY = 151.0, LowSunRadius = 17.0;

double distance(double x0, double y0, double x1, double y1) {
    double dx = x1 - x0, dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

// Sky brightness 0..1 from zenith to horizon, flat over the last rows so that the low
// sun's daytime colour matches the sky around it.
double sky_t(double y) { return clamp01(y / 136.0); }

// The far range's ridge line: jagged peaks on both sides of a low pass in the
// middle, where the sun sets.
double mountain_ridge(double x) {
    double n = fractal_noise(x / 34.0, 0.5, 10, 1, 4, 11);
    double ridged = 1.0 - std::fabs(2.0 * n - 1.0);
    double pass = smoothstep(14.0, 70.0, std::fabs(x - LowSunX));
    return 154.0 - (10.0 + 30.0 * ridged) * (0.25 + 0.75 * pass);
}

// The near hills rise at both sides and leave the middle of the lake open.
double hill_ridge(double x) {
    double edge = std::fabs(x - 160.0) / 160.0;  // 0 in the middle, 1 at the sides
    double rise = smoothstep(0.35, 1.0, edge);
    double roll = fractal_noise(x / 30.0, 3.5, 11, 1, 3, 23);
    return 206.0 - 86.0 * rise - 10.0 * roll;
}

// Pine trees along the hills: returns true when (x, y) is inside one, with its
// lit side in `lit`.
bool in_pine(double x, double y, bool& lit) {
    const double spacing = 7.0;
    int cell = floor_int(x / spacing);
    for (int c = cell - 2; c <= cell + 2; ++c) {
        double h = hash01(static_cast<std::uint32_t>(c + 100), 7, 31);
        double cx = (c + 0.5) * spacing + (hash01(static_cast<std::uint32_t>(c + 100), 9, 31) - 0.5) * 4.0;
        double base = hill_ridge(cx) + 3.0;
        if (base > 186.0) continue;  // no trees on the open shore in the middle
        double height = 10.0 + 14.0 * h;
        double top = base - height;
        if (y < top || y > base) continue;
        double half = (y - top) / height * 4.5 + 0.5;
        // Ragged tiers of branches.
        half *= 0.75 + 0.25 * std::fabs(sin_turns((y - top) / 5.0));
        if (std::fabs(x - cx) <= half) {
            lit = x < cx;
            return true;
        }
    }
    return false;
}

// The entry of the scene above the water at (x, y), y < Horizon.
int scene_entry(int x, int y, bool reflected) {
    const double fx = x + 0.5, fy = y + 0.5;

    // Near hills with their pines.
    const double hill = hill_ridge(fx);
    bool lit = false;
    if (fy >= hill || in_pine(fx, fy, lit)) {
        if (fy < hill) return Hill + (lit ? 0 : 2);
        const double depth = clamp01((fy - hill) / 40.0);
        double shine = 0.55 * fractal_noise(fx / 9.0, fy / 6.0, 64, 64, 3, 41);
        return Hill + 1 + dither_level(clamp01(depth * 0.9 + 0.35 - shine * 0.6), 3, x, y);
    }

    // The far range: two-tone faces split along each peak's spine, the faces that
    // fall away to the right (toward the day's sun) lit; snow on the high peaks.
    const double ridge = mountain_ridge(fx);
    if (fy >= ridge) {
        const double depth = fy - ridge;
        const double d = 1.5 + depth * 0.8;
        const double fall = mountain_ridge(fx + d) - mountain_ridge(fx - d);  // > 0: falls to the right
        const double grain = fractal_noise(fx / 5.0 + fy / 7.0, fy / 2.5, 64, 64, 2, 53) - 0.5;
        const double light = fall / (2.0 * d) + 0.6 * grain;
        if (ridge < 132.0 && depth < (132.0 - ridge) * 0.55 + 1.5 + 2.0 * grain) {
            return Mountain + (light > -0.05 ? 0 : 1);
        }
        const double foot = smoothstep(0.0, 1.0, (fy - 138.0) / (Horizon - 138.0));
        if (light > 0.0) return Mountain + 1 + dither_level(foot * 0.6, 2, x, y);
        return Mountain + 2 + dither_level(0.3 + foot * 0.7, 2, x, y);
    }

    // The suns.
    if (distance(fx, fy, LowSunX, LowSunY) <= LowSunRadius) {
        return distance(fx, fy, LowSunX, LowSunY) <= LowSunRadius - 3.0 ? LowSun : LowSun + 1;
    }
    const double sun = distance(fx, fy, HighSunX, HighSunY);
    if (sun <= HighSunRadius) return sun <= HighSunRadius - 2.5 ? HighSun : HighSun + 1;
    if (sun <= HighSunRadius + 6.0 && bayer(x, y) < 0.5 - (sun - HighSunRadius) / 12.0) return HighSun + 1;

    // A long band of cloud above the logo, and wisps lower down.
    if (!reflected && y < 56) {
        double band = 1.0 - std::fabs(fy - 30.0 - 8.0 * sin_turns(fx / 400.0)) / 22.0;
        double n = fractal_noise(fx / 48.0, fy / 7.0, 7, 29, 4, 61);
        double cloud = n * 0.9 + band * 0.55 - 0.78;
        if (cloud > 0.0) {
            double under = fractal_noise(fx / 48.0, (fy + 3.0) / 7.0, 7, 29, 4, 61) * 0.9 + band * 0.55 - 0.78;
            return (under > cloud + 0.012 || cloud < 0.03) ? CloudShade : CloudLight;
        }
    }

    // Stars in the darkest sky.
    const int level = dither_level(sky_t(fy), SkyLevels, x, y);
    if (!reflected && level <= 1 && hash01(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 71) < 0.012) {
        return Star;
    }
    return Sky + level;
}

// The lake below the shore line mirrors the scene, darker and broken by ripples.
int water_entry(int x, int y) {
    const double depth = y - Horizon + 0.5;  // rows below the shore
    const double ripple = 1.5 * sin_turns(depth * depth / 90.0 + x / 97.0) * clamp01(depth / 12.0);
    int mx = x + floor_int(ripple + 0.5);
    if (mx < 0) mx = 0;
    if (mx >= Width) mx = Width - 1;
    int my = Horizon - 1 - static_cast<int>(depth);
    if (my < 0) my = 0;
    const int above = scene_entry(mx, my, true);

    // The low sun's glitter: broken horizontal streaks below it, narrowing with depth.
    const double from_sun = std::fabs(x + 0.5 - LowSunX);
    const double streak = fractal_noise((x + 0.5) / 5.0, depth / 1.5, 64, 64, 2, 83);
    if (from_sun < LowSunRadius * (1.0 - depth / 70.0) && streak > 0.55) return Glint;

    if (above >= Hill && above < Hill + 4) return Hill + 3;
    if (above >= Mountain && above < Mountain + 4) return Water + (above == Mountain ? 1 : 0);
    // Nearer the viewer the water mirrors sky from higher up, which is darker.
    double t = (above >= Sky && above < Sky + SkyLevels) ? sky_t(Horizon - depth * 3.2) : 1.0;
    // Ripple crests catch more light.
    const double crest = fractal_noise((x + 0.5) / 24.0, depth / 1.2, 16, 64, 2, 89);
    t = t * 0.85 + (crest - 0.5) * 0.45;
    return Water + dither_level(t, 4, x, y);
}

}  // namespace

void make_title_picture(Artwork& art) {
    store(art.palette.data() + Sky * 3, day_mood());
    store(art.targets.data(), dusk_mood());

    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            int entry = y < Horizon ? scene_entry(x, y, false) : water_entry(x, y);
            // The near hills come down to the bottom edge in front of the water.
            if (y >= Horizon) {
                bool lit = false;
                double hill = hill_ridge(x + 0.5);
                if (y + 0.5 >= hill || in_pine(x + 0.5, y + 0.5, lit)) entry = scene_entry(x, y, false);
            }
            art.picture[y * Width + x] = static_cast<std::uint8_t>(entry);
        }
    }
    // The tail read by the wobble on the last row: 64 bytes of 0, then 16 of 255.
    for (int i = 0; i < assets::TitlePictureTailBytes; ++i)
        art.picture[assets::TitlePicturePixels + i] = i < 64 ? 0 : 255;
}

}  // namespace echocube::assetgen
