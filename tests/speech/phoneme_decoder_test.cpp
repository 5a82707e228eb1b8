// Phoneme models and the window decoder, driven with hand-made scores and a
// three-phoneme model.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "support/acoustic_model_storage.h"
#include "speech/gaussian_mixture.h"
#include "platform/cpu_dispatch.h"
#include "speech/phoneme_decoder.h"

namespace {

constexpr uint32_t kSil = 0, kP = 1, kUw = 25;
constexpr uint32_t kUsed[3] = {kSil, kP, kUw};

// Only "sil", "p" and "uw" can occur: any other pair and duration is
// impossible. The three sit on separate feature means, 12 apart in the first
// four dimensions; every other phoneme far off in dimensions 4 to 7.
AcousticModelStorage ThreePhonemeModel() {
  AcousticModelStorage m;
  for (uint32_t g = 0; g < kGaussianCount; ++g) {
    m.weights[g] = 0.2f;
    for (uint32_t k = 0; k < kFeatureCount; ++k) m.Mean(g)[k] = k < 16 ? InitialFeatureMean()[k] : 0.0f;
    for (uint32_t k = 4; k < 8; ++k) m.Mean(g)[k] += 30.0f;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t s = 0; s < 3; ++s)
      for (uint32_t c = 0; c < 5; ++c) {
        float* mean = m.Mean(GaussianIndex(kUsed[i], s, c));
        for (uint32_t k = 0; k < 8; ++k) mean[k] = (k < 16 ? InitialFeatureMean()[k] : 0.0f) + (k < 4 ? 12.0f * i : 0.0f);
      }
    m.SetUniformDurations(kUsed[i]);
    for (uint32_t j = 0; j < 3; ++j)
      if (i != j) m.Bigram(kUsed[i], kUsed[j]) = std::log(0.5f);
  }
  for (uint32_t p = 0; p < kPhonemeCount; ++p) {
    float* t = m.Transitions(p);
    t[0] = t[1] = t[2] = t[3] = t[4] = std::log(0.5f);
  }
  m.DeriveCleanGaussians();
  return m;
}

// The recognizer's history as the decoder sees it: 64 frames of 117 scores,
// newest first, with the scores of each frame filled in when it is 9 blocks
// old; the counter starts at 10 as after an adaptation reset.
struct DecoderRig {
  // The plain build is forced through the test mask on every block.
  explicit DecoderRig(const AcousticModel& model, bool sse2) : builds(sse2 ? kCpuAllBuilds : kCpuPlainBuildsOnly) {
    EXPECT_TRUE(decoder.Init(model));
    for (uint32_t k = 0; k < kHistoryLength; ++k) ring[k] = elements[k].data();
    for (uint32_t k = 0; k < 10; ++k) SilenceScores(elements[k].data());
  }
  static void SilenceScores(float* scores) {
    for (uint32_t s = 0; s < kStateCount; ++s) scores[s] = s < 3 ? 0.0f : kImpossibleScore;
  }
  CPhonemeDecoder::Outcome Block(const float* scoresOfFrame9, uint32_t* phoneme) {
    float* oldest = ring[kHistoryLength - 1];
    for (uint32_t k = kHistoryLength - 1; k > 0; --k) ring[k] = ring[k - 1];
    ring[0] = oldest;
    std::copy(scoresOfFrame9, scoresOfFrame9 + kStateCount, ring[9]);
    ++counter;
    CCpuFeatureMask mask(builds);
    return decoder.Decode(ring, delay, counter, phoneme);
  }

  uint64_t builds;
  CPhonemeDecoder decoder;
  std::array<std::array<float, kStateCount>, kHistoryLength> elements{};
  float* ring[kHistoryLength];
  uint32_t counter = 10;
  uint32_t delay = 18;
};

// Frame-by-frame phonemes from runs of (phoneme, frames).
std::vector<uint32_t> Frames(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
  std::vector<uint32_t> out;
  for (auto [phoneme, count] : runs) out.insert(out.end(), count, phoneme);
  return out;
}

class DecoderBuilds : public ::testing::TestWithParam<bool> {};

}  // namespace

