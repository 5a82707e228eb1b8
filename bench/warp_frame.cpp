// One frame of the warp path (DrawWarpPair: transform, projection, dirty
// rectangles, spans, then Present) on the hand-made warp scene, with the
// head turning every frame. The grids hold 3,922 triangles, the size of the
// sample avatar's head and body (3.94k); bench_sample_avatar gives the
// software device's figure for the sample itself. Args: width, height,
// builds (0 the plain ones through the test mask, 1 the fastest this
// processor runs; the variant word is the processor-feature point's).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "platform/cpu_dispatch.h"
#include "support/warp_fixture.h"

namespace {

constexpr uint32_t kHeadQuads = 40, kBodyQuads = 19;  // 3,200 + 722 triangles

void Turn(warpfixture::CWarpFixture& f, uint64_t n) {
  const float t = static_cast<float>(n);
  f.Pose(0.3f * std::sin(0.1f * t), 0.5f * std::sin(0.05f * t));
}

void BM_WarpFrame(benchmark::State& state) {
  warpfixture::CWarpFixture f;
  if (f.Configure(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)), 0, kHeadQuads,
                  kBodyQuads) != 0) {
    state.SkipWithError("scene did not build");
    return;
  }
  CCpuFeatureMask mask(state.range(2) != 0 ? kCpuAllBuilds : kCpuPlainBuildsOnly);
  const uint32_t variant = DispatchFeatureWord();
  uint64_t n = 0;
  for (auto _ : state) {
    Turn(f, n++);
    f.device.DrawWarpPair(f.Node("Head")->FrameState(), f.head->Record(), f.Node("Body")->FrameState(),
                          f.body->Record(), variant);
    f.device.Present();
  }
  state.counters["triangles"] = f.head->TriangleCount() + f.body->TriangleCount();
}

}  // namespace

BENCHMARK(BM_WarpFrame)->Args({640, 480, 0})->Args({640, 480, 1})->Args({176, 144, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
