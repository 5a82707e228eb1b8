/*
 * Checks the phoneme recognizer run without an acoustic model, so every result comes from its
 * front end and speech-level detector. The tests cover the phoneme and voicing tables, the
 * recognizer info, parameter defaults and clamping, and the state left by an adaptation reset.
 * They also cover how each reported result relates to history entry 9 saved eight blocks earlier,
 * feature extraction with mean normalisation and deltas, and the cepstrum and noise-model
 * transforms. Further tests check silence statistics, the noise model rebuilt on every multiple of
 * 11, and the halving of the frame counter. Most tests feed 64-sample blocks and, after each
 * ProcessFrame, recompute the expected state and compare it exactly with the recognizer's history,
 * adaptation statistics and front-end ring.
 */
#include <gtest/gtest.h>

#include "speech/speech_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "speech/phoneme_recognizer.h"

namespace {

// Bursts of a harmonic tone between stretches of low noise: voiced-like and
// silent frames in turn. The default floor lies within 30 dB of the built-in
// speech template, so speech-level results count it as noise; a floor of 3
// is quiet.
std::vector<int16_t> Babble(size_t blocks, uint32_t seed, double floor = 30.0) {
  // A block carries the tone when block / 40 is odd. Blocks 0 to 39 hold noise only, blocks 40 to
  // 79 add a 140 Hz tone with eight harmonics at 2000 / h, and the pattern repeats.
  std::vector<int16_t> out = Noise(blocks * 64, floor, seed);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t block = i / 64;
    if ((block / 40) % 2 == 1) {
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += 2000.0 / h * std::sin(2 * M_PI * 140.0 * h * i / 8000.0);
      out[i] = static_cast<int16_t>(std::clamp(v + out[i], -32768.0, 32767.0));
    }
  }
  return out;
}

// As the lip-sync analyzer holds it: initialised, then adaptation reset;
// without an acoustic model, so that the results are the front end's alone.
struct Recognizer : CPhonemeRecognizer {
  // Init's return is not checked here. With no model it returns 0, as the phoneme-mode tests
  // confirm.
  Recognizer() : CPhonemeRecognizer(nullptr) {
    Init();
    ResetAdaptation();
  }
};

}  // namespace

TEST(Recognizer, InventoryAndNames) {
  // Indices past the last phoneme (39) and past the last voicing class (4) are named unknown.
  EXPECT_STREQ(GetPhonemeName(0), "sil");
  EXPECT_STREQ(GetPhonemeName(38), "ow");
  EXPECT_STREQ(GetPhonemeName(39), "unknown");
  EXPECT_EQ(GetPhonemeInfo(36).shortest, 8u);  // aw
  EXPECT_EQ(GetPhonemeInfo(38).longest, 55u);
  EXPECT_EQ(GetPhonemeInfo(24).category, 1u);  // hh
  EXPECT_STREQ(GetVoicingClassName(3), "voiced");
  EXPECT_STREQ(GetVoicingClassName(4), "unknown");
  PhonemeRecognizerInfo info;
  // GetInfo is static. The 64-sample frame at 8000 Hz is the block size that every test feeds.
  CPhonemeRecognizer::GetInfo(&info);
  EXPECT_STREQ(info.name, "Realtime Phoneme Recognition (version 3.00)");
  EXPECT_EQ(info.sampleRate, 8000u);
  EXPECT_EQ(info.frameLength, 64u);
}