// The frame decided on each block is the one 17 blocks back, with the
// duration it had reached there.
TEST_P(DecoderBuilds, DecodesAnInjectedSequenceSeventeenBlocksLate) {
  const AcousticModelStorage storage = ThreePhonemeModel();
  const AcousticModel model = storage.View();
  ASSERT_TRUE(IsValidAcousticModel(model));
  std::vector<CGaussianMixture> mixtures(kStateCount);
  for (uint32_t s = 0; s < kStateCount; ++s) mixtures[s].Load(model, s);

  const std::vector<uint32_t> truth = Frames({{kSil, 8}, {kP, 6}, {kUw, 15}, {kSil, 8}, {kP, 4}, {kUw, 20},
                                              {kSil, 10}, {kP, 3}, {kUw, 5}, {kSil, 9}, {kP, 5}, {kSil, 9}});
  std::vector<uint32_t> runPosition(truth.size());
  for (size_t f = 1; f < truth.size(); ++f) runPosition[f] = truth[f] == truth[f - 1] ? runPosition[f - 1] + 1 : 0;

  DecoderRig rig(model, GetParam());
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  uint32_t decided = 0;
  for (uint32_t n = 0; n + 9 < truth.size(); ++n) {
    std::array<float, kStateCount> scores;
    if (n < 9) {
      DecoderRig::SilenceScores(scores.data());
    } else {
      // Features of frame n - 9: its phoneme's mean, slightly moved.
      alignas(64) float x[kFeatureCount];
      const float* mean = model.means[GaussianIndex(truth[n - 9], 0, 0)];
      for (uint32_t k = 0; k < kFeatureCount; ++k) x[k] = mean[k] + jitter(rng);
      for (uint32_t s = 0; s < kStateCount; ++s) scores[s] = mixtures[s].Score(x);
    }
    uint32_t phoneme = 99;
    const CPhonemeDecoder::Outcome outcome = rig.Block(scores.data(), &phoneme);
    if (n < 18) {  // counter - 10 <= delay: no decision yet
      EXPECT_EQ(outcome, CPhonemeDecoder::kWarmingUp) << n;
      continue;
    }
    if (n == 18) {  // nothing is seeded yet, so no path exists
      EXPECT_EQ(outcome, CPhonemeDecoder::kNoPath);
      EXPECT_EQ(rig.decoder.CurrentDuration(), 1u);
      continue;
    }
    ASSERT_EQ(outcome, CPhonemeDecoder::kDecided) << n;
    const uint32_t frame = n - 17;
    EXPECT_EQ(phoneme, truth[frame]) << "block " << n;
    if (frame >= 8) {
      EXPECT_EQ(rig.decoder.CurrentDuration(), runPosition[frame] + 1) << "block " << n;
    }
    ++decided;
  }
  EXPECT_EQ(decided, truth.size() - 9 - 19);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSse2, DecoderBuilds, ::testing::Bool());

TEST(PhonemeDecoder, LeavingBeforeTheShortestDurationIsImpossible) {
  const AcousticModelStorage storage = RandomAcousticModel(4);
  CPhonemeDecoder decoder;
  ASSERT_TRUE(decoder.Init(storage.View()));
  // "aw" lasts at least 8 frames.
  for (uint32_t duration : {0u, 1u, 7u, 8u, 30u}) {
    decoder.SetCurrent(36, duration);
    decoder.StartWindow(18);
    for (uint32_t q = 0; q < kPhonemeCount; ++q)
      EXPECT_EQ(decoder.EntryScores()[q], duration >= 8 ? storage.View().bigram[36][q] : kImpossibleScore) << duration;
    EXPECT_EQ(decoder.EntryScores()[kPhonemeCount], kImpossibleScore);
    // The seeded lattice holds the phoneme's duration so far.
    uint32_t d = 0;
    const float best = decoder.Model(36).BestCurrent(&d);
    EXPECT_EQ(best, duration >= 1 && duration <= 42 ? 0.0f : kImpossibleScore);
    if (duration >= 1 && duration <= 42) {
      EXPECT_EQ(d, duration);
    }
  }
}

