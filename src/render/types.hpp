// The cube renderer's shared state: the pose, the projected corners, the quad being
// drawn, the per-row edge tables, the texture block and the frame drawn into.
// One instance of each lives for the whole run; routines receive them by reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace echocube::render {

// Angles in 1024ths of a turn, reduced to 0..1023 by project_cube and stored back.
// The camera distance is in model units (the cube's corners are at +-2048).
struct CubePose {
    std::uint16_t angle_x = 0;
    std::uint16_t angle_y = 512;
    std::uint16_t angle_z = 0;
    std::int16_t camera_distance = 0;
};

// The per-frame turn that the clip and the window phases drive: increments added to
// the pose's angles in 16 bits, left unreduced until the next projection.
struct AngleStep {
    std::uint16_t x, y, z;
};

inline void turn(CubePose& pose, AngleStep step) {
    pose.angle_x = static_cast<std::uint16_t>(pose.angle_x + step.x);
    pose.angle_y = static_cast<std::uint16_t>(pose.angle_y + step.y);
    pose.angle_z = static_cast<std::uint16_t>(pose.angle_z + step.z);
}

// Projected x and y of the eight CubeModel corners, in pixels of the frame drawn.
struct ScreenVertices {
    std::array<std::int16_t, 8> screen_x{};
    std::array<std::int16_t, 8> screen_y{};
};

// The one face being drawn. Texture coordinates belong to the corner numbers and are
// the same for every face; they start as the narrow set (1,1) (64,1) (64,64) (1,64).
// texture_origin is the byte offset in the TextureBlock of texel (0, 0); texel (u, v)
// is at texture_origin + 256 * v + u.
struct Quad {
    std::array<std::int16_t, 4> corner_x{};
    std::array<std::int16_t, 4> corner_y{};
    std::array<std::uint8_t, 4> tex_u{1, 64, 64, 1};
    std::array<std::uint8_t, 4> tex_v{1, 1, 64, 64};
    std::uint32_t texture_origin = 0;
};

// Per frame row 0..255: the span's first column, the column after it, and the
// texture coordinates at both ends (u in the low byte, v in the high byte).
// Never cleared: entries keep what was last stored.
struct EdgeTables {
    std::array<std::int16_t, 256> left_x{};
    std::array<std::int16_t, 256> right_x{};
    std::array<std::uint16_t, 256> left_uv{};
    std::array<std::uint16_t, 256> right_uv{};
};

// All textures in one contiguous block, so that a texel window of 65,536 bytes from
// any texture origin the show selects lies inside it:
//   sheet position 0      the TextureSheet (values 1..32)
//   positions 1..8        the ShadedSheets, position p holding shade 8 - p
//   after the sheets      the BigTexture
// Every origin the show selects is a multiple of 4 into the block, which starts on
// four bytes, so that a filler may read the texels four bytes at a time.
struct alignas(4) TextureBlock {
    static constexpr std::size_t SheetBytes = 16384;
    static constexpr std::size_t SheetCount = 9;
    static constexpr std::size_t BigTextureOffset = SheetBytes * SheetCount;  // 147,456
    static constexpr std::size_t Bytes = BigTextureOffset + 65536;            // 212,992

    static constexpr std::uint32_t sheet_offset(unsigned position) {
        return static_cast<std::uint32_t>(position * SheetBytes);
    }

    std::array<std::uint8_t, Bytes> bytes{};
};

// A frame in the arena that the scanner draws into: `width` bytes a row, `height`
// rows, no gaps. Window frames are 200 x 133, clip frames 128 x 90.
struct FrameTarget {
    std::uint8_t* pixels;
    int width;
    int height;
};

// The CubeWindow: a window frame's row r is screen row 28 + r and its column c is
// screen column 72 + c. Frames carry 133 rows; only rows 0 to 131 are shown, the
// window's last screen row (160) coming from the backdrop.
inline constexpr int WindowFrameWidth = 200;
inline constexpr int WindowFrameHeight = 133;
inline constexpr int WindowX = 72;
inline constexpr int WindowY = 28;
inline constexpr int WindowShownRows = 132;
inline constexpr int ClipFrameWidth = 128;
inline constexpr int ClipFrameHeight = 90;

// Where the cube's centre projects in each frame kind.
inline constexpr std::int16_t WindowCentreX = 96;
inline constexpr std::int16_t WindowCentreY = 66;
inline constexpr std::int16_t ClipCentreX = 64;
inline constexpr std::int16_t ClipCentreY = 45;

}  // namespace echocube::render
