// What the mouth shows in silence and noise: a recording's quiet floor and
// what stirs in it between words keep the mouth shut, and a vowel in noise
// keeps it open. The analyzer runs as a session does (30 frames a second).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/speech_test_support.h"
#include "speech/viseme_filter.h"
#include "support/speech_prompts.h"
#include "support/speech_wav.h"

namespace {

constexpr size_t kShownLag = 19;  // blocks: the decision delay and an output period
constexpr float kShut = 0.2f;     // no shape above this weight: the mouth is shut
constexpr uint32_t kClosedLips = 6;
// Under this voice-activity weight the sample avatar's mouth opens at most a
// fifth of its full opening.
constexpr float kBarelyOpen = 0.4f;

// The strongest event of the ready list after every block.
struct Shown {
  uint32_t viseme = 0;
  float weight = 0.0f;
  bool Open() const { return weight >= kShut && viseme != kClosedLips; }
};

std::vector<Shown> ShowMouth(const std::vector<int16_t>& audio, LipSyncMode mode) {
  CLipSyncAnalyzer analyzer;
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, mode);
  std::vector<Shown> shown;
  Shown now;
  for (size_t b = 0; b < audio.size() / 64; ++b) {
    if (analyzer.ProcessFrame(&audio[b * 64]) == kLipSyncListReady) {
      const VisemeList& list = *analyzer.GetVisemes();
      const int32_t k = CVisemeDominantFilter::FindStrongest(list);
      now = k >= 0 ? Shown{list[size_t(k)].visemeId, std::max(0.0f, list[size_t(k)].weight)} : Shown{};
    }
    shown.push_back(now);
  }
  return shown;
}

// Stretches of a harmonic voice (150 Hz and eleven overtones falling 1/h) or
// of white noise alone, each over the floor's Gaussian noise.
struct Stretch {
  size_t blocks;
  double floor;
  double voice = 0.0;   // amplitude of the fundamental
  double breath = 0.0;  // deviation of a white noise over the floor
};

std::vector<int16_t> Make(const std::vector<Stretch>& stretches, uint32_t seed) {
  std::vector<int16_t> out;
  for (const Stretch& s : stretches) {
    const std::vector<int16_t> floor = Noise(s.blocks * 64, s.floor, seed++);
    const std::vector<int16_t> breath = Noise(s.blocks * 64, s.breath, seed++);
    for (size_t i = 0; i < floor.size(); ++i) {
      const size_t n = out.size();
      double v = double(floor[i]) + breath[i];
      for (int h = 1; h <= 12 && s.voice > 0; ++h) v += s.voice / h * std::sin(2 * M_PI * 150.0 * h * n / 8000.0);
      out.push_back(static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
    }
  }
  return out;
}

std::vector<int16_t> LoadPrompt(const std::string& name) {
  WavData w;
  const bool ok = ReadWavFile(SpeechPromptPath(name), w);
  EXPECT_TRUE(ok) << "missing " << SpeechPromptPath(name) << " (package asterisk-core-sounds-en-wav)";
  return w.samples;
}

}  // namespace

TEST(LipSyncMouth, AQuietFloorKeepsTheMouthShutEvenWhereItStirs) {
  // A voice 40 dB over its recording's floor; between two words the floor
  // steps up 5 dB for half a second, as a room or another take does.
  std::vector<Stretch> stretches = {{100, 30.0}};
  for (int k = 0; k < 6; ++k) {
    stretches.push_back({60, 30.0, 3000.0});
    stretches.push_back({62, k == 4 ? 55.0 : 30.0});
  }
  stretches.push_back({60, 30.0, 3000.0});
  const std::vector<int16_t> audio = Make(stretches, 11);
  for (LipSyncMode mode : {LipSyncMode::SpeechLevel, LipSyncMode::Phoneme}) {
    const std::vector<Shown> shown = ShowMouth(audio, mode);
    // From 120 ms into each pause to the next word's onset, as shown.
    size_t start = 0, open = 0, judged = 0;
    for (const Stretch& s : stretches) {
      if (s.voice == 0.0 && start > 0 && start + s.blocks + kShownLag <= shown.size()) {
        for (size_t b = start + 15; b + 4 < start + s.blocks; ++b) {
          open += shown[b + kShownLag].Open();
          ++judged;
        }
      }
      start += s.blocks;
    }
    EXPECT_GT(judged, 200u);
    EXPECT_EQ(open, 0u) << (mode == LipSyncMode::Phoneme ? "phonemes" : "speech level");
  }
}

TEST(LipSyncMouth, APauseBetweenRecordedWordsOverALowHissBringsTheMouthDown) {
  // "...conference [breath] ..." of a recorded prompt with a hiss 50 dB
  // under its speech: in speech-level mode the 0.4 s pause at 14.86 s, a
  // breath in it, barely opens the mouth.
  const std::vector<int16_t> clean = LoadPrompt("conf-adminmenu-162");
  ASSERT_GT(clean.size(), 16000u * 8u);
  const std::vector<Shown> shown = ShowMouth(WithNoise(clean, 50.0, 3), LipSyncMode::SpeechLevel);
  const size_t from = 14856 / 8 + 15, to = 15256 / 8;
  ASSERT_LT(to + kShownLag, shown.size());
  for (size_t b = from; b < to; ++b) EXPECT_LE(shown[b + kShownLag].weight, kBarelyOpen) << b * 8 << " ms";
}

TEST(LipSyncMouth, AVowelInNoiseKeepsTheMouthOpen) {
  // The "ah" of "cannot complete" (1.64 to 1.91 s) of a recorded prompt
  // with white noise 10 dB under its speech, in phoneme mode.
  const std::vector<int16_t> clean = LoadPrompt("cannot-complete-as-dialed");
  ASSERT_GT(clean.size(), 8000u * 2u);
  const std::vector<Shown> shown = ShowMouth(WithNoise(clean, 10.0, 5), LipSyncMode::Phoneme);
  ASSERT_LT(1912 / 8 + kShownLag, shown.size());
  size_t open = 0, judged = 0;
  for (size_t b = 1640 / 8 + 2; b < 1912 / 8 - 2; ++b) {
    open += shown[b + kShownLag].Open();
    ++judged;
  }
  EXPECT_GE(open, judged * 4 / 5);
}
