// Feature location at a tracking start: one FastExtractFeatures call with the
// built-in face bunch graph on a 176 x 144 frame, the response cache reset
// before it as the feature detector does; and the first one after set-up. The frame is a smooth synthetic
// face-sized pattern (no face pictures ship with the project), so the match
// runs every pass it would run on a real face. Real faces are measured by
// tools/bunchgraph.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "facetrack/feature_extraction.h"

namespace {

std::vector<uint8_t> Frame(int32_t width, int32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double v = 128 + 50 * std::sin(x * 0.31 + y * 0.07) + 40 * std::cos(y * 0.23 - x * 0.13);
      pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
    }
  }
  return pixels;
}

// Only the two eyes given, centred at row 80, as the feature detector calls.
void SeedEyes(double eyeDistance, std::vector<double>& keyPoints, std::vector<double>& probabilities) {
  keyPoints.assign(108, 0.0);
  probabilities.assign(54, 0.0);
  keyPoints[0] = 88.0 - eyeDistance / 2.0;
  keyPoints[1] = 80.0;
  keyPoints[18] = 88.0 + eyeDistance / 2.0;
  keyPoints[19] = 80.0;
  probabilities[0] = probabilities[9] = 1.0;
}

void BM_FastExtractFeatures(benchmark::State& state) {
  const int32_t eyeDistance = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> frame = Frame(176, 144);
  const std::unique_ptr<CBunchGraph> bunchOwner = CreateBuiltinBunchGraph();
  const std::unique_ptr<CBunchGraph> userOwner = CreateEmptyGraph();
  const JetResponseCache cacheOwner = CreateJetResponseCache();
  CBunchGraph* bunchGraph = bunchOwner.get();
  CBunchGraph* userGraph = userOwner.get();
  int32_t** cache = cacheOwner.get();
  std::vector<double> keyPoints, probabilities;
  for (auto _ : state) {
    SeedEyes(eyeDistance, keyPoints, probabilities);
    ResetJetResponseCache(cache);
    benchmark::DoNotOptimize(FastExtractFeatures(frame.data(), 176, 144, 176, keyPoints.data(), probabilities.data(),
                                                 54, 0, bunchGraph, cache, userGraph));
  }
}
BENCHMARK(BM_FastExtractFeatures)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);

// The first feature location after the detector's set-up, as at the first
// track start of a session: the response cache is new (its creation is not
// timed), so the reset and the extraction may also pay for its pages.
void BM_FirstFeatureLocationAfterSetUp(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame(176, 144);
  const std::unique_ptr<CBunchGraph> bunchOwner = CreateBuiltinBunchGraph();
  const std::unique_ptr<CBunchGraph> userOwner = CreateEmptyGraph();
  std::vector<double> keyPoints, probabilities;
  for (auto _ : state) {
    state.PauseTiming();
    JetResponseCache cacheOwner = CreateJetResponseCache();
    SeedEyes(24.0, keyPoints, probabilities);
    state.ResumeTiming();
    ResetJetResponseCache(cacheOwner.get());
    benchmark::DoNotOptimize(FastExtractFeatures(frame.data(), 176, 144, 176, keyPoints.data(), probabilities.data(),
                                                 54, 0, bunchOwner.get(), cacheOwner.get(), userOwner.get()));
    state.PauseTiming();
    cacheOwner.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFeatureLocationAfterSetUp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
