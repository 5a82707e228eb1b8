// Face tracking core: one rigid tracking frame (point-tracking step, rigid
// phase, re-anchoring) on rendered faces at the tracking sizes, model
// construction, and the Lucas-Kanade step alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "face_render.h"
#include "facetrack/facetrack.h"
#include "facetrack/tracking_object.h"
#include "rigid_track.h"

namespace {

// Frames and truth share indices: truth[f] holds the features rendered into frames[f].
struct Sequence {
  std::vector<std::unique_ptr<CImageBuffer>> frames;
  std::vector<RenderTruth> truth;
};

// The first 60 frames of the 300-frame mixed motion with a painted face,
// eyes 30 px apart at 176 pixels wide (in proportion at other sizes).
const Sequence& Rendered(int32_t width, int32_t height) {
  // Static so it outlives the cached frames, which are created with a pointer to it.
  static CAlignedAllocator allocator;
  static std::vector<std::pair<int32_t, Sequence>> cache;
  // The lookup compares width only; each size benchmarked here has a different width.
  for (auto& [w, s] : cache) {
    if (w == width) return s;
  }
  Sequence s;
  const HeadModelData& head = BuiltinHeadModel();
  CFaceRenderer renderer(head);
  FaceTexture texture = MakeProceduralTexture(3);
  RenderOptions options;
  options.width = width;
  options.height = height;
  options.noise = 2.0f;
  // The eye spacing scales with width: at 128 pixels it is 30 * 128 / 176, about 21.8 px.
  const RenderPose start = CentredStartPose(width, height, 30.0f * width / 176.0f);
  for (int32_t f = 0; f < 60; ++f) {
    auto frame = std::make_unique<CImageBuffer>(&allocator);
    RenderTruth truth;
    // A seed per frame gives each frame its own noise while every run renders the same sequence.
    options.seed = static_cast<uint32_t>(f + 1);
    renderer.Render(texture, MotionPose(Motion::Mixed, f, 300, start), RenderLight{}, options, *frame, &truth);
    s.frames.push_back(std::move(frame));
    s.truth.push_back(truth);
  }
  cache.emplace_back(width, std::move(s));
  return cache.back().second;
}

void BM_RigidTrackFrame(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0)), height = static_cast<int32_t>(state.range(1));
  const Sequence& s = Rendered(width, height);
  CRigidTrackDriver driver;
  // Tracking starts from frame 0 and the true features rendered into it; either step failing skips
  // the benchmark.
  if (!driver.Initialize(width, height, true) || !driver.Start(*s.frames[0], s.truth[0].features)) {
    state.SkipWithError("cannot start tracking");
    return;
  }
  // Starts at 1 because Track compares frame f with frame f - 1.
  size_t f = 1;
  int64_t lost = 0;
  for (auto _ : state) {
    RigidFrameResult r = driver.Track(*s.frames[f], *s.frames[f - 1]);
    benchmark::DoNotOptimize(r);
    // At the end of the 60 frames, or on loss, tracking restarts from frame 0 with timing paused,
    // so only Track calls are measured.
    if (++f == s.frames.size() || r.lost) {
      lost += r.lost ? 1 : 0;
      state.PauseTiming();
      driver.Start(*s.frames[0], s.truth[0].features);
      f = 1;
      state.ResumeTiming();
    }
  }
  // A total of losses over the whole run, not a figure per iteration.
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_RigidTrackFrame)->Args({176, 144})->Args({128, 96})->Unit(benchmark::kMillisecond);

void BM_FaceModelCreate(benchmark::State& state) {
  CAlignedAllocator allocator;
  CImageBuffer mask(&allocator);
  mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
  // The mask is decoded once, outside the loop, so only model creation and its option and mask
  // settings are timed.
  DecodeVisibilityMask(BuiltinVisibilityMaskWords(), BuiltinVisibilityMaskWordCount(), mask);
  for (auto _ : state) {
    const std::unique_ptr<CFaceModel> model = CreateFaceModel(176, 144, &allocator);
    model->SetOption(1);
    model->SetMask(&mask);
    benchmark::DoNotOptimize(model->VertexCount());
  }
}
BENCHMARK(BM_FaceModelCreate)->Unit(benchmark::kMillisecond);

void BM_LkTenPoints(benchmark::State& state) {
  const Sequence& s = Rendered(176, 144);
  CAlignedAllocator allocator;
  const std::unique_ptr<CLkPointTracker> lk = CreateLkPointTracker();
  lk->Init(176, 144, 3, &allocator);
  const int32_t region[4] = {40, 136, 20, 124};
  for (auto _ : state) {
    // Pyramids are rebuilt in every iteration, so their cost counts with the tracking step.
    lk->BuildPyramids(s.frames[0].get(), s.frames[1].get(), region);
    LkPoint points[kTrackedFeatureCount], guesses[kTrackedFeatureCount];
    // Points and guesses are reset from frame 0's truth each time, so every iteration tracks the
    // same start positions.
    for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
      const auto& p = s.truth[0].features[kTrackedFeatures[i]];
      points[i] = guesses[i] = {LK_TRACKED, p[0], p[1]};
    }
    lk->TrackPoints(9, points, guesses, kTrackedFeatureCount);
    benchmark::DoNotOptimize(points);
  }
}
BENCHMARK(BM_LkTenPoints)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
