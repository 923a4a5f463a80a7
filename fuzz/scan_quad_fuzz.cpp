// Drives scan_quad with any corners (the whole 16-bit range), any texture coordinates
// and every texture selection the show makes, into a window or clip frame with guard
// bytes on both sides. Checks that nothing outside the frame is written, that the
// texture window lies inside the block (ASan catches any read beyond the block,
// which is a heap object of its exact size), and that every row matches the plain
// reference filler run over the EdgeTables the scanner left behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "render/render.hpp"
#include "render/span.hpp"

namespace {

using namespace echocube::render;

constexpr std::size_t GuardBytes = 1024;
constexpr std::uint8_t Guard = 0xA5;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::int16_t int16() {
        const auto low = byte();
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | byte() << 8));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void check(bool condition) {
    if (!condition) std::abort();
}

const TextureBlock& block() {
    static const TextureBlock* textures = [] {
        auto* made = new TextureBlock;
        for (std::size_t i = 0; i < TextureBlock::Bytes; ++i) {
            made->bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8) * 7 + (i >> 16));
        }
        return made;
    }();
    return *textures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t mode = in.byte();
    const bool window = mode & 1;
    const int width = window ? WindowFrameWidth : ClipFrameWidth;
    const int height = window ? WindowFrameHeight : ClipFrameHeight;

    // 37 selections: the BigTexture, and each sheet position 0..8 with texture 0..3.
    const unsigned selection = in.byte() % 37u;
    Quad quad;
    quad.texture_origin = selection == 36 ? static_cast<std::uint32_t>(TextureBlock::BigTextureOffset)
                                          : TextureBlock::sheet_offset(selection / 4) + 64u * (selection % 4);
    check(quad.texture_origin + 65535u < TextureBlock::Bytes);
    for (std::size_t k = 0; k < 4; ++k) {
        quad.corner_x[k] = in.int16();
        quad.corner_y[k] = in.int16();
        // Often keep corners near the frame, where spans are drawn and clipped.
        if (mode & (2u << k)) {
            quad.corner_x[k] = static_cast<std::int16_t>(quad.corner_x[k] % 400 - 100);
            quad.corner_y[k] = static_cast<std::int16_t>(quad.corner_y[k] % 200 - 30);
        }
        quad.tex_u[k] = in.byte();
        quad.tex_v[k] = in.byte();
    }
    const Quad before = quad;

    const std::size_t frame_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> buffer(2 * GuardBytes + frame_bytes, Guard);
    std::uint8_t* pixels = buffer.data() + GuardBytes;
    std::memset(pixels, 0, frame_bytes);

    EdgeTables edges;
    for (std::size_t r = 0; r < 256; ++r) {
        edges.left_x[r] = in.int16();
        edges.right_x[r] = static_cast<std::int16_t>(edges.left_x[r] + in.byte());
    }
    scan_quad(quad, edges, block(), FrameTarget{pixels, width, height});

    for (std::size_t i = 0; i < GuardBytes; ++i) {
        check(buffer[i] == Guard);
        check(buffer[buffer.size() - 1 - i] == Guard);
    }
    check(std::memcmp(&quad, &before, sizeof quad) == 0);

    // The rows again, with the plain filler over the EdgeTables as left behind.
    std::vector<std::uint8_t> expected(frame_bytes, 0);
    const int top =
        std::max<int>({0, std::min({quad.corner_y[0], quad.corner_y[1], quad.corner_y[2], quad.corner_y[3]})});
    const int bottom = std::min<int>(
        {height, 256, std::max({quad.corner_y[0], quad.corner_y[1], quad.corner_y[2], quad.corner_y[3]})});
    const std::uint8_t* texture = block().bytes.data() + quad.texture_origin;
    for (int r = top; r < bottom; ++r) {
        detail::reference::fill_span_clipped(edges.left_x[r], edges.right_x[r], edges.left_uv[r], edges.right_uv[r],
                                             expected.data() + r * width, texture, 0, width);
    }
    check(std::memcmp(expected.data(), pixels, frame_bytes) == 0);
    return 0;
}
