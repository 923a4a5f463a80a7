// The renderer's speed: the span filler on long and short spans, one face-sized quad,
// and one whole lit window frame (project, clear, cull and draw).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "render/render.hpp"
#include "render/span.hpp"

namespace {

using namespace echocube::render;

// Returns a block the caller owns, filled with the same bytes on every run, so two runs time the
// same texture reads.
std::unique_ptr<TextureBlock> patterned_block() {
    auto block = std::make_unique<TextureBlock>();
    for (std::size_t i = 0; i < TextureBlock::Bytes; ++i) {
        // Kept to its low byte, i * 131 runs through all 256 values in each 256 bytes, 131 being
        // odd, and i >> 8 shifts the next 256 by one. Bytes 0, 1 and 2 are 0, 131 and 6; byte 256
        // is 1.
        block->bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    }
    return block;
}

// Spans of one width with varied texture coordinates, drawn one after another.
void span_benchmark(benchmark::State& state, bool reference) {
    const auto width = static_cast<int>(state.range(0));
    const auto block = patterned_block();
    const std::uint8_t* texture = block->bytes.data() + TextureBlock::BigTextureOffset;
    // The spans start at 20 and the widest is 200, so they end at 220, inside the row.
    std::vector<std::uint8_t> row(256);
    // The fixed seed gives both fillers the same coordinates.
    std::mt19937 random(1);
    std::vector<std::uint16_t> ends(1024);
    for (auto& e : ends) e = static_cast<std::uint16_t>(random());
    std::size_t i = 0;
    for (auto _ : state) {
        // Neighbouring entries make the pair, so one span's right end is the next one's left;
        // after entry 1023 the right end wraps to entry 0.
        const std::uint16_t left = ends[i % 1024], right = ends[(i + 1) % 1024];
        ++i;
        if (reference) {
            detail::reference::fill_span_clipped(20, 20 + width, left, right, row.data(), texture, 0, 256);
        } else {
            fill_span(20, static_cast<std::int16_t>(20 + width), left, right, row.data(), texture);
        }
        // These two make the compiler treat the row as read, so the fill is not dropped.
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * width);
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * width, benchmark::Counter::kIsRate);
}

void BM_FillSpan(benchmark::State& state) { span_benchmark(state, false); }
void BM_FillSpanReference(benchmark::State& state) { span_benchmark(state, true); }
BENCHMARK(BM_FillSpan)->Arg(200)->Arg(64)->Arg(8);
BENCHMARK(BM_FillSpanReference)->Arg(200)->Arg(8);

// A face as large as the window shows them: about 76 x 52 pixels, slightly turned.
void BM_ScanQuadFace(benchmark::State& state) {
    const auto block = patterned_block();
    std::vector<std::uint8_t> frame(WindowFrameWidth * WindowFrameHeight);
    EdgeTables edges;
    Quad quad;
    quad.corner_x = {60, 134, 138, 56};
    quad.corner_y = {38, 42, 94, 90};
    // 192 is 3 x 64, the last of the four textures side by side at this sheet position.
    quad.texture_origin = TextureBlock::sheet_offset(5) + 192;
    for (auto _ : state) {
        // The frame is not cleared between passes, so the figure is the scan alone.
        scan_quad(quad, edges, *block, FrameTarget{frame.data(), WindowFrameWidth, WindowFrameHeight});
        benchmark::ClobberMemory();
    }
    state.counters["quads/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanQuadFace);

// One lit window frame as the lit phases make it, the pose turning each frame.
void BM_LitWindowFrame(benchmark::State& state) {
    const auto block = patterned_block();
    std::vector<std::uint8_t> frame(WindowFrameWidth * WindowFrameHeight);
    EdgeTables edges;
    Quad quad;
    CubePose pose;
    pose.camera_distance = 20000;
    ScreenVertices vertices;
    for (auto _ : state) {
        // The cast wraps the angle within 16 bits: 65535 goes on to 2.
        pose.angle_x = static_cast<std::uint16_t>(pose.angle_x + 3);
        pose.angle_y = static_cast<std::uint16_t>(pose.angle_y + 5);
        pose.angle_z = static_cast<std::uint16_t>(pose.angle_z + 2);
        // The order matters: the vertices must be projected before the faces are drawn from them,
        // and a clear after the draw would wipe the frame.
        project_cube(pose, vertices, WindowCentreX, WindowCentreY);
        std::memset(frame.data(), 0, frame.size());
        draw_faces_lit(vertices, quad, edges, *block, FrameTarget{frame.data(), WindowFrameWidth, WindowFrameHeight});
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LitWindowFrame);

}  // namespace
