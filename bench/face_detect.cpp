// The face search on camera-sized frames at the tracker's settings
// (threshold 0.5, smallest face 30, upright), per processor build, with
// full-size networks of random weights and a full-size cascade; and the
// detector's entry with the built-in tables as the tracker calls it
// (largest face 0.8 of the height) at the tracking sizes.
//
// Random networks would pass windows at whatever rate their weights give;
// here each network's output weights are scaled so that it passes half of
// the windows that reach it on calibration frames, and the cascade passes
// every square (so all of its 4647 weak classifiers run for each hit).
// The counters report what a frame went through.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/detector_fixtures.h"

namespace {

using namespace detector_fixtures;

constexpr double kPassShare = 0.5;
constexpr uint32_t kFramesPerSize = 8;

// A camera-like gray frame: a lighting gradient, shapes of many sizes and
// grays, sensor noise, and two synthetic faces stored bottom row first.
std::vector<uint8_t> MakeFrame(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> v(size_t{w} * h);
  const double base = 60 + 100 * unit(rng), gx = 60 * (unit(rng) - 0.5) / w, gy = 60 * (unit(rng) - 0.5) / h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) v[size_t{y} * w + x] = base + gx * x + gy * y;
  for (int k = 0; k < 25; ++k) {
    const double cx = w * unit(rng), cy = h * unit(rng), rx = 4 + w / 5.0 * unit(rng), ry = 4 + h / 5.0 * unit(rng);
    const double gray = 255 * unit(rng);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        if (dx * dx + dy * dy < 1) v[size_t{y} * w + x] = gray;
      }
  }
  std::vector<uint8_t> frame(v.size());
  std::normal_distribution<double> noise(0.0, 4.0);
  for (size_t i = 0; i < v.size(); ++i) frame[i] = static_cast<uint8_t>(std::clamp(v[i] + noise(rng), 0.0, 255.0));
  for (int k = 0; k < 2; ++k) {
    const uint32_t side = 30 + static_cast<uint32_t>(30 * unit(rng));
    PasteFace(frame, w, static_cast<uint32_t>((w - side) * unit(rng)), static_cast<uint32_t>((h - side) * unit(rng)),
              side);
  }
  return frame;
}

FaceSearchRequest Request(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
  return {frame.data(), w, h, w, 0, 0, w, h, 0.5, 30, h, 0, 0};
}

// Full-size networks and cascade, each network scaled to pass kPassShare of
// the windows that reach it on the calibration frames.
class CBenchModel {
public:
  CBenchModel() {
    std::mt19937 rng(2024);
    for (uint32_t k = 0; k < kFaceNetCount; ++k) m_owned.nets[k] = ScaledRandomNet(static_cast<FaceNetKind>(k), rng);
    m_owned.cascade = CascadeRecord(RandomStandardStages(rng, 0.0f));
    for (uint32_t s = 0; s < 4; ++s) m_calibration.push_back(MakeFrame(320, 240, 900 + s));
    for (uint32_t k = 0; k < kFaceNetCount; ++k) Calibrate(k);
  }
  DetectorModel Model() const { return m_owned.Model(); }
  double Share(uint32_t k) const { return m_shares[k]; }

private:
  // Share of the windows reaching network k that it passes.
  double MeasuredShare(uint32_t k) const {
    uint64_t reached = 0, passed = 0;
    for (const auto& frame : m_calibration) {
      FaceSearchStats stats;
      FaceCandidate out[4];
      SearchFaces(Model(), DetectorBuild::Sse2, Request(frame, 320, 240), out, 4, {0, &stats});
      reached += k == 0 ? stats.prepared : stats.netPassed[k - 1];
      passed += stats.netPassed[k];
    }
    return reached == 0 ? 0.0 : static_cast<double>(passed) / reached;
  }
  void Scale(uint32_t k, double factor) {
    for (float& w : m_owned.nets[k].outWeights) w = static_cast<float>(w * factor);
  }
  // The pass share grows with the output weights' scale: bisect the scale
  // on a log grid.
  void Calibrate(uint32_t k) {
    const std::vector<float> original = m_owned.nets[k].outWeights;
    double lo = -6, hi = 6;
    for (int step = 0; step < 16; ++step) {
      const double mid = 0.5 * (lo + hi);
      m_owned.nets[k].outWeights = original;
      Scale(k, std::exp(mid));
      (MeasuredShare(k) < kPassShare ? lo : hi) = mid;
    }
    m_owned.nets[k].outWeights = original;
    Scale(k, std::exp(0.5 * (lo + hi)));
    m_shares[k] = MeasuredShare(k);
  }

