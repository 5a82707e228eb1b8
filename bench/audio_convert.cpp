// Cost of bringing host audio to the speech format: one second of 48 kHz
// stereo 16-bit per iteration, through the converter alone and through the
// whole pipeline (blocks cut and counted, no analyzer).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "common/audio_converter.h"
#include "common/audio_pipeline.h"

namespace {

// Builds one second or more of interleaved 16-bit little-endian stereo, 4 bytes per frame, with
// both channels holding the same 440 Hz sine; for rate 48000 and 48000 frames that is 192000
// bytes.
std::vector<uint8_t> StereoTone(uint32_t rate, uint32_t frames) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate)));
    for (int ch = 0; ch < 2; ++ch) {
      // Low byte first, then high byte; the 0xFF masks keep only eight bits of a negative sample
      // after the shift.
      bytes[4 * i + 2 * ch] = static_cast<uint8_t>(s & 0xFF);
      bytes[4 * i + 2 * ch + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
  }
  return bytes;
}

void ConvertOneSecond(benchmark::State& state, uint32_t rate) {
  const auto audio = StereoTone(rate, rate);
  CAudioConverter converter;
  // A nonzero return skips the benchmark instead of timing a converter that was never set up.
  if (converter.InitTo8k(static_cast<int32_t>(rate), 4, 2, 128, 1) != 0) {
    state.SkipWithError("converter not built");
    return;
  }
  // 64 samples of 16 bits make 128 bytes, the size passed to Convert with it.
  int16_t block[64];
  for (auto _ : state) {
    size_t at = 0;
    // Feeds whatever input is left and moves on by what Convert reports consumed.
    while (at < audio.size()) {
      uint32_t consumed = 0, produced = 0;
      converter.Convert(audio.data() + at, static_cast<int32_t>(audio.size() - at), block, 128, &consumed,
                        &produced);
      benchmark::DoNotOptimize(block);
      at += consumed;
      // Stops when a call neither consumes nor produces, so a stalled converter cannot loop
      // forever.
      if (consumed == 0 && produced == 0) break;
    }
  }
  // kIsRate divides iterations by elapsed time, and each iteration is one second of audio, so the
  // counter reads as seconds of audio per second.
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Convert48kStereoTo8k(benchmark::State& state) { ConvertOneSecond(state, 48000); }
void BM_Convert44k1StereoTo8k(benchmark::State& state) { ConvertOneSecond(state, 44100); }

void BM_Pipeline48kStereo(benchmark::State& state) {
  const auto audio = StereoTone(48000, 48000);
  CAudioPipeline pipeline;
  CAudioFormat format;
  format.channels = 2;
  format.rate = 48000;
  format.bitsPerSample = 16;
  if (pipeline.SetInputFormat(0, format) != 0) {
    state.SkipWithError("format refused");
    return;
  }
  pipeline.Start(LipSyncMode::SpeechLevel, 25.0f, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    // 3840 bytes are 960 frames of 4 bytes, 20 ms at 48 kHz; 192000 / 3840 gives exactly 50
    // chunks.
    for (size_t at = 0; at < audio.size(); at += 3840) {  // 20 ms host chunks
      uint32_t consumed = 0;
      pipeline.ProcessAudio(audio.data() + at, 3840, &consumed);
    }
    benchmark::DoNotOptimize(pipeline.BlockCounter());
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Convert48kStereoTo8k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert44k1StereoTo8k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pipeline48kStereo)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
