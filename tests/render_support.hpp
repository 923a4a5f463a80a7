// Helpers for the renderer's tests: frames with guard bytes around them and texture
// blocks whose texels show the coordinates they were read at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/types.hpp"

namespace echocube::render::test_support {

inline CubePose pose_of(std::uint16_t ax, std::uint16_t ay, std::uint16_t az, std::int16_t distance = 0) {
    CubePose pose;
    pose.angle_x = ax;
    pose.angle_y = ay;
    pose.angle_z = az;
    pose.camera_distance = distance;
    return pose;
}

// A width x height frame inside a buffer whose guard bytes on both sides must stay
// untouched; every byte starts as `fill`.
class GuardedFrame {
public:
    static constexpr std::size_t GuardBytes = 4096;
    static constexpr std::uint8_t Guard = 0xA5;

    GuardedFrame(int width, int height, std::uint8_t fill = 0)
        : width_(width),
          height_(height),
          bytes_(2 * GuardBytes + static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Guard) {
        std::fill(pixels(), pixels() + size(), fill);
    }

    FrameTarget target() { return {pixels(), width_, height_}; }
    std::uint8_t* pixels() { return bytes_.data() + GuardBytes; }
    const std::uint8_t* pixels() const { return bytes_.data() + GuardBytes; }
    std::size_t size() const { return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_); }
    std::uint8_t at(int x, int y) const { return pixels()[static_cast<std::size_t>(y * width_ + x)]; }
    std::vector<std::uint8_t> frame() const { return {pixels(), pixels() + size()}; }

    bool guards_intact() const {
        for (std::size_t i = 0; i < GuardBytes; ++i) {
            if (bytes_[i] != Guard || bytes_[bytes_.size() - 1 - i] != Guard) return false;
        }
        return true;
    }

private:
    int width_, height_;
    std::vector<std::uint8_t> bytes_;
};

// A block whose every byte is `value(offset)`.
template <typename Value>
std::unique_ptr<TextureBlock> block_of(Value value) {
    auto block = std::make_unique<TextureBlock>();
    for (std::size_t i = 0; i < TextureBlock::Bytes; ++i) block->bytes[i] = value(i);
    return block;
}

// Texels that show the u they are read at, from any origin that is a multiple of 256.
inline std::unique_ptr<TextureBlock> u_block() {
    return block_of([](std::size_t i) { return static_cast<std::uint8_t>(i & 0xFF); });
}
// Texels that show the v they are read at, from the BigTexture's origin.
inline std::unique_ptr<TextureBlock> v_block() {
    return block_of(
        [](std::size_t i) { return static_cast<std::uint8_t>(((i - TextureBlock::BigTextureOffset) >> 8) & 0xFF); });
}

}  // namespace echocube::render::test_support