  OwnedModel m_owned;
  std::vector<std::vector<uint8_t>> m_calibration;
  double m_shares[kFaceNetCount] = {};
};

const CBenchModel& BenchModel() {
  static const CBenchModel model;
  return model;
}

void Run(benchmark::State& state, DetectorBuild build) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  const CBenchModel& bench = BenchModel();
  const DetectorModel model = bench.Model();
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t f = 0; f < kFramesPerSize; ++f) frames.push_back(MakeFrame(w, h, 100 * w + f));
  FaceCandidate out[4];
  FaceSearchStats total;
  uint64_t faces = 0;
  uint32_t f = 0;
  for (auto _ : state) {
    FaceSearchStats stats;
    const std::vector<uint8_t>& frame = frames[f++ % kFramesPerSize];
    faces += SearchFaces(model, build, Request(frame, w, h), out, 4, {0, &stats});
    total.windows += stats.windows;
    total.pretestPassed += stats.pretestPassed;
    total.detections += stats.detections;
    total.hits += stats.hits;
    benchmark::DoNotOptimize(out);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["windows"] = static_cast<double>(total.windows) / n;
  state.counters["pretest"] = static_cast<double>(total.pretestPassed) / n;
  state.counters["detections"] = static_cast<double>(total.detections) / n;
  state.counters["hits"] = total.hits / n;
  state.counters["faces"] = static_cast<double>(faces) / n;
  for (uint32_t k = 0; k < kFaceNetCount; ++k) state.counters["share" + std::to_string(k)] = bench.Share(k);
}

void BM_FaceSearch_Fpu(benchmark::State& s) { Run(s, DetectorBuild::Fpu); }
void BM_FaceSearch_Mmx(benchmark::State& s) { Run(s, DetectorBuild::Mmx); }
void BM_FaceSearch_Sse(benchmark::State& s) { Run(s, DetectorBuild::Sse); }
void BM_FaceSearch_Sse2(benchmark::State& s) { Run(s, DetectorBuild::Sse2); }

// On a shared machine the quickest of several repetitions is the figure
// closest to an unloaded core: run with --benchmark_repetitions=N.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define VOX_CAMERA_SIZES                                                                            \
  ->Args({176, 144})->Args({320, 240})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest)
BENCHMARK(BM_FaceSearch_Fpu) VOX_CAMERA_SIZES;
BENCHMARK(BM_FaceSearch_Mmx) VOX_CAMERA_SIZES;
BENCHMARK(BM_FaceSearch_Sse) VOX_CAMERA_SIZES;
BENCHMARK(BM_FaceSearch_Sse2) VOX_CAMERA_SIZES;

// The built-in tables through DetectFaces, the build its processor check
// picks: one detection frame of the tracker at 176 x 144 (and 128 x 96),
// and at 352 x 288 for comparison.
void BM_DetectFaces_BuiltIn(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
  if (!DetectorAvailable()) {
    state.SkipWithError("no built-in detector tables");
    return;
  }
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t f = 0; f < kFramesPerSize; ++f) frames.push_back(MakeFrame(w, h, 100 * w + f));
  FaceCandidate out[1];
  uint64_t faces = 0;
  uint32_t f = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = frames[f++ % kFramesPerSize];
    faces += DetectFaces(out, 1, frame.data(), w, h, w, 0, 0, w, h, 0.5, 30, static_cast<uint32_t>(0.8 * h), 0, 0);
    benchmark::DoNotOptimize(out);
  }
  state.counters["faces"] = static_cast<double>(faces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DetectFaces_BuiltIn)
    ->Args({128, 96})
    ->Args({176, 144})
    ->Args({352, 288})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