TEST(Recognizer, DefaultsAndClamps) {
  Recognizer r;
  PhonemeRecognizerParams p;
  r.GetDefaultParams(&p);
  // The 18-block decision delay, and penalties of -30 at indices 0 and 2 but 0 at index 3, are the
  // defaults that the later history and penalty checks assume.
  EXPECT_EQ(p.decisionDelay, 18u);
  EXPECT_EQ(p.decodingFlag, 1u);
  EXPECT_EQ(p.normalisedCount, 16u);
  EXPECT_FLOAT_EQ(p.noiseGain, 0.8f);
  EXPECT_FLOAT_EQ(p.unusedValue, 3.0f);
  EXPECT_FLOAT_EQ(p.meanSmoothing, 0.995f);
  EXPECT_FLOAT_EQ(p.silenceSmoothing, 0.995f);
  EXPECT_EQ(p.penalties[0], -30.0f);
  EXPECT_EQ(p.penalties[2], -30.0f);
  EXPECT_EQ(p.penalties[3], 0.0f);
  EXPECT_FLOAT_EQ(p.frontEnd.speechThreshold, 0.45f);

  // Each case gives requested values followed by the values SetParams is expected to store. The
  // first two cases show the ranges: delay 13 to 64, count at most 16, noise gain 0 to 1, unused
  // value 0 to 100, both smoothings 0.7 to 1, and penalties -100 to 0. The third case lies inside
  // these ranges and is stored unchanged.
  struct Case { uint32_t delay, count; float gain, unused, mean, silence, penalty; uint32_t eDelay, eCount; float eGain, eUnused, eMean, eSilence, ePenalty; };
  const Case cases[] = {
      {5, 40, -1.0f, 200.0f, 0.5f, 1.5f, 10.0f, 13, 16, 0.0f, 100.0f, 0.7f, 1.0f, 0.0f},
      {100, 3, 2.0f, -1.0f, 2.0f, 0.1f, -500.0f, 64, 3, 1.0f, 0.0f, 1.0f, 0.7f, -100.0f},
      {30, 16, 0.5f, 50.0f, 0.9f, 0.8f, -20.0f, 30, 16, 0.5f, 50.0f, 0.9f, 0.8f, -20.0f},
  };
  for (const Case& c : cases) {
    PhonemeRecognizerParams q = p;
    q.decisionDelay = c.delay;
    q.normalisedCount = c.count;
    q.noiseGain = c.gain;
    q.unusedValue = c.unused;
    q.meanSmoothing = c.mean;
    q.silenceSmoothing = c.silence;
    for (float& v : q.penalties) v = c.penalty;
    q.frontEnd.speechThreshold = 0.9f;  // never reaches the front end
    q.frontEnd.hangOver = 0;
    r.SetParams(&q);
    const PhonemeRecognizerParams& s = r.Params();
    EXPECT_EQ(s.decisionDelay, c.eDelay);
    EXPECT_EQ(s.normalisedCount, c.eCount);
    EXPECT_EQ(s.noiseGain, c.eGain);
    EXPECT_EQ(s.unusedValue, c.eUnused);
    EXPECT_EQ(s.meanSmoothing, c.eMean);
    EXPECT_EQ(s.silenceSmoothing, c.eSilence);
    EXPECT_EQ(s.penalties[7], c.ePenalty);
    // The stored front-end settings keep their earlier values (threshold 0.45, hang-over 1)
    // whatever is passed, and Reset does not pick up the passed threshold either.
    EXPECT_FLOAT_EQ(s.frontEnd.speechThreshold, 0.45f);
    EXPECT_EQ(s.frontEnd.hangOver, 1);
    r.Reset();
    EXPECT_FLOAT_EQ(r.FrontEnd()->Params().speechThreshold, 0.45f);
  }
}

