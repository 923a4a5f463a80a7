// The stream digest's speed: SHA-256 of refreshes as the hash recorder takes them
// (64,000 Screen bytes, then the DAC's 768), in bytes a second; compare with
// `openssl dgst -sha256` of a raw recording, the same computation from a file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "machine/vga.hpp"
#include "record/stream_digest.hpp"

namespace {

void digest_refreshes(benchmark::State& state) {
    std::vector<std::uint8_t> screen(echocube::machine::ScreenBytes);
    for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    const echocube::machine::ScreenView view(screen.data(), screen.size());
    const echocube::machine::Dac dac;
    echocube::record::StreamDigest digest;
    const echocube::machine::Refresh refresh{view, dac.levels(), dac.colours()};
    for (auto _ : state) digest.update_refresh(refresh);
    benchmark::DoNotOptimize(digest.digest());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(screen.size() + echocube::machine::DacBytes));
}
BENCHMARK(digest_refreshes);

}  // namespace