// With the shortest window (delay 13) a phoneme that already covers the
// decision frame is kept without a step back, its duration one longer.
TEST(PhonemeDecoder, NoStepBackWhenTheCurrentSegmentCoversTheDecisionFrame) {
  AcousticModelStorage storage = ThreePhonemeModel();
  for (bool sse2 : {false, true}) {
    DecoderRig rig(storage.View(), sse2);
    rig.delay = 13;
    rig.counter = 100;
    rig.decoder.SetCurrent(kP, 5);
    std::array<float, kStateCount> favourP;
    for (uint32_t s = 0; s < kStateCount; ++s) favourP[s] = s / 3 == kP ? -1.0f : -500.0f;
    for (uint32_t k = 9; k < 13; ++k) std::copy(favourP.begin(), favourP.end(), rig.elements[k].begin());
    uint32_t phoneme = 99;
    ASSERT_EQ(rig.Block(favourP.data(), &phoneme), CPhonemeDecoder::kDecided);
    // Best path: "p" for 5 + 4 frames at frame 9; 9 + 9 >= 13.
    EXPECT_EQ(phoneme, kP);
    EXPECT_EQ(rig.decoder.CurrentDuration(), 6u);
  }
}

TEST(PhonemeDecoder, NoSurvivingPathGivesNoDecisionAndALongerDuration) {
  AcousticModelStorage storage = ThreePhonemeModel();
  for (float& v : storage.bigram) v = kImpossibleScore;  // nothing may follow anything
  struct Case {
    uint32_t phoneme, duration;
    float stateScores[3];
  };
  const Case cases[] = {
      // "sil" for 5 + 9 frames is longer than its longest, 10.
      {kSil, 5, {-1.0f, -1.0f, -1.0f}},
      // "b" (3 to 8 frames) dies too, but state 0's positive score lifts the
      // impossible entries of its first row above -1e8: paths that begin
      // where nothing led in. The best of them started inside the window,
      // and tracing it back finds no predecessor.
      {4, 1, {8.0f, -100.0f, -100.0f}},
  };
  for (bool sse2 : {false, true}) {
    for (const Case& c : cases) {
      DecoderRig rig(storage.View(), sse2);
      rig.counter = 100;
      rig.decoder.SetCurrent(c.phoneme, c.duration);
      std::array<float, kStateCount> scores;
      for (uint32_t s = 0; s < kStateCount; ++s) scores[s] = c.stateScores[s % 3];
      for (uint32_t k = 9; k < 18; ++k) std::copy(scores.begin(), scores.end(), rig.elements[k].begin());
      uint32_t phoneme = 99;
      EXPECT_EQ(rig.Block(scores.data(), &phoneme), CPhonemeDecoder::kNoPath) << c.phoneme;
      EXPECT_EQ(rig.decoder.CurrentPhoneme(), kSil);
      EXPECT_EQ(rig.decoder.CurrentDuration(), c.duration + 1);
      EXPECT_EQ(phoneme, 99u);
    }
  }
}