TEST(Recognizer, AdaptationResetStartsFromSettledSilence) {
  Recognizer r;
  // An adaptation reset leaves the counter at 10 and the period at 11, so the next block brings
  // counter 11, the first adaptation count and a noise-model rebuild.
  EXPECT_EQ(r.FrameCounter(), 10u);
  EXPECT_EQ(r.AdaptationPeriod(), 11u);
  // The ten history entries start as silence frames, scored -30 on states 0 and 2 and impossible
  // on state 3.
  for (uint32_t e = 0; e < 10; ++e) {
    EXPECT_EQ(r.HistoryResult(e).voicingClass, kVoicingSilence);
    EXPECT_EQ(r.HistoryScores(e)[0], -30.0f);
    EXPECT_EQ(r.HistoryScores(e)[2], -30.0f);
    EXPECT_LE(r.HistoryScores(e)[3], kImpossibleScore);
  }
  float mean[16], silence[16], variance[16];
  r.GetAdaptation(mean, silence, variance);
  // The adaptation statistics and the speech template start from fixed initial values, before any
  // audio is seen.
  EXPECT_FLOAT_EQ(mean[0], 50.5434f);
  EXPECT_FLOAT_EQ(silence[0], 33.9826f);
  EXPECT_FLOAT_EQ(variance[15], 0.2465f);
  float bg[32], sp[32];
  r.FrontEnd()->GetTemplates(bg, sp);
  EXPECT_EQ(sp[0], BuiltInSpeechTemplate()[0]);
}

TEST(Recognizer, SpeechLevelResultIsTheVoicingDecisionSeventeenBlocksBack) {
  // In quiet surroundings the front end's decisions stand, widened; a
  // speech frame weighs no more than it is loud beside the recording's
  // speech.
  Recognizer r;
  const std::vector<int16_t> audio = Babble(300, 5, 3.0);
  std::vector<PhonemeFrameResult> decided;  // element 9 as each block left it
  std::vector<uint8_t> decidedSpeech;       // per reported block
  int speechBlocks = 0, widened = 0;
  std::vector<size_t> widenedAt;
  for (size_t b = 0; b < 300; ++b) {
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
    // Entry 9 is saved after every block. The result reported at block b is compared with the
    // entry saved at b - 8, i.e. 17 blocks back.
    decided.push_back(r.HistoryResult(9));
    EXPECT_EQ(out.phoneme, 0u);
    if (b >= 8) {
      const PhonemeFrameResult& then = decided[b - 8];
      if (out.voicingClass >= kVoicingUnvoiced) {
        // A speech result's score is never above the decided score or 0.05, whichever is larger,
        // and always above 0. Any other result keeps the decided score unchanged.
        EXPECT_LE(out.speechScore, std::max(then.speechScore, 0.05f)) << b;
        EXPECT_GT(out.speechScore, 0.0f) << b;
      } else {
        EXPECT_EQ(out.speechScore, then.speechScore) << b;
      }
      EXPECT_EQ(out.energy, then.energy) << b;
      // Silence beside speech may be widened into it; nothing else changes.
      if (out.voicingClass != then.voicingClass) {
        EXPECT_EQ(then.voicingClass, kVoicingSilence) << b;
        EXPECT_EQ(out.voicingClass, kVoicingUnvoiced) << b;
        ++widened;
        widenedAt.push_back(b);
      }
      decidedSpeech.push_back(then.voicingClass >= kVoicingUnvoiced && then.speechScore > 0.0f);
    }
    speechBlocks += out.voicingClass >= kVoicingUnvoiced;
    // Babble with a floor of 3 is quiet, so the detector must never enter its noisy state here.
    EXPECT_FALSE(r.SpeechLevel().Noisy()) << b;
  }
  EXPECT_GT(speechBlocks, 60);
  EXPECT_LT(speechBlocks, 240);
  // Widened blocks lie at most 8 blocks before or 10 after decided speech.
  for (size_t b : widenedAt) {
    // k = b - 8 is this result's index in decidedSpeech. The window from k - 10 to k + 8, clipped
    // to the decisions recorded so far, finds decided speech up to 8 blocks after or 10 blocks
    // before the widened block.
    const size_t k = b - 8;
    bool near = false;
    for (size_t j = (k > 10 ? k - 10 : 0); j <= std::min(k + 8, decidedSpeech.size() - 1); ++j) near = near || decidedSpeech[j];
    EXPECT_TRUE(near) << b;
  }
  // Exactly 7 blocks are widened for this seed and length.
  EXPECT_EQ(widened, 7);
}

