// Speech-level decisions in noise: the background learned from the first
// frames on, speech heard from the first burst, a background that grows
// louder, and the switch between quiet and noisy surroundings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech/phoneme_recognizer.h"
#include "speech/speech_test_support.h"

namespace {

constexpr size_t kLag = 17;  // blocks between a frame and its speech-level result

// As the lip-sync analyzer holds it in speech-level mode, without a model.
struct Recognizer : CPhonemeRecognizer {
  Recognizer() : CPhonemeRecognizer(nullptr) {
    Init();
    ResetAdaptation();
  }
};

// Gaussian noise of the given deviation per block (a stretch of 0 is digital
// silence), with harmonic bursts (a voice at 150 Hz) over the given blocks.
struct Stretch {
  size_t blocks;
  double noise;
  double voice;  // amplitude of the fundamental, 0 for none
};

std::vector<int16_t> Make(const std::vector<Stretch>& stretches, uint32_t seed) {
  std::vector<int16_t> out;
  for (const Stretch& s : stretches) {
    std::vector<int16_t> part = Noise(s.blocks * 64, s.noise, seed++);
    for (size_t i = 0; i < part.size(); ++i) {
      const size_t n = out.size() + i;
      double v = part[i];
      for (int h = 1; h <= 12 && s.voice > 0; ++h) v += s.voice / h * std::sin(2 * M_PI * 150.0 * h * n / 8000.0);
      part[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

bool Speech(const PhonemeFrameResult& r) {
  return (r.voicingClass == kVoicingUnvoiced || r.voicingClass == kVoicingVoiced) && r.speechScore > 0.0f;
}

// Runs the blocks; result k describes block k - kLag.
std::vector<PhonemeFrameResult> RunBlocks(Recognizer& r, const std::vector<int16_t>& audio,
                                          std::vector<uint8_t>* noisy = nullptr) {
  std::vector<PhonemeFrameResult> results;
  for (size_t b = 0; b < audio.size() / 64; ++b) {
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
    results.push_back(out);
    if (noisy) noisy->push_back(r.SpeechLevel().Noisy());
  }
  return results;
}

// Per stretch the share of its inner blocks (six in from either edge, as far
// as the scores around a frame reach) reported as speech.
std::vector<double> SpeechShares(const std::vector<Stretch>& stretches, const std::vector<PhonemeFrameResult>& results) {
  std::vector<double> shares;
  size_t start = 0;
  for (const Stretch& s : stretches) {
    size_t speech = 0, blocks = 0;
    for (size_t b = start + 6; b + 6 < start + s.blocks && b + kLag < results.size(); ++b) {
      speech += Speech(results[b + kLag]);
      ++blocks;
    }
    shares.push_back(blocks ? double(speech) / double(blocks) : 0.0);
    start += s.blocks;
  }
  return shares;
}

// Nine stretches: gaps of `noise` and half-second bursts of `voice` over it
// in turn, the first gap 120 ms long.
std::vector<Stretch> Bursts(double noise, double voice) {
  std::vector<Stretch> stretches;
  for (int k = 0; k < 9; ++k) stretches.push_back({k == 0 ? size_t{15} : size_t{60}, noise, k % 2 ? voice : 0.0});
  return stretches;
}

// Each voice burst from `first` on heard in at least `minShare` of its
// blocks, each gap in at most 5 %.
void ExpectBurstsHeard(const std::vector<Stretch>& stretches, const std::vector<double>& shares, size_t first,
                       double minShare) {
  for (size_t k = first; k < stretches.size(); ++k) {
    if (stretches[k].voice > 0) {
      EXPECT_GE(shares[k], minShare) << "burst " << k;
    } else {
      EXPECT_LE(shares[k], 0.05) << "gap " << k;
    }
  }
}

}  // namespace

TEST(SpeechLevelDetector, HearsSpeechInSteadyNoiseFromTheFirstBurst) {
  // Half-second voice bursts about 10 dB over white noise, the first one
  // 120 ms into the call.
  const std::vector<Stretch> stretches = Bursts(300.0, 900.0);
  const std::vector<int16_t> audio = Make(stretches, 3);
  Recognizer r;
  ExpectBurstsHeard(stretches, SpeechShares(stretches, RunBlocks(r, audio)), 0, 0.95);
  EXPECT_TRUE(r.SpeechLevel().Noisy());
  // The background is the noise: per band the mean log level of the frames
  // between bursts, within a fifth of a natural log unit.
  Recognizer probe;
  const std::vector<int16_t> noiseOnly = Make({{400, 300.0, 0.0}}, 99);
  std::vector<double> mean(kBandCount, 0.0);
  for (size_t b = 0; b < 400; ++b) {
    PhonemeFrameResult out;
    probe.ProcessFrame(&noiseOnly[b * 64], &out);
    if (b < 100) continue;
    for (uint32_t i = 0; i < kBandCount; ++i) mean[i] += probe.FrontEnd()->Frame(0).logBands[i] / 300.0;
  }
  for (uint32_t i = 0; i < kBandCount; ++i) {
    EXPECT_NEAR(r.SpeechLevel().BackgroundMean()[i], mean[i], 0.2) << i;
    EXPECT_NEAR(probe.SpeechLevel().BackgroundMean()[i], mean[i], 0.2) << i;
    EXPECT_GT(probe.SpeechLevel().BackgroundSpread()[i], 0.1f) << i;
    EXPECT_LT(probe.SpeechLevel().BackgroundSpread()[i], 0.8f) << i;
  }
}

TEST(SpeechLevelDetector, FollowsABackgroundThatGrowsLouder) {
  // Noise alone that steps up by 12 dB: within four seconds it is background
  // again, not endless speech.
  const std::vector<int16_t> audio = Make({{500, 300.0, 0.0}, {1000, 1200.0, 0.0}}, 5);
  Recognizer r;
  const std::vector<PhonemeFrameResult> results = RunBlocks(r, audio);
  size_t before = 0, after = 0;
  for (size_t b = 200 + kLag; b < 500; ++b) before += Speech(results[b]);
  for (size_t b = 1000; b < 1500; ++b) after += Speech(results[b]);
  EXPECT_LE(before, 3u);
  EXPECT_LE(after, 25u);  // at most 5 % of the last four seconds
  EXPECT_TRUE(r.SpeechLevel().Noisy());
}

TEST(SpeechLevelDetector, SwitchesBetweenQuietAndNoisySurroundings) {
  // A voice over a quiet floor, over noise 20 dB under it, and over the
  // quiet floor again; then digital silence between bursts in noise.
  std::vector<Stretch> stretches;
  const double floors[3] = {1.5, 300.0, 1.5};
  const int parts[3] = {6, 10, 6};
  for (int f = 0; f < 3; ++f)
    for (int k = 0; k < parts[f]; ++k) stretches.push_back({50, floors[f], k % 2 ? 2500.0 : 0.0});
  for (int k = 0; k < 6; ++k) stretches.push_back({50, k % 2 ? 0.0 : 300.0, k % 2 ? 0.0 : 900.0});
  const std::vector<int16_t> audio = Make(stretches, 7);
  Recognizer r;
  std::vector<uint8_t> noisy;
  const std::vector<PhonemeFrameResult> results = RunBlocks(r, audio, &noisy);
  auto share = [&](size_t from, size_t to) {
    size_t n = 0;
    for (size_t b = from; b < to; ++b) n += noisy[b];
    return double(n) / double(to - from);
  };

  EXPECT_EQ(share(0, 300), 0.0);
  EXPECT_GE(share(675, 800), 0.99);  // noisy within three seconds of the noise
  EXPECT_LE(share(1050, 1100), 0.01);  // and quiet again within two seconds after it
  // In the last stretches, blocks without signal stay without signal and
  // every block reported as speech carries a weight.
  size_t start = 1100;
  for (int k = 0; k < 6; ++k) {
    if (k % 2) {
      for (size_t b = start + 4; b < start + 46 && b + kLag < results.size(); ++b) {
        EXPECT_EQ(results[b + kLag].voicingClass, kVoicingNoSignal) << b;
      }
    }
    start += 50;
  }
  for (const PhonemeFrameResult& p : results) {
    if (p.voicingClass == kVoicingUnvoiced || p.voicingClass == kVoicingVoiced) {
      EXPECT_GT(p.speechScore, 0.0f);
    }
  }
}

TEST(SpeechLevelDetector, HearsTheSpeechOfAQuietRecording) {
  // The voice of the first test played 40 dB quieter, over a floor 40 dB
  // under it: the front end's templates, made for speech of a usual
  // loudness, take it for background; the recording's own level does not.
  const std::vector<Stretch> stretches = Bursts(1.0, 30.0);
  const std::vector<int16_t> audio = Make(stretches, 13);
  Recognizer r;
  // The first burst raises the recording's level from its floor.
  ExpectBurstsHeard(stretches, SpeechShares(stretches, RunBlocks(r, audio)), 2, 0.9);
}

TEST(SpeechLevelDetector, WeighsFramesByTheirLoudnessBesideTheRecordingsSpeech) {
  // Loud words, then words 20 and 35 dB quieter in the same recording over a
  // quiet floor: the quieter ones weigh less, the quietest are no speech.
  std::vector<Stretch> stretches = {{40, 1.5, 0.0}};
  const double voices[] = {3000.0, 3000.0, 300.0, 3000.0, 53.0, 3000.0};
  for (double v : voices) {
    stretches.push_back({60, 1.5, v});
    stretches.push_back({40, 1.5, 0.0});
  }
  const std::vector<int16_t> audio = Make(stretches, 17);
  Recognizer r;
  const std::vector<PhonemeFrameResult> results = RunBlocks(r, audio);
  size_t start = 0;
  for (const Stretch& s : stretches) {
    if (s.voice > 0) {
      size_t speech = 0, blocks = 0;
      float most = 0.0f;
      for (size_t b = start + 6; b + 6 < start + s.blocks; ++b) {
        const PhonemeFrameResult& p = results[b + kLag];
        speech += Speech(p);
        if (Speech(p)) most = std::max(most, p.speechScore);
        ++blocks;
      }
      if (s.voice == 3000.0) {
        EXPECT_GE(speech, blocks * 9 / 10) << start;
      } else if (s.voice == 300.0) {
        EXPECT_GE(speech, blocks * 9 / 10) << start;
        EXPECT_LE(most, 0.75f) << start;
      } else {
        EXPECT_EQ(speech, 0u) << start;
      }
    }
    start += s.blocks;
  }
  EXPECT_GT(r.SpeechLevel().SpeechLevel(), r.SpeechLevel().FrameLoudness(0) + 3.0f);
}
