// The recognizer in phoneme mode with injected models: results, scores,
// the adaptation schedule, and the plain and SSE builds against each other.
// Results and class penalties follow the speech-level detector's judgement
// of the front end's decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "support/acoustic_model_storage.h"
#include "platform/cpu_dispatch.h"
#include "speech/phoneme_recognizer.h"
#include "speech/speech_test_support.h"

namespace {

// Quiet noise, then voiced bursts and a stretch of digital silence.
std::vector<int16_t> Speechlike(size_t blocks, uint32_t seed) {
  // Block b (64 samples) is zeroed when b % 70 is 50 to 59, and otherwise carries a tone over the
  // noise when b / 25 is odd. The zero test comes first: block 55 is silent, block 30 is voiced,
  // and block 125 (125 % 70 = 55) is silent although 125 / 25 is odd.
  std::vector<int16_t> out = Noise(blocks * 64, 30.0, seed);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t block = i / 64;
    if (block % 70 >= 50 && block % 70 < 60) {
      out[i] = 0;
    } else if ((block / 25) % 2 == 1) {
      double v = 0;
      // The fundamental steps through 110 to 190 Hz with block % 9, so the pitch changes every
      // block. Ten harmonics at 1800 / h are summed at an 8000 Hz sample rate.
      const double f0 = 110.0 + 10.0 * (block % 9);
      for (int h = 1; h <= 10; ++h) v += 1800.0 / h * std::sin(2 * M_PI * f0 * h * i / 8000.0);
      // Tone plus noise can exceed the int16_t range, so the sum is clamped before the cast.
      out[i] = static_cast<int16_t>(std::clamp(v + out[i], -32768.0, 32767.0));
    }
  }
  return out;
}

// Initialised with the model and adaptation reset, as the analyzer holds it.
struct Recognizer : CPhonemeRecognizer {
  // init keeps Init's return code so that tests can compare it with 0 or kRecognizerBadModel.
  explicit Recognizer(const AcousticModel* model) : CPhonemeRecognizer(model) {
    init = Init();
    ResetAdaptation();
  }
  template <typename Change>
  void Set(Change change) {
    // Reads the current parameters, lets the lambda change some fields and writes the whole set
    // back, so untouched fields keep their values. SetParams may still clamp what the lambda
    // wrote.
    PhonemeRecognizerParams p = Params();
    change(p);
    SetParams(&p);
  }
  int32_t init;
};

// Compares each component bit for bit with memcmp, so any change made by adaptation counts,
// including ones that == would miss, such as a zero changing sign.
bool SameMixture(const CGaussianMixture& a, const CGaussianMixture& b) {
  for (uint32_t c = 0; c < kMixtureComponents; ++c) {
    const CGaussianMixture::Component &x = a.components[c], &y = b.components[c];
    if (std::memcmp(&x.weight, &y.weight, sizeof(float)) != 0 ||
        std::memcmp(&x.logConstant, &y.logConstant, sizeof(float)) != 0 ||
        std::memcmp(x.mean, y.mean, sizeof(x.mean)) != 0 || std::memcmp(x.variance, y.variance, sizeof(x.variance)) != 0 ||
        std::memcmp(x.inverseVariance, y.inverseVariance, sizeof(x.inverseVariance)) != 0)
      return false;
  }
  return true;
}

}  // namespace