TEST(Recognizer, SpeechLevelWidensRunsOnlyOverSignal) {
  // Tone bursts between digital silence: blocks without signal stay out of
  // the speech runs; only the bursts' fading edges are widened. Digital
  // silence is the quietest of surroundings.
  Recognizer r;
  std::vector<int16_t> audio = Babble(300, 7, 3.0);
  // Even 40-block stretches become digital zero, so the frames between bursts carry no signal at
  // all.
  for (size_t i = 0; i < audio.size(); ++i)
    if ((i / 64 / 40) % 2 == 0) audio[i] = 0;
  int changed = 0, noSignal = 0;
  std::vector<PhonemeFrameResult> decided;
  for (size_t b = 0; b < 300; ++b) {
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
    decided.push_back(r.HistoryResult(9));
    if (b < 8) continue;
    const PhonemeFrameResult& then = decided[b - 8];
    if (then.voicingClass == kVoicingNoSignal) {
      ++noSignal;
      // A no-signal decision is never widened into speech; only silence may change.
      EXPECT_EQ(out.voicingClass, kVoicingNoSignal) << b;
    }
    if (out.voicingClass != then.voicingClass) {
      EXPECT_EQ(then.voicingClass, kVoicingSilence) << b;
      ++changed;
    }
    EXPECT_FALSE(r.SpeechLevel().Noisy()) << b;
  }
  EXPECT_GT(noSignal, 100);
  EXPECT_EQ(changed, 21);
}

TEST(Recognizer, CounterBelowTenForcesNoSignal) {
  CPhonemeRecognizer r;
  r.Init();  // no adaptation reset: the counter starts at 0
  const std::vector<int16_t> audio = Noise(64 * 12, 3000.0, 9);
  for (uint32_t b = 0; b < 12; ++b) {
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
    // Despite the loud noise, entry 9 is forced to no signal with score 0 while the counter is
    // below 10. The counter still rises by one per block and reaches 12.
    if (b < 10) {
      EXPECT_EQ(r.HistoryResult(9).voicingClass, kVoicingNoSignal);
      EXPECT_EQ(r.HistoryResult(9).speechScore, 0.0f);
    }
  }
  EXPECT_EQ(r.FrameCounter(), 12u);
}

TEST(Recognizer, FeaturesCepstraNormalisationAndDeltas) {
  Recognizer r;
  const std::vector<int16_t> audio = Babble(120, 6);
  const FeatureTransformTables& t = GetFeatureTransformTables();
  for (uint32_t b = 0; b < 120; ++b) {
    float meanBefore[16];
    r.GetAdaptation(meanBefore, nullptr, nullptr);
    float raw9[16];
    PhonemeFrameResult out;
    // The frame about to reach ring[9] is ring[8] now, still raw.
    std::memcpy(raw9, r.FrontEnd()->Frame(8).features, sizeof(raw9));
    r.ProcessFrame(&audio[b * 64], &out);
    const CSpeechFrontEnd& fe = *r.FrontEnd();
    float c[16];
    // Frame 0 is the newest, and its static features are exactly the cepstrum of its log bands.
    t.Cepstrum(fe.Frame(0).logBands, c);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(fe.Frame(0).features[k], c[k]);
    for (int k = 0; k < 16; ++k) {
      // The deltas for frame 2 are a centred difference over frames 0 to 4, stored in features 16
      // to 31. For example, static values 5, 4, 3, 2, 1 in frames 0 to 4 give 0.5 * (4 - 2) + (5 -
      // 1) = 5.
      const float d = 0.5f * (fe.Frame(1).features[k] - fe.Frame(3).features[k]) +
                      (fe.Frame(0).features[k] - fe.Frame(4).features[k]);
      EXPECT_EQ(fe.Frame(2).features[16 + k], d);
    }
    float mean[16];
    r.GetAdaptation(mean, nullptr, nullptr);
    const bool voiced = r.HistoryResult(9).voicingClass == kVoicingVoiced;
    for (int k = 0; k < 16; ++k) {
      // The normalising mean moves only when frame 9 is voiced, smoothed by 0.995 toward the raw
      // features. Frame 9 is then normalised with the updated mean and shifted by the initial
      // mean; raw 60, mean 55 and an initial mean of 50 give 55.
      const float expectMean = voiced ? 0.995f * meanBefore[k] + (1.0f - 0.995f) * raw9[k] : meanBefore[k];
      EXPECT_EQ(mean[k], expectMean);
      EXPECT_EQ(fe.Frame(9).features[k], raw9[k] - mean[k] + InitialFeatureMean()[k]);
    }
    // The reported energy is the raw c0, taken before normalisation.
    EXPECT_EQ(r.HistoryResult(9).energy, raw9[0]);
  }
}