TEST(PhonemeModel, StepAdvancesDurationsAndExits) {
  float transitions[6] = {-1.0f, -2.0f, -3.0f, -0.5f, -0.25f, 7.0f};
  float durations[61];
  for (uint32_t d = 0; d < 61; ++d) durations[d] = d >= 4 && d <= 6 ? -0.1f * d : kImpossibleScore;
  for (bool sse2 : {false, true}) {
    CPhonemeModel m;
    ASSERT_TRUE(m.Init(4, 6, transitions, durations));
    EXPECT_EQ(m.UsedEntries(), 4u);
    m.Clear();
    const float a[3] = {-10.0f, -20.0f, -30.0f};
    auto step = [&](float e) { sse2 ? m.StepSse2(a, e) : m.Step(a, e); };
    step(0.0f);  // enter: state 0 after 1 frame
    EXPECT_EQ(m.Lattice(0, 0), -10.0f);
    EXPECT_EQ(m.Lattice(1, 0), kImpossibleScore);
    step(kImpossibleScore);
    EXPECT_EQ(m.Lattice(0, 1), -21.0f);          // stayed
    EXPECT_EQ(m.Lattice(1, 0), -30.5f);          // moved on: -10 - 0.5 - 20
    EXPECT_EQ(m.Lattice(0, 0), kImpossibleScore);
    step(kImpossibleScore);
    EXPECT_EQ(m.Lattice(2, 0), -60.75f);         // 3 frames, one per state
    EXPECT_EQ(m.Lattice(1, 1), -41.5f);          // max(-30.5 - 2, -21 - 0.5) - 20
    EXPECT_EQ(m.ExitScore(), kImpossibleScore);  // 3 frames are too few
    step(kImpossibleScore);
    // 4 frames ending in state 2: max(-60.75 - 3, -41.5 - 0.25) - 30.
    EXPECT_EQ(m.Lattice(2, 1), -71.75f);
    EXPECT_EQ(m.ExitScore(), -0.4f + -71.75f);
    EXPECT_EQ(m.BestExitDuration(), 4u);
    uint32_t d = 0;
    EXPECT_EQ(m.BestCurrent(&d), -43.0f);  // all 4 frames in state 0
    EXPECT_EQ(d, 4u);
    for (int i = 0; i < 3; ++i) step(kImpossibleScore);
    EXPECT_EQ(m.ExitScore(), kImpossibleScore);  // 7 frames: beyond the longest
    EXPECT_EQ(m.BestCurrent(&d), kImpossibleScore);
  }
}

// Same lattices, exits and entries from both builds, except where the SSE2
// build is documented to differ.
TEST(PhonemeModel, Sse2StepsGiveThePlainResults) {
  const AcousticModelStorage storage = RandomAcousticModel(9);
  const AcousticModel model = storage.View();
  std::mt19937 rng(10);
  std::normal_distribution<float> score(-40.0f, 15.0f);
  for (uint32_t q = 0; q < kPhonemeCount; ++q) {
    const PhonemeInfo& info = GetPhonemeInfo(q);
    CPhonemeModel plain, sse2;
    ASSERT_TRUE(plain.Init(info.shortest, info.longest, model.transitions[q], model.durationScores[q]));
    ASSERT_TRUE(sse2.Init(info.shortest, info.longest, model.transitions[q], model.durationScores[q]));
    plain.Clear();
    sse2.Clear();
    plain.Seed(2);
    sse2.Seed(2);
    for (int frame = 0; frame < 70; ++frame) {
      // Now and then positive scores, which lift impossible entries.
      const float lift = frame % 11 == 4 ? 46.0f : 0.0f;
      const float a[3] = {score(rng) + lift, score(rng) + lift, score(rng) + lift};
      const float e = frame % 5 == 0 ? kImpossibleScore : score(rng) * 3;
      plain.Step(a, e);
      sse2.StepSse2(a, e);
      for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t k = 0; k < plain.UsedEntries(); ++k) ASSERT_EQ(plain.Lattice(s, k), sse2.Lattice(s, k));
      ASSERT_EQ(plain.ExitScore(), sse2.ExitScore());
      ASSERT_EQ(plain.BestExitDuration(), sse2.BestExitDuration());
    }
  }
}