TEST(PhonemeMode, WithoutAModelOnlySpeechLevelsAreReported) {
  Recognizer none(nullptr);
  // A null model is not an error: Init returns 0 and the recognizer still gives speech-level
  // results.
  EXPECT_EQ(none.init, 0);
  EXPECT_FALSE(none.HasAcousticModel());
  AcousticModelStorage storage = RandomAcousticModel(2);
  // A zero variance makes Init refuse the model with kRecognizerBadModel, leaving no acoustic
  // model and no decoder. From then on it must behave exactly like the recognizer without a model.
  storage.variances[9] = 0.0f;
  const AcousticModel spoilt = storage.View();
  Recognizer refused(&spoilt);
  EXPECT_EQ(refused.init, kRecognizerBadModel);
  EXPECT_FALSE(refused.HasAcousticModel());
  EXPECT_EQ(refused.Decoder(), nullptr);
  const std::vector<int16_t> audio = Speechlike(200, 1);
  for (size_t b = 0; b < 200; ++b) {
    PhonemeFrameResult a, r;
    none.ProcessFrame(&audio[b * 64], &a);
    refused.ProcessFrame(&audio[b * 64], &r);
    EXPECT_EQ(a.phoneme, 0u);
    // Both recognizers must give byte-identical results on every block, with phoneme 0 since
    // nothing is decoded.
    EXPECT_EQ(0, std::memcmp(&a, &r, sizeof(a)));
    // The front end's decision 17 blocks back; in noisy surroundings the
    // speech-level detector may have judged the frame otherwise.
    const PhonemeFrameResult& decided = none.HistoryResult(17);
    // In quiet surroundings the result is the history entry 17 blocks back unchanged. Otherwise
    // only its energy, and whether it is a no-signal frame, are bound to match.
    if (!none.SpeechLevel().Noisy()) {
      EXPECT_EQ(0, std::memcmp(&a, &decided, sizeof(a))) << b;
    } else {
      EXPECT_EQ(a.energy, decided.energy) << b;
      EXPECT_EQ(a.voicingClass == kVoicingNoSignal, decided.voicingClass == kVoicingNoSignal) << b;
    }
  }
}

TEST(PhonemeMode, FirstBlocksGivePhonemeZeroWithScoreZeroThenDecisionsSeventeenBlocksLate) {
  const AcousticModelStorage storage = RandomAcousticModel(6);
  const AcousticModel model = storage.View();
  Recognizer r(&model);
  ASSERT_EQ(r.init, 0);
  ASSERT_TRUE(r.HasAcousticModel());
  const std::vector<int16_t> audio = Speechlike(400, 2);
  std::set<uint32_t> phonemes;
  for (size_t b = 0; b < 400; ++b) {
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
    // The frame 17 blocks back as the speech-level detector judges it (without
    // widening words).
    PhonemeFrameResult frame = r.HistoryResult(17);
    // Decide judges a copy of the history entry, so the recognizer's own history is not altered.
    // It is applied only from block 19, when reported results begin.
    if (b >= 19) r.SpeechLevel().Decide(17, &frame, false);
    EXPECT_EQ(out.voicingClass, frame.voicingClass);
    if (b < 19) {
      // 18 blocks while counter - 10 <= 18, then one without a path.
      EXPECT_EQ(out.phoneme, 0u) << b;
      EXPECT_EQ(out.speechScore, 0.0f) << b;
      EXPECT_EQ(out.energy, 0.0f) << b;
    } else {
      // From block 19 the phoneme is the decoder's current one, while score and energy are those
      // of the judged frame 17 blocks back.
      EXPECT_EQ(out.phoneme, r.Decoder()->CurrentPhoneme()) << b;
      EXPECT_EQ(out.speechScore, frame.speechScore) << b;
      EXPECT_EQ(out.energy, frame.energy) << b;
      phonemes.insert(out.phoneme);
    }
  }
  // More than three distinct phonemes shows that the decoder moves between phonemes on this audio.
  EXPECT_GT(phonemes.size(), 3u);
}