TEST(Recognizer, CepstrumIsOrthonormalDct) {
  const FeatureTransformTables& t = GetFeatureTransformTables();
  float flat[32], c[16];
  for (float& v : flat) v = 2.0f;
  t.Cepstrum(flat, c);
  // A flat band vector puts all its weight in c0: 2 * 32 / sqrt(32) = 2 * sqrt(32), as in an
  // orthonormal DCT.
  EXPECT_NEAR(c[0], 2.0f * std::sqrt(32.0f), 1e-5);
  for (int k = 1; k < 16; ++k) EXPECT_NEAR(c[k], 0.0f, 1e-5);
  // A band vector made of the first 16 cosines comes back from LogSpectrum.
  float L[32], back[32];
  // L uses only cosines 0, 5 and 12, all within the 16 kept coefficients, so the round trip
  // returns it within 1e-4.
  for (int j = 0; j < 32; ++j) L[j] = 3.0f + std::cos(M_PI * 5 * (j + 0.5) / 32) - 0.5f * std::cos(M_PI * 12 * (j + 0.5) / 32);
  t.Cepstrum(L, c);
  t.LogSpectrum(c, back);
  for (int j = 0; j < 32; ++j) EXPECT_NEAR(back[j], L[j], 1e-4);
  // A(i, j) is checked against cos(pi * i * j / 32) / 32 at two points, and each transposed table
  // must hold the same values as the direct one.
  EXPECT_FLOAT_EQ(t.A(1, 0), 1.0f / 32);
  EXPECT_FLOAT_EQ(t.A(31, 64 - 1), static_cast<float>(std::cos(M_PI * 31 * 63 / 32) / 32));
  EXPECT_EQ(t.Dct(7, 3), t.DctTransposed(3, 7));
  EXPECT_EQ(t.A(9, 40), t.ATransposed(40, 9));
}

TEST(Recognizer, NoiseModelOfKnownStatistics) {
  const FeatureTransformTables& t = GetFeatureTransformTables();
  float L[32], mu[16], zero[16] = {}, mean[32], cov[528];
  for (int j = 0; j < 32; ++j) L[j] = 5.0f + 0.3f * std::cos(M_PI * 2 * (j + 0.5) / 32);
  t.Cepstrum(L, mu);
  t.NoiseModel(mu, zero, mean, cov);
  // With zero variance the noise mean of each band is exp(2 L) and every covariance entry is 0.
  // The 528 entries are 32 * 33 / 2, a triangle addressed through TriangleIndex.
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(mean[i] / std::exp(2.0f * L[i]), 1.0f, 1e-4) << i;
  for (float v : cov) EXPECT_EQ(v, 0.0f);
  // Variance in c0 alone spreads evenly: S = v0 / 32 everywhere.
  float v[16] = {3.2f};
  t.NoiseModel(mu, v, mean, cov);
  const double s = 0.1;
  for (int i = 0; i < 32; i += 7) {
    const double m = std::exp(L[i] + 0.5 * s);
    // Variance 3.2 in c0 gives s = 0.1 per band. The checks follow log-normal moments with m =
    // exp(L + s / 2): the mean is m squared and the covariance m_i * m_j * (e^s - 1), sampled on
    // every 7th row and every 5th column.
    EXPECT_NEAR(mean[i] / (m * m), 1.0, 1e-4);
    for (int j = 0; j <= i; j += 5) {
      const double mj = std::exp(L[j] + 0.5 * s);
      EXPECT_NEAR(cov[TriangleIndex(i, j)] / (m * mj * (std::exp(s) - 1)), 1.0, 1e-3);
    }
  }
}

