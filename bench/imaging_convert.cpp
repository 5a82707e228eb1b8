// Frame conversions of the video output: 32-bit frames to planar 4:2:0 and
// to 24-bit, plain build against the vector build, at the tracking size and
// at VGA.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/pixel_converter.h"

namespace {

struct Frame {
  explicit Frame(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h * 4) {
    std::mt19937 rng(w * 7919 + h);
    for (auto& b : pixels) b = static_cast<uint8_t>(rng());
  }
  uint32_t width, height;
  std::vector<uint8_t> pixels;
};

void Run(benchmark::State& state, PixelConverterRoutine routine, size_t outputBytes) {
  const Frame frame(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  std::vector<uint8_t> out(outputBytes);
  for (auto _ : state) {
    routine(frame.pixels.data(), out.data(), frame.width, frame.height, frame.width * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{frame.width} * frame.height);
}

size_t I420Bytes(const benchmark::State& s) {
  const size_t w = static_cast<size_t>(s.range(0)), h = static_cast<size_t>(s.range(1));
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

size_t BgrBytes(const benchmark::State& s) {
  return ((static_cast<size_t>(s.range(0)) * 3 + 3) & ~size_t{3}) * static_cast<size_t>(s.range(1));
}

void BM_BgraToI420_Plain(benchmark::State& s) { Run(s, BgraToI420Plain, I420Bytes(s)); }
void BM_BgraToI420_Sse2(benchmark::State& s) { Run(s, BgraToI420Sse2, I420Bytes(s)); }
void BM_BgraToBgr_Plain(benchmark::State& s) { Run(s, BgraToBgrPlain, BgrBytes(s)); }
void BM_BgraToBgr_Sse2(benchmark::State& s) { Run(s, BgraToBgrSse2, BgrBytes(s)); }

#define VOX_FRAME_SIZES ->Args({176, 144})->Args({640, 480})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_BgraToI420_Plain) VOX_FRAME_SIZES;
BENCHMARK(BM_BgraToI420_Sse2) VOX_FRAME_SIZES;
BENCHMARK(BM_BgraToBgr_Plain) VOX_FRAME_SIZES;
BENCHMARK(BM_BgraToBgr_Sse2) VOX_FRAME_SIZES;

}  // namespace

BENCHMARK_MAIN();
