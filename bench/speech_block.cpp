// Cost of one 8 ms block through the lip-sync analyzer: speech-level mode,
// and phoneme mode with phoneme results injected over the real front end.
// Reports the mean per block and the worst single block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <vector>

#include "../tools/vad-eval/lip_sync_session.h"
#include "../tools/vad-eval/speech_wav.h"
#include "speech/lip_sync_analyzer.h"
#include "support/speech_prompts.h"

namespace {

// A recorded prompt when installed, else a synthetic voiced/quiet pattern.
const std::vector<int16_t>& Audio() {
  static const std::vector<int16_t> audio = [] {
    WavData w;
    if (ReadWavFile(SpeechPromptPath("vm-intro"), w) && w.samples.size() >= 64 * 100) return w.samples;
    std::vector<int16_t> s(64 * 700);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<int16_t>((i / 64 / 40) % 2 ? 3000 * std::sin(2 * M_PI * 140 * i / 8000.0) : (i * 7919 % 61) - 30);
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
void RunBlocks(benchmark::State& state, CLipSyncAnalyzer& analyzer) {
  const std::vector<int16_t>& audio = Audio();
  // A whole number of noise-model periods (11 blocks) and output periods (4),
  // so every pass puts the same work on the same position.
  const size_t blocks = audio.size() / 64 / 44 * 44;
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
  double worst = 0;
  for (double t : fastest)
    if (std::isfinite(t)) worst = std::max(worst, t);
  state.counters["worst_block_us"] = worst * 1e6;
  state.counters["worst_raw_us"] = rawWorst * 1e6;
}

void BM_SpeechLevelBlock(benchmark::State& state) {
  CLipSyncAnalyzer analyzer;
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, false);
  RunBlocks(state, analyzer);
}

void BM_PhonemeModeBlock(benchmark::State& state) {
  CLipSyncAnalyzer analyzer(new CInjectingRecognizer());
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, true);
  RunBlocks(state, analyzer);
}

}  // namespace

BENCHMARK(BM_SpeechLevelBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhonemeModeBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
