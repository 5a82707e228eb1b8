// Frame conversions of the video output: 32-bit frames to planar 4:2:0 and
// to 24-bit, top-down and flipped, per build (plain, SSE2, AVX2, AVX-512 and
// AVX-512 VNNI where the processor has them, each forced through the test
// mask, and the dispatching entry point unmasked), at the tracking size,
// VGA and 720p. Where libyuv-dev is installed
// its ARGBToI420 and ARGBToRGB24 run in the same executable on the same
// frames, so ratios come from one run (--benchmark_enable_random_interleaving
// interleaves them).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/pixel_converter.h"
#include "support/cpu_levels.h"

#ifdef VOX_HAVE_LIBYUV
#include <libyuv/convert_from_argb.h>
#endif

namespace {

struct Frame {
  explicit Frame(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h * 4) {
    std::mt19937 rng(w * 7919 + h);
    for (auto& b : pixels) b = static_cast<uint8_t>(rng());
  }
  uint32_t width, height;
  std::vector<uint8_t> pixels;
};

size_t I420Bytes(uint32_t w, uint32_t h) { return size_t{w} * h + 2 * ((size_t{w} + 1) / 2) * ((size_t{h} + 1) / 2); }
size_t BgrBytes(uint32_t w, uint32_t h) { return ((size_t{w} * 3 + 3) & ~size_t{3}) * h; }

template <class TConvert>
void Run(benchmark::State& state, size_t (*outputBytes)(uint32_t, uint32_t), TConvert convert) {
  const Frame frame(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  std::vector<uint8_t> out(outputBytes(frame.width, frame.height));
  for (auto _ : state) {
    convert(frame.pixels.data(), out.data(), frame.width, frame.height);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{frame.width} * frame.height);
  state.SetBytesProcessed(state.iterations() * int64_t{frame.width} * frame.height * 4);
}

void Ours(benchmark::State& state, PixelConverterRoutine routine, bool i420) {
  Run(state, i420 ? I420Bytes : BgrBytes,
      [routine](const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h) { routine(s, d, w, h, w * 4); });
}

// One build, forced by the test mask; skipped where the processor lacks it.
void OursMasked(benchmark::State& state, PixelConverterRoutine routine, bool i420, cpu_levels::Level level) {
  if (!cpu_levels::Runs(level)) {
    state.SkipWithError("this build does not run on this processor");
    return;
  }
  CCpuFeatureMask mask(level.mask);
  Ours(state, routine, i420);
}

using namespace cpu_levels;

#define VOX_FRAME_SIZES \
  ->Args({176, 144})->Args({640, 480})->Args({1280, 720})->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond)

BENCHMARK_CAPTURE(OursMasked, BgraToI420_Plain, BgraToI420, true, kPlain) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToI420_Sse2, BgraToI420, true, kSse2) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToI420_Avx2, BgraToI420, true, kAvx2) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToI420_Avx512, BgraToI420, true, kAvx512) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToI420_Avx512Vnni, BgraToI420, true, kAvx512Vnni) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(Ours, BgraToI420, BgraToI420, true) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToI420Flipped_Avx2, BgraToI420Flipped, true, kAvx2) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToI420Flipped_Avx512, BgraToI420Flipped, true, kAvx512) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToI420Flipped_Avx512Vnni, BgraToI420Flipped, true, kAvx512Vnni)
    VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(Ours, BgraToI420Flipped, BgraToI420Flipped, true) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToBgr_Plain, BgraToBgr, false, kPlain) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToBgr_Sse2, BgraToBgr, false, kSse2) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(OursMasked, BgraToBgr_Avx2, BgraToBgr, false, kAvx2) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(Ours, BgraToBgr, BgraToBgr, false) VOX_FRAME_SIZES;
BENCHMARK_CAPTURE(Ours, BgraToBgrFlipped, BgraToBgrFlipped, false) VOX_FRAME_SIZES;

#ifdef VOX_HAVE_LIBYUV
// libyuv's "ARGB" is our BGRA byte order and its "RGB24" our BGR24; a
// negative height reads the rows bottom up, as our flipped conversions do.
template <bool kFlip>
void LibyuvI420(benchmark::State& state) {
  Run(state, I420Bytes, [](const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h) {
    const int cw = static_cast<int>((w + 1) / 2), ch = static_cast<int>((h + 1) / 2);
    uint8_t* u = d + size_t{w} * h;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    libyuv::ARGBToI420(s, static_cast<int>(w * 4), d, static_cast<int>(w), u, cw, v, cw, static_cast<int>(w),
                       kFlip ? -static_cast<int>(h) : static_cast<int>(h));
  });
}
template <bool kFlip>
void LibyuvBgr(benchmark::State& state) {
  Run(state, BgrBytes, [](const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h) {
    libyuv::ARGBToRGB24(s, static_cast<int>(w * 4), d, static_cast<int>((w * 3 + 3) & ~3u), static_cast<int>(w),
                        kFlip ? -static_cast<int>(h) : static_cast<int>(h));
  });
}
BENCHMARK(LibyuvI420<false>)->Name("LibyuvI420") VOX_FRAME_SIZES;
BENCHMARK(LibyuvI420<true>)->Name("LibyuvI420Flipped") VOX_FRAME_SIZES;
BENCHMARK(LibyuvBgr<false>)->Name("LibyuvBgr") VOX_FRAME_SIZES;
BENCHMARK(LibyuvBgr<true>)->Name("LibyuvBgrFlipped") VOX_FRAME_SIZES;
#endif

}  // namespace

BENCHMARK_MAIN();
