// One avatar frame: clear, blend-shape update, mesh drawing and copy-out of
// a generated avatar of about 3,000 triangles with 16 head targets, per
// output size, quality and output format, on one thread. Heap allocations
// per frame are counted through the allocator entry points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/avatar_pipeline.h"
#include "support/cpu_levels.h"

namespace {
bool g_counting = false;
uint64_t g_allocations = 0;
}  // namespace

// The sanitizers bring their own allocator: count only in plain builds.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

extern "C" {
void* malloc(size_t n) {
  if (g_counting) ++g_allocations;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  if (g_counting) ++g_allocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  if (g_counting) ++g_allocations;
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

const char* kHeadTargets[16] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"};

// args: width, height, quality (render options), output (0 32-bit, 1 4:2:0);
// level: the processor-feature level that picks the pixel loop's build.
void RenderFrameWith(benchmark::State& state, const cpu_levels::Level& level) {
  if (!cpu_levels::Runs(level)) {
    state.SkipWithError("this processor lacks the build");
    return;
  }
  CCpuFeatureMask mask(level.mask);
  const uint32_t width = static_cast<uint32_t>(state.range(0)), height = static_cast<uint32_t>(state.range(1));
  const uint32_t quality = static_cast<uint32_t>(state.range(2));
  const bool i420 = state.range(3) != 0;
  testmodel::AvatarShape shape;
  shape.headSegments = 64;
  shape.headRings = 16;
  shape.bodyColumns = 32;
  shape.bodyRows = 16;
  testmodel::CAvatarPipeline pipeline(i420 ? 3 : 0, i420 ? 1 : 0);
  if (pipeline.Configure(width, height, quality) != 0 || pipeline.Load(shape) != 0) {
    state.SkipWithError("avatar did not load");
    return;
  }
  CMesh* head = pipeline.Head();
  CMesh* body = pipeline.Body();
  // Blending runs as its own stage here; the scene then only draws.
  head->EnableMorph(false);
  body->EnableMorph(false);
  const uint32_t triangles = head->TriangleCount() + body->TriangleCount();
  testmodel::FrameTimes times;
  uint64_t frames = 0, allocations = 0;
  const auto frame = [&](uint64_t index) {
    const float t = static_cast<float>(index) * 0.04f;
    for (int k = 0; k < 16; ++k)
      head->MorphController()->SetWeight(kHeadTargets[k], kHeadTargets[k], 0.5f + 0.5f * std::sin(t + k));
    body->MorphController()->SetWeight("0", "Breath", 0.5f + 0.5f * std::sin(t * 0.3f));
    head->SetRotation(0.05f * std::sin(t), 0.1f * std::sin(t * 0.7f), 0.05f * std::sin(t * 1.3f));
    body->SetRotation(0, 0, 0);
    head->SetScale(1, 1, 1);
    body->SetScale(1, 1, 1);
  };
  // Warm up: the first frames fill the whole buffer and touch fresh pages.
  for (uint64_t k = 0; k < 3; ++k) {
    frame(k);
    pipeline.Render();
  }
  for (auto _ : state) {
    frame(frames + 3);
    g_counting = true;
    const uint64_t before = g_allocations;
    const auto t0 = Clock::now();
    pipeline.device.Clear();
    const auto t1 = Clock::now();
    body->MorphController()->Apply();
    head->MorphController()->Apply();
    const auto t2 = Clock::now();
    pipeline.scene.Draw();
    pipeline.device.Present();
    const auto t3 = Clock::now();
    pipeline.device.CopyFrameOut(pipeline.output.data());
    const auto t4 = Clock::now();
    g_counting = false;
    allocations += g_allocations - before;
    benchmark::DoNotOptimize(pipeline.output.data());
    times.clear += Ms(t0, t1), times.morph += Ms(t1, t2), times.draw += Ms(t2, t3), times.copy += Ms(t3, t4);
    ++frames;
  }
  const double n = static_cast<double>(frames);
  state.counters["clear_ms"] = times.clear / n;
  state.counters["morph_ms"] = times.morph / n;
  state.counters["draw_ms"] = times.draw / n;
  state.counters["copy_ms"] = times.copy / n;
  state.counters["frame_ms"] = (times.clear + times.morph + times.draw + times.copy) / n;
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / n;
  state.counters["triangles"] = triangles;
}

void Sizes(benchmark::internal::Benchmark* b) {
  const int sizes[3][2] = {{176, 144}, {640, 480}, {1280, 720}};
  for (int output : {0, 1})
    for (const auto& size : sizes)
      for (int quality : {0, 1, 3}) b->Args({size[0], size[1], quality, output});
  b->ArgNames({"w", "h", "q", "i420"});
  // On a shared machine the least disturbed repetition is the best estimate.
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->Unit(benchmark::kMillisecond);
}

void RenderFrame(benchmark::State& state) { RenderFrameWith(state, cpu_levels::kFastest); }

// The pixel loop's builds side by side at the sizes a session uses; fill is
// the build's number (0 one pixel, 1 SSE2, 2 AVX2, 3 AVX-512), forced by the
// test mask.
void RenderFrameFill(benchmark::State& state) {
  static constexpr cpu_levels::Level kFills[] = {cpu_levels::kPlain, cpu_levels::kSse2, cpu_levels::kAvx2,
                                                 cpu_levels::kAvx512};
  RenderFrameWith(state, kFills[state.range(4)]);
}

BENCHMARK(RenderFrame)->Apply(Sizes);
BENCHMARK(RenderFrameFill)
    ->ArgNames({"w", "h", "q", "i420", "fill"})
    ->ArgsProduct({{640}, {480}, {1}, {0}, {0, 2, 3}})
    ->ArgsProduct({{1280}, {720}, {1}, {0}, {0, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
