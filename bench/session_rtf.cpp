// Real-time factor of whole sessions: the wall time of every audio call of a
// session (the closing call included) over the audio's duration, speech-level
// mode, the bundled sample avatar, per output size, frame rate and format.
// Latency per frame: from entering the audio call that completes a frame's
// audio to that frame's converted-frame callback. The raw-frames variant also
// asks for every picture (a raw-frame callback), so each frame is copied into
// the video output's picture before it is converted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

// The audio length in milliseconds and the RTF denominator per session: 10 sessions taking 2 s of
// call time give 2 / (10 × 4) = 0.05.
constexpr uint32_t kAudioMilliseconds = 4000;
constexpr uint32_t kChunkBytes = 320;  // 20 ms of 8 kHz 16-bit mono

// Uses the bundled sample package, or session_support::TestAvatar when the file reads empty. A
// failed conversion leaves the blob empty, and the caller skips on that.
std::vector<uint8_t> AvatarBlob() {
  std::vector<uint8_t> package = session_support::ReadFile(std::string(VOX_SOURCE_DIR) + "/assets/sample.avatar");
  if (package.empty()) package = session_support::TestAvatar();
  std::vector<uint8_t> blob;
  if (MakeAvatarBlob(package, &blob) != PackageStatus::Ok) blob.clear();
  return blob;
}

// The context gets OnFrame and a pointer to this probe as entries 43 and 44. OnFrame casts its
// user pointer back and stores the time since callStart, so each latency runs from the start of
// the audio call in progress. Latencies pile up over every session of the run.
struct LatencyProbe {
  Clock::time_point callStart;
  std::vector<double> latencies;
  static void OnFrame(const void*, uint32_t, void* user) {
    auto* self = static_cast<LatencyProbe*>(user);
    self->latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - self->callStart).count());
  }
};

// Does nothing; registering it as entry 41 is what asks for every picture, adding that copy to
// each frame's cost.
void NoRawFrame(const void*, uint32_t, void*) {}

void RunSessions(benchmark::State& state, bool rawFrames) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t height = static_cast<uint32_t>(state.range(1));
  const float fps = static_cast<float>(state.range(2));
  const int32_t format = static_cast<int32_t>(state.range(3));
  const std::vector<uint8_t> blob = AvatarBlob();
  CLiveBlock avatar(blob.data(), static_cast<uint32_t>(blob.size()));
  if (blob.empty()) {
    state.SkipWithError("no avatar");
    return;
  }
  const std::vector<uint8_t> audio = session_support::SpeechAudio(kAudioMilliseconds);
  double callSeconds = 0.0;
  uint64_t sessions = 0;
  LatencyProbe probe;
  CAnimatorRT context;
  // Format, width, height and frame rate go under ids 25, 27, 28 and 36, and the avatar handle
  // under 2.
  std::vector<koParameter> entries = {Param(25, static_cast<uint32_t>(format)), Param(27, width), Param(28, height),
                                      FloatParam(36, fps), Param(53, 1),
                                      PointerParam(43, reinterpret_cast<void*>(&LatencyProbe::OnFrame)),
                                      PointerParam(44, &probe), PointerParam(2, avatar.Handle())};
  if (rawFrames) entries.push_back(PointerParam(41, reinterpret_cast<void*>(&NoRawFrame)));
  // The list points into the storage of entries, so entries must stay unchanged while
  // SetParameters reads it.
  koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
  context.SetParameters(&list);
  if (!context.IsInitialised()) {
    state.SkipWithError("context not ready");
    return;
  }
  for (auto _ : state) {
    std::vector<uint8_t> pending;
    // Feeds the audio in 320-byte slices, the last one possibly shorter. pending carries
    // unconsumed bytes into the next call: if a call takes 256 of 320 bytes, the next call gets 64
    // + 320 = 384.
    for (size_t at = 0; at < audio.size(); at += kChunkBytes) {
      pending.insert(pending.end(), audio.begin() + static_cast<long>(at),
                     audio.begin() + static_cast<long>(std::min(audio.size(), at + kChunkBytes)));
      uint32_t consumed = 0;
      // Set just before the call, both for the RTF sum and as the probe's latency start.
      probe.callStart = Clock::now();
      context.ProcessAudioData(pending.data(), static_cast<uint32_t>(pending.size()), &consumed);
      callSeconds += std::chrono::duration<double>(Clock::now() - probe.callStart).count();
      pending.erase(pending.begin(), pending.begin() + consumed);
    }
    // The closing call with no data is timed and counted too, and frames it delivers measure their
    // latency from its start.
    probe.callStart = Clock::now();
    context.ProcessAudioData(nullptr, 0, nullptr);
    callSeconds += std::chrono::duration<double>(Clock::now() - probe.callStart).count();
    ++sessions;
  }
  std::vector<double>& l = probe.latencies;
  // Sorted for the percentiles: with 200 latencies, p50 is l[100] and p95 is l[190]. With no
  // latencies, the latency counters are left out.
  std::sort(l.begin(), l.end());
  state.counters["RTF"] = callSeconds / (sessions * kAudioMilliseconds * 0.001);
  state.counters["frames/session"] = static_cast<double>(l.size()) / static_cast<double>(sessions);
  if (!l.empty()) {
    state.counters["latency_p50_ms"] = l[l.size() / 2];
    state.counters["latency_p95_ms"] = l[l.size() * 95 / 100];
    state.counters["latency_max_ms"] = l.back();
  }
}

void BM_SessionRtf(benchmark::State& state) { RunSessions(state, false); }
void BM_SessionRtfRawFrames(benchmark::State& state) { RunSessions(state, true); }

}  // namespace

BENCHMARK(BM_SessionRtfRawFrames)
    ->ArgNames({"w", "h", "fps", "format"})
    ->Args({640, 480, 25, 2})
    ->Args({1280, 720, 30, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SessionRtf)
    ->ArgNames({"w", "h", "fps", "format"})
    ->Args({176, 144, 15, 0})
    ->Args({176, 144, 15, 2})
    ->Args({352, 288, 25, 0})
    ->Args({352, 288, 25, 2})
    ->Args({640, 480, 25, 0})
    ->Args({640, 480, 25, 2})
    ->Args({1280, 720, 30, 0})
    ->Args({1280, 720, 30, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
