// Peak memory and first-frame time of large output frames: a context is set
// up for one output size, format and render quality (optionally with the
// camera picture below the avatar, fed a few camera frames), then draws 0.2 s
// of silence and closes the session; with preview, a still preview at the
// output size follows (the engine's buffer, freed again). peak_MiB is the process's peak resident
// memory over that (the kernel's high-water mark, reset first) less what was
// resident before; frame_buffers is that peak in 32-bit output frames of the
// requested size (w x h x 4 bytes); first_frame_ms runs from the audio call
// to the first converted frame. One iteration each: a frame of 8192 x 8192
// takes seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/preview_buffer.h"
#include "imaging/memory_block.h"
#include "rt/animator_rt.h"
#include "support/avatar_blob.h"
#include "support/live_block.h"
#include "support/session_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using session_support::FloatParam;
using session_support::Param;
using session_support::PointerParam;

// Kilobytes of one /proc/self/status line ("VmRSS", "VmHWM").
uint64_t StatusKb(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  return 0;
}

// Starts the high-water mark afresh at what is resident now.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

struct FirstFrame {
  Clock::time_point start;
  double ms = -1.0;
  static void OnFrame(const void*, uint32_t, void* user) {
    auto* self = static_cast<FirstFrame*>(user);
    if (self->ms < 0) self->ms = std::chrono::duration<double, std::milli>(Clock::now() - self->start).count();
  }
};

void BM_FrameMemory(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t height = static_cast<uint32_t>(state.range(1));
  const uint32_t format = static_cast<uint32_t>(state.range(2));
  const uint32_t quality = static_cast<uint32_t>(state.range(3));
  const bool cameraHalf = state.range(4) != 0;
  const bool preview = state.range(5) != 0;
  std::vector<uint8_t> package = session_support::ReadFile(std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar");
  if (package.empty()) package = session_support::TestAvatar();
  std::vector<uint8_t> blob;
  if (MakeAvatarBlob(package, &blob) != PackageStatus::Ok) {
    state.SkipWithError("no avatar");
    return;
  }
  CLiveBlock avatar(blob.data(), static_cast<uint32_t>(blob.size()));
  // A 640 x 480 4:2:0 camera frame of whole planes.
  constexpr uint32_t kCameraWidth = 640, kCameraHeight = 480;
  std::vector<uint8_t> camera(kCameraWidth * kCameraHeight * 3 / 2);
  for (size_t i = 0; i < camera.size(); ++i) camera[i] = static_cast<uint8_t>(i * 7 + i / kCameraWidth);
  const std::vector<uint8_t> silence(1600 * 2, 0);
  double peakKb = 0, firstMs = 0;
  for (auto _ : state) {
    const uint64_t before = StatusKb("VmRSS");
    if (!ResetPeak()) {
      state.SkipWithError("no /proc/self/clear_refs");
      return;
    }
    FirstFrame first;
    {
      auto context = std::make_unique<CAnimatorRT>();
      std::vector<koParameter> entries = {
          Param(25, format), Param(27, width), Param(28, height), Param(37, quality), FloatParam(36, 25.0f),
          Param(53, 1), Param(38, cameraHalf ? 1 : 0),
          PointerParam(43, reinterpret_cast<void*>(&FirstFrame::OnFrame)), PointerParam(44, &first),
          PointerParam(2, avatar.Handle())};
      if (cameraHalf) {
        entries.push_back(Param(10, 2));
        entries.push_back(Param(12, kCameraWidth));
        entries.push_back(Param(13, kCameraHeight));
      }
      koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
      context->SetParameters(&list);
      if (!context->IsInitialised()) {
        state.SkipWithError("context not ready");
        return;
      }
      for (int i = 0; cameraHalf && i < 3; ++i)
        context->ProcessVideoData(camera.data(), static_cast<uint32_t>(camera.size()), nullptr);
      uint32_t consumed = 0;
      first.start = Clock::now();
      context->ProcessAudioData(silence.data(), static_cast<uint32_t>(silence.size()), &consumed);
      context->ProcessAudioData(nullptr, 0, nullptr);
      if (preview) {
        koImage image{};
        if (context->GetPreviewImage(&image) != 0 || image.data == nullptr) {
          state.SkipWithError("no preview");
          return;
        }
        FreePreviewBuffer(image.data);
      }
    }
    const uint64_t peak = StatusKb("VmHWM");
    peakKb = peak > before ? static_cast<double>(peak - before) : 0.0;
    firstMs = first.ms;
  }
  const double frameKb = static_cast<double>(width) * height * 4 / 1024.0;
  state.counters["peak_MiB"] = peakKb / 1024.0;
  state.counters["frame_buffers"] = peakKb / frameKb;
  state.counters["first_frame_ms"] = firstMs;
}

}  // namespace

BENCHMARK(BM_FrameMemory)
    ->ArgNames({"w", "h", "format", "quality", "camera_half", "preview"})
    ->Args({1280, 720, 2, 3, 0, 0})
    ->Args({4096, 4096, 1, 3, 0, 0})
    ->Args({8192, 8192, 1, 3, 0, 0})
    ->Args({8192, 8192, 2, 3, 0, 0})
    ->Args({8192, 8192, 0, 3, 0, 0})
    ->Args({8192, 8192, 1, 0, 0, 0})
    ->Args({8192, 8192, 1, 3, 1, 0})
    ->Args({8192, 8192, 1, 3, 0, 1})
    ->Args({8192, 8192, 1, 0, 0, 1})
    ->Args({8192, 8192, 1, 3, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