TEST(PhonemeMode, StateScoresCarryTheirFrameClassPenalty) {
  const AcousticModelStorage storage = RandomAcousticModel(7);
  const AcousticModel model = storage.View();
  // Offsets by frame class (no signal, silence, unvoiced, voiced) and
  // phoneme category (silence, unvoiced consonant, voiced consonant, vowel).
  struct Case {
    bool defaults;
    // offset[class][category] is the penalty expected on a state's score. In the default case only
    // a silence frame penalises the non-silence categories, by -30.
    float offset[4][4];
  };
  const Case cases[] = {
      {true, {{0, 0, 0, 0}, {0, -30, -30, -30}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {false, {{0, 0, 0, 0}, {0, -1, -2, -3}, {-4, 0, -5, -6}, {-7, -8, 0, 0}}},
  };
  for (const Case& c : cases) {
    Recognizer r(&model);
    if (!c.defaults) {
      r.Set([](PhonemeRecognizerParams& p) {
        // Setting penalties 0 to 7 to -1 to -8 makes each slot distinguishable. The table gives
        // their order: silence-frame categories 1 to 3, then unvoiced-frame categories 0, 2 and 3,
        // then voiced-frame categories 0 and 1. The category matching the frame's class takes no
        // penalty, and neither does any no-signal frame.
        for (int i = 0; i < 8; ++i) p.penalties[i] = -1.0f - i;
      });
    }
    const std::vector<int16_t> audio = Speechlike(300, 3);
    int seen[4] = {};
    for (size_t b = 0; b < 300; ++b) {
      PhonemeFrameResult out;
      r.ProcessFrame(&audio[b * 64], &out);
      // The penalty follows the class the speech-level detector judges the
      // scored frame to have.
      PhonemeFrameResult judged = r.HistoryResult(9);
      // History entry 9 is the frame just scored. Its class is taken after the detector's
      // judgement, not from the front end's raw decision.
      r.SpeechLevel().Decide(9, &judged, false);
      const uint32_t voicing = judged.voicingClass;
      ASSERT_LT(voicing, 4u);
      ++seen[voicing];
      const float* scores = r.HistoryScores(9);
      alignas(64) float x[kFeatureCount];
      std::memcpy(x, r.FrontEnd()->Frame(9).features, sizeof(x));
      for (uint32_t s = 0; s < kStateCount; ++s) {
        // A no-signal frame gives the three states of phoneme 0 a score of 0 and every other state
        // kImpossibleScore, whatever the penalties are.
        if (voicing == kVoicingNoSignal) {
          EXPECT_EQ(scores[s], s < 3 ? 0.0f : kImpossibleScore);
          continue;
        }
        // State s belongs to phoneme s / 3. For example, state 7 is phoneme 2 and takes that
        // phoneme's category offset under the frame's class.
        const float offset = c.offset[voicing][GetPhonemeInfo(s / 3).category];
        // The comparison is exact, so the recognizer must add the offset to the same mixture score
        // computed from frame 9's features.
        EXPECT_EQ(scores[s], r.Mixture(s).Score(x) + offset) << b << " " << s;
      }
    }
    // Each of the four classes must occur, so every row of the table is exercised.
    for (int v = 0; v < 4; ++v) EXPECT_GT(seen[v], 0) << v;
  }
}

// Three phonemes per block on counters 11 to 23, then on 78 to 90, 156 to
// 168, ...; never the deltas; never in speech-level mode.
TEST(PhonemeMode, AdaptationScheduleAndTheDeltasKeepTheirValues) {
  const AcousticModelStorage storage = RandomAcousticModel(8);
  const AcousticModel model = storage.View();
  for (uint16_t decoding : {1, 0}) {
    Recognizer r(&model);
    // 0x10000 is read as 16 bits: no decoding.
    r.Set([&](PhonemeRecognizerParams& p) { p.decodingFlag = decoding ? 1u : 0x10000u; });
    const std::vector<int16_t> audio = Speechlike(160, 4);
    std::vector<CGaussianMixture> before(kStateCount);
    for (size_t b = 0; b < 160; ++b) {
      // A snapshot of every mixture is taken before the block, so the comparison after it shows
      // which states this block adapted.
      for (uint32_t s = 0; s < kStateCount; ++s) before[s] = r.Mixture(s);
      PhonemeFrameResult out;
      r.ProcessFrame(&audio[b * 64], &out);
      const uint32_t n = r.FrameCounter();
      uint32_t first = 99;
      // Adaptation covers three phonemes per block. For example, counter 80 gives first = 6 and
      // adapts phonemes 6 to 8, which are states 18 to 26. first = 99 marks a block on which no
      // phoneme may change.
      if (decoding && n >= 11 && n <= 23) first = 3 * (n - 11);
      if (decoding && n >= 78 && n <= 90) first = 3 * (n - 78);
      if (decoding && n >= 156 && n <= 168) first = 3 * (n - 156);
      for (uint32_t p = 0; p < kPhonemeCount; ++p) {
        const bool adapted = p >= first && p < first + 3;
        for (uint32_t s = 3 * p; s < 3 * p + 3; ++s) EXPECT_EQ(!SameMixture(before[s], r.Mixture(s)), adapted) << n << " " << p;
      }
    }
    // With decoding the period ends at 78. Without decoding nothing adapts and the period stays at
    // the reset value of 11.
    EXPECT_EQ(r.AdaptationPeriod(), decoding ? 78u : 11u);
    for (uint32_t s = 0; s < kStateCount; ++s) {
      for (uint32_t c = 0; c < 5; ++c) {
        const CGaussianMixture::Component& k = r.Mixture(s).components[c];
        // Components are stored five per state, so component c of state s is model entry s * 5 +
        // c.
        const uint32_t g = s * 5 + c;
        EXPECT_EQ(k.weight, model.weights[g]);
        // Elements 16 to 31 are the deltas and weights are also kept as loaded. Without decoding,
        // the static means 0 to 15 must be untouched too.
        EXPECT_EQ(0, std::memcmp(k.mean + 16, model.means[g] + 16, 16 * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(k.variance + 16, model.variances[g] + 16, 16 * sizeof(float)));
        if (!decoding) {
          EXPECT_EQ(0, std::memcmp(k.mean, model.means[g], 16 * sizeof(float)));
        }
      }
    }
  }
}

TEST(PhonemeMode, AdaptationWithoutNoiseGivesTheModelBack) {
  const AcousticModelStorage storage = RandomAcousticModel(11);
  const AcousticModel model = storage.View();
  Recognizer r(&model);
  r.Set([](PhonemeRecognizerParams& p) { p.noiseGain = 0.0f; });
  const std::vector<int16_t> audio = Speechlike(20, 5);
  // Starting from counter 10, twenty blocks reach counter 30, which covers the first pass on
  // counters 11 to 23 but not the one at 78.
  for (size_t b = 0; b < 20; ++b) {
    PhonemeFrameResult out;
    r.ProcessFrame(&audio[b * 64], &out);
  }
  ASSERT_EQ(r.AdaptationPeriod(), 78u);  // one whole pass
  double worstMean = 0, worstVariance = 0;
  for (uint32_t s = 0; s < kStateCount; ++s) {
    const CGaussianMixture& m = r.Mixture(s);
    for (uint32_t c = 0; c < 5; ++c) {
      const uint32_t g = s * 5 + c;
      for (uint32_t k = 0; k < 16; ++k) {
        worstMean = std::max(worstMean, std::fabs(double(m.components[c].mean[k]) - model.means[g][k]));
        // Variance is judged relative to the model's value and the mean in absolute terms, both
        // within 2e-4.
        worstVariance = std::max(worstVariance, std::fabs(double(m.components[c].variance[k]) / model.variances[g][k] - 1));
      }
      // The derived fields must follow the adapted variances exactly: the inverse variance
      // (checked on element 3) and the log constant computed from weight and variance.
      EXPECT_EQ(m.components[c].inverseVariance[3], 1.0f / m.components[c].variance[3]);
      EXPECT_EQ(m.components[c].logConstant, GaussianLogConstant(m.components[c].weight, m.components[c].variance));
    }
  }
  EXPECT_LT(worstMean, 2e-4);
  EXPECT_LT(worstVariance, 2e-4);
}

TEST(PhonemeMode, PlainAndSseBuildsGiveTheSameResults) {
  const AcousticModelStorage storage = RandomAcousticModel(13);
  const AcousticModel model = storage.View();
  // The plain one is forced by the test mask on each of its frames.
  Recognizer plain(&model);
  Recognizer simd(&model);
  const std::vector<int16_t> audio = Speechlike(700, 6);
  std::set<uint32_t> phonemes;
  for (size_t b = 0; b < 700; ++b) {
    PhonemeFrameResult a, s;
    {
      // The mask object is scoped to the plain recognizer's call, so the other recognizer keeps
      // the normal CPU dispatch.
      CCpuFeatureMask mask(kCpuPlainBuildsOnly);
      plain.ProcessFrame(&audio[b * 64], &a);
    }
    simd.ProcessFrame(&audio[b * 64], &s);
    // Results, scores at history position 9 and decoder durations must match bit for bit on every
    // block, and so must the adapted mixtures at the end.
    ASSERT_EQ(0, std::memcmp(&a, &s, sizeof(a))) << b;
    ASSERT_EQ(0, std::memcmp(plain.HistoryScores(9), simd.HistoryScores(9), kStateCount * sizeof(float))) << b;
    ASSERT_EQ(plain.Decoder()->CurrentDuration(), simd.Decoder()->CurrentDuration()) << b;
    phonemes.insert(a.phoneme);
  }
  for (uint32_t s = 0; s < kStateCount; ++s) EXPECT_TRUE(SameMixture(plain.Mixture(s), simd.Mixture(s)));
  EXPECT_GT(phonemes.size(), 3u);
}