TEST(Recognizer, SilenceStatisticsAndNoiseModelSchedule) {
  Recognizer r;
  const std::vector<int16_t> audio = Babble(200, 8);
  const FeatureTransformTables& t = GetFeatureTransformTables();
  int silenceUpdates = 0, noiseModels = 0;
  for (uint32_t b = 0; b < 200; ++b) {
    float silence[16], variance[16];
    r.GetAdaptation(nullptr, silence, variance);
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
    float silenceAfter[16], varianceAfter[16];
    r.GetAdaptation(nullptr, silenceAfter, varianceAfter);
    if (r.HistoryResult(9).voicingClass == kVoicingSilence) {
      ++silenceUpdates;
      const float* x = r.FrontEnd()->Frame(9).features;
      // The rate is formed as 1 - 0.995f in double and then rounded to float, so that the exact
      // comparisons below hold.
      const float rate = static_cast<float>(1.0 - static_cast<double>(0.995f));
      for (int k = 0; k < 16; ++k) {
        const float m = 0.995f * silence[k] + rate * x[k];
        EXPECT_EQ(silenceAfter[k], m);
        // The variance update uses the already updated mean m.
        EXPECT_EQ(varianceAfter[k], 0.995f * variance[k] + rate * (x[k] - m) * (x[k] - m));
      }
    } else {
      // On any other class the statistics stay bit for bit unchanged.
      EXPECT_EQ(0, std::memcmp(silence, silenceAfter, sizeof(silence)));
    }
    // Whenever the counter is a multiple of 11, the stored noise mean and covariance must equal
    // NoiseModel applied to the just-updated statistics.
    if (r.FrameCounter() % 11 == 0) {
      ++noiseModels;
      float mean[32], cov[528];
      t.NoiseModel(silenceAfter, varianceAfter, mean, cov);
      EXPECT_EQ(0, std::memcmp(mean, r.NoiseMean(), sizeof(mean)));
      EXPECT_EQ(0, std::memcmp(cov, r.NoiseCovariance(), sizeof(cov)));
    }
  }
  EXPECT_GT(silenceUpdates, 40);
  // Over 200 blocks from 10 the counter runs from 11 to 210, which holds 19 multiples of 11, i.e.
  // 210 / 11 in integer division.
  EXPECT_EQ(noiseModels, 210 / 11);
}

TEST(Recognizer, CounterIsHalvedOnceLargeOnAThirteenthBlock) {
  Recognizer r;
  // Starting at 15590, the counter reaches 15611 on the twenty-first block (index 20).
  r.SetFrameCounter(15590);
  const std::vector<int16_t> audio = Noise(64 * 40, 100.0, 4);
  uint32_t maxSeen = 0;
  for (uint32_t b = 0; b < 40; ++b) {
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
    // The maximum is read after each block, so 15611 is never seen: the halving happens within the
    // block that reaches it.
    maxSeen = std::max(maxSeen, r.FrameCounter());
  }
  // 15611 - 11 is a multiple of 13: halved to 7805 there, then counts on.
  EXPECT_EQ(maxSeen, 15610u);
  // After the halving, 19 more blocks count on from 7805.
  EXPECT_EQ(r.FrameCounter(), 7805u + (40u - 21u));
}
