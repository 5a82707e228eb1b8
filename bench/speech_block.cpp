// Cost of one 8 ms block through the lip-sync analyzer: speech-level mode;
// phoneme mode with phoneme results injected over the real front end; and
// phoneme mode decoding with a full-size random model (585 Gaussians), in the
// plain and the SSE/SSE2 builds. Reports the mean per block and the worst
// single block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/cpu_dispatch.h"
#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "support/acoustic_model_storage.h"
#include "support/speech_wav.h"
#include "support/speech_prompts.h"

namespace {

// A recorded prompt when installed, else a synthetic voiced/quiet pattern.
const std::vector<int16_t>& Audio() {
  static const std::vector<int16_t> audio = [] {
    WavData w;
    if (ReadWavFile(SpeechPromptPath("vm-intro"), w) && w.samples.size() >= 64 * 100) return w.samples;
    std::vector<int16_t> s(64 * 700);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<int16_t>((i / 64 / 40) % 2 ? 3000 * std::sin(2 * std::numbers::pi * 140 * i / 8000.0) : (i * 7919 % 61) - 30);
    return s;
  }();
  return audio;
}

// The real recognizer, with a cycling phoneme put into every result.
class CInjectingRecognizer : public CPhonemeRecognizer {
public:
  CInjectingRecognizer() {
    Init();
    ResetAdaptation();
  }
  void ProcessFrame(const int16_t* samples, PhonemeFrameResult* out) override {
    CPhonemeRecognizer::ProcessFrame(samples, out);
    out->phoneme = (m_next++ / 7) % kPhonemeCount;  // a new phoneme every 7 blocks
  }

private:
  uint32_t m_next = 0;
};

// The worst block is taken per position in the audio as the fastest of its
// passes (so a preempted pass does not count), then the slowest position.
// cycle: blocks after which the work repeats (noise model and adaptation
// periods, output periods), so every pass puts the same work on the same
// position.
void RunBlocks(benchmark::State& state, CLipSyncAnalyzer& analyzer, size_t cycle) {
  const std::vector<int16_t>& audio = Audio();
  const size_t blocks = audio.size() / 64 / cycle * cycle;
  std::vector<double> fastest(blocks, INFINITY);
  size_t b = 0;
  double rawWorst = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(analyzer.ProcessFrame(&audio[b * 64]));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    fastest[b] = std::min(fastest[b], seconds);
    rawWorst = std::max(rawWorst, seconds);
    if (++b == blocks) b = 0;
  }
  double worst = 0, sum = 0;
  std::vector<double> seen;
  for (double t : fastest) {
    if (!std::isfinite(t)) continue;
    worst = std::max(worst, t);
    sum += t;
    seen.push_back(t);
  }
  state.counters["worst_block_us"] = worst * 1e6;
  // The mean over the positions of their fastest passes: the mean cost of a
  // block with the machine's interruptions taken out.
  if (!seen.empty()) state.counters["mean_fastest_us"] = sum / double(seen.size()) * 1e6;
  // The middle position: a block without the occasional extra work.
  if (!seen.empty()) {
    std::nth_element(seen.begin(), seen.begin() + seen.size() / 2, seen.end());
    state.counters["median_block_us"] = seen[seen.size() / 2] * 1e6;
  }
  state.counters["worst_raw_us"] = rawWorst * 1e6;
}

void BM_SpeechLevelBlock(benchmark::State& state) {
  CLipSyncAnalyzer analyzer;
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, LipSyncMode::SpeechLevel);
  RunBlocks(state, analyzer, 44);  // noise model every 11 blocks, output every 4
}

void BM_PhonemeModeBlock(benchmark::State& state) {
  CLipSyncAnalyzer analyzer(new CInjectingRecognizer());
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, LipSyncMode::Phoneme);
  RunBlocks(state, analyzer, 44);
}

// Argument: the processor features the recognizer may use (0 plain), as
// the test mask.
void BM_PhonemeDecodingBlock(benchmark::State& state) {
  static const AcousticModelStorage storage = RandomAcousticModel(1);
  static const AcousticModel model = storage.View();
  CCpuFeatureMask mask(static_cast<uint64_t>(state.range(0)));
  CPhonemeRecognizer* recognizer = new CPhonemeRecognizer(&model);
  recognizer->Init();
  recognizer->ResetAdaptation();
  CLipSyncAnalyzer analyzer(recognizer);
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, LipSyncMode::Phoneme);
  // Past the first adaptation pass; then noise model and a pass every 78
  // blocks, output every 4.
  const std::vector<int16_t>& audio = Audio();
  for (size_t b = 0; b < 78; ++b) analyzer.ProcessFrame(&audio[b * 64]);
  RunBlocks(state, analyzer, 156);
  state.counters["features"] = static_cast<double>(state.range(0));
}

// A block that starts a noise-adaptation pass in phoneme mode with the
// built-in model: the noise model and the first group of three phonemes'
// 45 Gaussians re-derived, besides the block's usual work (BM_PhonemeModeBlock).
// Such a group runs on 13 of every 78 blocks.
void BM_AdaptationBlock(benchmark::State& state) {
  CPhonemeRecognizer recognizer;
  recognizer.Init();
  recognizer.ResetAdaptation();
  const std::vector<int16_t>& audio = Audio();
  PhonemeFrameResult result;
  // Past the first pass, so the period is the regular one.
  size_t b = 0;
  for (; b < 100; ++b) recognizer.ProcessFrame(&audio[b * 64], &result);
  const uint32_t period = recognizer.AdaptationPeriod();
  double fastest = INFINITY;
  for (auto _ : state) {
    // The next block makes the count a multiple of the period.
    recognizer.SetFrameCounter(10 * period - 1);
    if (++b == audio.size() / 64) b = 100;
    const auto start = std::chrono::steady_clock::now();
    recognizer.ProcessFrame(&audio[b * 64], &result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    fastest = std::min(fastest, seconds);
    benchmark::DoNotOptimize(result);
  }
  state.counters["fastest_us"] = fastest * 1e6;
}

}  // namespace

BENCHMARK(BM_AdaptationBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpeechLevelBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhonemeModeBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhonemeDecodingBlock)
    ->Arg(0)
    ->Arg(CpuFeatureFlags::Sse | CpuFeatureFlags::Sse2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
