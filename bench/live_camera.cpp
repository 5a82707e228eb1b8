// A live host with a camera: audio in 20 ms chunks and camera frames at
// 25 fps, both handed over at the wall clock's pace (as a microphone and a
// webcam deliver them), a rendered face turning in the camera. An output
// frame waits for any camera frame its audio has reached that the tracker
// thread has not yet tracked, so here the question is how long an audio
// call takes when the worker keeps up, and how long the one that meets the
// track start (face search, feature location, start fit) takes. Counters:
// audio-call time p50 / p95 / max in ms over the sessions (a new context
// each, so each has one track start; the built-in detector finds this face:
// track-eval on the same motion tracks it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "face_render.h"
#include "imaging/memory_block.h"
#include "rt/animator_rt.h"
#include "support/avatar_blob.h"
#include "support/live_block.h"
#include "support/session_support.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ss = session_support;

constexpr uint32_t kAudioMilliseconds = 4000;
constexpr uint32_t kChunkMilliseconds = 20;
constexpr uint32_t kChunkBytes = 8 * 2 * kChunkMilliseconds;  // 8 kHz 16-bit mono
constexpr int32_t kCameraWidth = 176, kCameraHeight = 144;
constexpr uint32_t kCameraFps = 25;

// The mixed motion of a painted face, eyes 30 px apart, as 24-bit frames
// bottom row first (camera kind 0).
std::vector<std::vector<uint8_t>> CameraFrames(int32_t count) {
  CAlignedAllocator allocator;
  const HeadModelData& head = BuiltinHeadModel();
  CFaceRenderer renderer(head);
  const FaceTexture texture = MakeProceduralTexture(2);
  RenderOptions options;
  options.width = kCameraWidth;
  options.height = kCameraHeight;
  options.noise = 2.0f;
  const RenderPose start = CentredStartPose(kCameraWidth, kCameraHeight, 30.0f);
  std::vector<std::vector<uint8_t>> frames;
  for (int32_t f = 0; f < count; ++f) {
    CImageBuffer gray(&allocator);
    options.seed = static_cast<uint32_t>(f + 1);
    renderer.Render(texture, MotionPose(Motion::Mixed, f, count, start), RenderLight{}, options, gray);
    std::vector<uint8_t> bgr(static_cast<size_t>(kCameraWidth) * kCameraHeight * 3);
    for (int32_t y = 0; y < kCameraHeight; ++y) {
      const uint8_t* row = gray.Row(kCameraHeight - 1 - y);
      for (int32_t x = 0; x < kCameraWidth; ++x) {
        std::fill_n(&bgr[(static_cast<size_t>(y) * kCameraWidth + x) * 3], 3, row[x]);
      }
    }
    frames.push_back(std::move(bgr));
  }
  return frames;
}

void BM_LiveCameraSession(benchmark::State& state) {
  std::vector<uint8_t> package = ss::ReadFile(std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar");
  std::vector<uint8_t> blob;
  if (package.empty() || MakeAvatarBlob(package, &blob) != PackageStatus::Ok) {
    state.SkipWithError("no avatar");
    return;
  }
  CLiveBlock avatar(blob.data(), static_cast<uint32_t>(blob.size()));
  const std::vector<uint8_t> audio = ss::SpeechAudio(kAudioMilliseconds);
  const int32_t cameraFrames = static_cast<int32_t>(kAudioMilliseconds * kCameraFps / 1000);
  const std::vector<std::vector<uint8_t>> frames = CameraFrames(cameraFrames);
  std::vector<double> calls;
  for (auto _ : state) {
    CAnimatorRT context;
    std::vector<koParameter> entries = {ss::Param(25, 0),
                                        ss::Param(27, 352),
                                        ss::Param(28, 288),
                                        ss::FloatParam(36, 25.0f),
                                        ss::Param(53, 1),
                                        ss::Param(10, 0),
                                        ss::Param(12, kCameraWidth),
                                        ss::Param(13, kCameraHeight),
                                        ss::FloatParam(14, static_cast<float>(kCameraFps)),
                                        ss::Param(38, 1),
                                        ss::PointerParam(2, avatar.Handle())};
    koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
    context.SetParameters(&list);
    if (!context.IsInitialised()) {
      state.SkipWithError("context not ready");
      return;
    }
    const Clock::time_point begin = Clock::now();
    int32_t nextFrame = 0;
    std::vector<uint8_t> pending;
    for (size_t at = 0; at < audio.size(); at += kChunkBytes) {
      const uint32_t chunkEnd = static_cast<uint32_t>((at / kChunkBytes + 1) * kChunkMilliseconds);
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(chunkEnd));
      // The camera frames captured by now, then the audio chunk.
      while (nextFrame < cameraFrames && static_cast<uint32_t>(nextFrame) * 1000 / kCameraFps <= chunkEnd) {
        const std::vector<uint8_t>& f = frames[static_cast<size_t>(nextFrame++)];
        uint32_t consumed = 0;
        context.ProcessVideoData(f.data(), static_cast<uint32_t>(f.size()), &consumed);
      }
      pending.insert(pending.end(), audio.begin() + static_cast<long>(at),
                     audio.begin() + static_cast<long>(std::min(audio.size(), at + kChunkBytes)));
      uint32_t consumed = 0;
      const Clock::time_point callStart = Clock::now();
      context.ProcessAudioData(pending.data(), static_cast<uint32_t>(pending.size()), &consumed);
      calls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - callStart).count());
      pending.erase(pending.begin(), pending.begin() + consumed);
    }
    context.ProcessAudioData(nullptr, 0, nullptr);
  }
  std::sort(calls.begin(), calls.end());
  if (!calls.empty()) {
    state.counters["call_p50_ms"] = calls[calls.size() / 2];
    state.counters["call_p95_ms"] = calls[calls.size() * 95 / 100];
    state.counters["call_max_ms"] = calls.back();
  }
}
BENCHMARK(BM_LiveCameraSession)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