TEST(PhonemeModel, Sse2ExitSearchKeepsTheLowestResidueAmongEqualSums) {
  float transitions[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float durations[61] = {};
  // Durations 3..12 allowed; the sums tie at durations 4 (j = 1) and 7 (j = 4).
  for (uint32_t d = 0; d < 61; ++d) durations[d] = d >= 3 && d <= 12 ? -50.0f : kImpossibleScore;
  durations[4] = durations[7] = -1.0f;
  CPhonemeModel plain, sse2;
  ASSERT_TRUE(plain.Init(3, 12, transitions, durations));
  ASSERT_TRUE(sse2.Init(3, 12, transitions, durations));
  plain.Clear();
  sse2.Clear();
  // Entered on every frame: after 8 frames every duration 3..8 can exit at 0.
  const float a[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 8; ++i) {
    plain.Step(a, 0.0f);
    sse2.StepSse2(a, 0.0f);
  }
  EXPECT_EQ(plain.ExitScore(), -1.0f);
  EXPECT_EQ(sse2.ExitScore(), -1.0f);
  EXPECT_EQ(plain.BestExitDuration(), 4u);  // the earliest
  EXPECT_EQ(sse2.BestExitDuration(), 7u);   // j = 4 is 0 modulo 4
}

// The plain relaxation adds the forbidden pair's -1e8 to the exit score; an
// exit of 16 lifts the sum to -99999984, which wins. The SSE2 relaxation
// never lets a forbidden pair win; otherwise the two agree.
TEST(PhonemeDecoder, RelaxationBuildsAgreeButOnlySimdRefusesForbiddenPairsOutright) {
  alignas(16) float bigram[kPhonemeCount][kBigramStride];
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (auto& row : bigram)
    for (uint32_t q = 0; q < kBigramStride; ++q) row[q] = q < kPhonemeCount && unit(rng) < 0.5f ? -5 * unit(rng) : kImpossibleScore;
  float exits[kPhonemeCount];
  uint32_t durations[kPhonemeCount];
  for (uint32_t r = 0; r < kPhonemeCount; ++r) {
    exits[r] = r % 4 == 0 ? kImpossibleScore : -300 * unit(rng);
    durations[r] = 3 + r;
  }
  struct Entries {
    alignas(16) float entry[kBigramStride];
    alignas(16) uint32_t phoneme[kBigramStride] = {};
    alignas(16) uint32_t duration[kBigramStride] = {};
    Entries() { std::fill(std::begin(entry), std::end(entry), kImpossibleScore); }
  };
  Entries plain, simd;
  Relax(exits, durations, bigram, plain.entry, plain.phoneme, plain.duration);
  SimdRelax(exits, durations, bigram, simd.entry, simd.phoneme, simd.duration);
  int reached = 0;
  for (uint32_t q = 0; q < kBigramStride; ++q) {
    EXPECT_EQ(plain.entry[q], simd.entry[q]) << q;
    EXPECT_EQ(plain.phoneme[q], simd.phoneme[q]) << q;
    EXPECT_EQ(plain.duration[q], simd.duration[q]) << q;
    reached += plain.entry[q] > kImpossibleScore;
  }
  EXPECT_EQ(reached, 39);
  EXPECT_EQ(simd.entry[kPhonemeCount], kImpossibleScore);

  for (auto& row : bigram) std::fill(std::begin(row), std::end(row), kImpossibleScore);
  std::fill(std::begin(exits), std::end(exits), kImpossibleScore);
  exits[5] = 16.0f;
  Entries plain2, simd2;
  Relax(exits, durations, bigram, plain2.entry, plain2.phoneme, plain2.duration);
  SimdRelax(exits, durations, bigram, simd2.entry, simd2.phoneme, simd2.duration);
  EXPECT_EQ(plain2.entry[7], -99999984.0f);
  EXPECT_EQ(plain2.phoneme[7], 5u);
  EXPECT_EQ(plain2.duration[7], 8u);
  EXPECT_EQ(simd2.entry[7], kImpossibleScore);
  EXPECT_EQ(simd2.phoneme[7], 0u);
}

// The decoder asks the processor-feature point on every block, so the test
// mask forces its plain loops: with every pair forbidden and "sil" outliving
// its longest duration inside the window, only the plain relaxation lets a
// high exit score carry a path across a forbidden pair.
TEST(PhonemeDecoder, TheMaskForcesThePlainRelaxation) {
  AcousticModelStorage storage = ThreePhonemeModel();
  for (float& v : storage.bigram) v = kImpossibleScore;
  std::array<float, kStateCount> scores;
  scores.fill(4.0f);
  for (bool sse2 : {false, true}) {
    DecoderRig rig(storage.View(), sse2);
    rig.counter = 100;
    rig.decoder.SetCurrent(kSil, 5);
    for (uint32_t k = 9; k < 18; ++k) std::copy(scores.begin(), scores.end(), rig.elements[k].begin());
    uint32_t phoneme = 99;
    EXPECT_EQ(rig.Block(scores.data(), &phoneme), sse2 ? CPhonemeDecoder::kNoPath : CPhonemeDecoder::kDecided);
    EXPECT_EQ(phoneme, sse2 ? 99u : kSil);
  }
}
