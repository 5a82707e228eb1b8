// Gaussian mixtures, FastLn, the clean-speech adaptation and the model check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/acoustic_model_storage.h"
#include "speech/fast_ln.h"
#include "speech/gaussian_mixture.h"

namespace {

// Five components of weight 0.2, means 0 and variances 1.
CGaussianMixture UnitMixture() {
  CGaussianMixture m;
  for (CGaussianMixture::Component& c : m.components) {
    c.weight = 0.2f;
    for (uint32_t j = 0; j < kFeatureCount; ++j) {
      c.mean[j] = 0.0f;
      c.variance[j] = 1.0f;
    }
  }
  m.Repair();  // nothing to repair: log constants only
  // Every variance change in these tests is followed by Repair and then UpdateInverseVariances
  // before the mixture is scored again.
  m.UpdateInverseVariances();
  return m;
}

// Calls f(model, state) for every stride-th state of a random model.
template <class F>
void ForSampledStates(uint32_t seed, uint32_t stride, F f) {
  // The seed fixes the random model, so each run samples the same states: 0, stride, 2 × stride
  // and so on below kStateCount.
  AcousticModelStorage storage = RandomAcousticModel(seed);
  const AcousticModel model = storage.View();
  for (uint32_t state = 0; state < kStateCount; state += stride) f(model, state);
}

}  // namespace

TEST(GaussianMixture, LogConstantAndScore) {
  float ones[kFeatureCount];
  for (float& v : ones) v = 1.0f;
  // Halving the weight raises the constant by 1.386294 = 2 ln 2, and weight 0.2 sits 3.218876 = 2
  // ln 5 above weight 1, so the constant grows with −2 ln weight.
  EXPECT_FLOAT_EQ(GaussianLogConstant(1.0f, ones), 58.812066f);
  EXPECT_FLOAT_EQ(GaussianLogConstant(0.5f, ones), 60.198360f);

  CGaussianMixture m = UnitMixture();
  EXPECT_FLOAT_EQ(m.components[4].logConstant, 62.030942f);
  alignas(64) float x[kFeatureCount] = {};
  // With x on every mean, the score is minus half the constant: −62.030942 / 2 = −31.015471.
  EXPECT_FLOAT_EQ(m.Score(x), -31.015471f);
  // The best component wins: component 3 sits on x.
  for (float& v : x) v = 0.5f;
  for (float& v : m.components[3].mean) v = 0.5f;
  EXPECT_FLOAT_EQ(m.Score(x), -31.015471f);
  // Component 1 narrower around x: its variance 0.25 lowers the constant.
  for (float& v : m.components[1].variance) v = 0.25f;
  for (float& v : m.components[1].mean) v = 0.5f;
  m.Repair();
  m.UpdateInverseVariances();
  // Variance 0.25 cuts the constant by 44.36142, which is 32 × ln 4, to 17.669522. Component 1
  // sits on x, so the score is minus half of that.
  EXPECT_FLOAT_EQ(m.Score(x), -8.8347612f);
  // The SSE path must equal the plain path exactly, not just nearly.
  EXPECT_EQ(m.ScoreSse(x), m.Score(x));
}

TEST(GaussianMixture, SseScoreGivesThePlainBits) {
  std::mt19937 rng(8);
  std::normal_distribution<float> normal(0.0f, 4.0f);
  ForSampledStates(3, 7, [&](const AcousticModel& model, uint32_t state) {
    CGaussianMixture m;
    m.Load(model, state);
    alignas(64) float x[kFeatureCount];
    for (int trial = 0; trial < 20; ++trial) {
      // Points scatter with standard deviation 4 around the means row at state × 5, so different
      // components win across the trials.
      for (uint32_t j = 0; j < kFeatureCount; ++j) x[j] = model.means[state * 5][j] + normal(rng);
      const float plain = m.Score(x), sse = m.ScoreSse(x);
      // memcmp compares bit patterns, so it also tells −0 from 0 and one NaN from another, where
      // == would not.
      EXPECT_EQ(0, std::memcmp(&plain, &sse, sizeof(float))) << state;
    }
  });
}

TEST(GaussianMixture, RepairCopiesTheHeaviestSiblingAndSharesItsWeight) {
  struct Case {
    uint32_t bad;
    float badWeight;
    float badVariance;  // put into dimension 7
    uint32_t donor;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each case spoils one component, either by a variance in dimension 7 that is zero, negative or
  // NaN, or by weight 0. The donor is the heaviest of the other components in the weights set
  // below.
  const Case cases[] = {
      {2, 0.1f, 0.0f, 3},   // variance 0
      {2, 0.1f, -1.0f, 3},  // negative
      {0, 0.1f, nan, 3},    // not a number counts as unusable
      {3, 0.0f, 1.0f, 1},   // weight 0; the heaviest other is component 1
  };
  for (const Case& c : cases) {
    CGaussianMixture m = UnitMixture();
    const float weights[5] = {0.1f, 0.25f, 0.1f, 0.4f, 0.15f};
    for (uint32_t k = 0; k < 5; ++k) {
      m.components[k].weight = weights[k];
      // Each mean holds its component's index, so mean[0] after Repair names the component that
      // was copied.
      for (float& v : m.components[k].mean) v = static_cast<float>(k);
    }
    m.components[c.bad].weight = c.badWeight;
    m.components[c.bad].variance[7] = c.badVariance;
    const float donorWeight = m.components[c.donor].weight;
    m.Repair();
    // In the first case, bad weight 0.1 and donor weight 0.4 both become 0.25. In the last case,
    // component 3 at weight 0 and donor 1 at 0.25 both become 0.125.
    const float shared = (donorWeight + c.badWeight) / 2;
    EXPECT_EQ(m.components[c.bad].weight, shared);
    EXPECT_EQ(m.components[c.donor].weight, shared);
    EXPECT_EQ(m.components[c.bad].mean[0], static_cast<float>(c.donor));
    EXPECT_EQ(m.components[c.bad].variance[7], 1.0f);
    EXPECT_EQ(m.components[c.bad].logConstant, m.components[c.donor].logConstant);
    // The donor's constant is recomputed for its new shared weight, and the copy carries that same
    // constant.
    EXPECT_EQ(m.components[c.donor].logConstant, GaussianLogConstant(shared, m.components[c.donor].variance));
  }
}

// After adaptation steps (new cepstral halves, now and then an unusable
// variance) the repair that keeps the delta logarithms gives Repair's bits.
TEST(GaussianMixture, RepairAfterAdaptationGivesTheFullRepairsBits) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> variance(0.05f, 9.0f);
  ForSampledStates(5, 11, [&](const AcousticModel& model, uint32_t state) {
    // Both copies start from the same state and get the same variances each round, so any
    // difference comes from the two repair routines alone. The changes carry over from round to
    // round.
    CGaussianMixture full, kept;
    full.Load(model, state);
    kept.Load(model, state);
    for (int round = 0; round < 4; ++round) {
      for (uint32_t c = 0; c < kMixtureComponents; ++c) {
        for (uint32_t j = 0; j < kCepstrumCount; ++j) {
          float v = variance(rng);
          // About one (component, coefficient) pair in 29 is made unusable: its variance is
          // negated on even rounds and set to 0 on odd ones. Only the first kCepstrumCount
          // dimensions change.
          if ((c * 16 + j + uint32_t(round)) % 29 == 0) v = round % 2 ? 0.0f : -v;
          full.components[c].variance[j] = kept.components[c].variance[j] = v;
        }
      }
      full.Repair();
      kept.RepairAdapted();
      for (uint32_t c = 0; c < kMixtureComponents; ++c) {
        const CGaussianMixture::Component &a = full.components[c], &b = kept.components[c];
        EXPECT_EQ(0, std::memcmp(&a.logConstant, &b.logConstant, sizeof(float))) << state << " " << c;
        EXPECT_EQ(a.weight, b.weight);
        EXPECT_EQ(0, std::memcmp(a.variance, b.variance, sizeof(a.variance)));
      }
    }
  });
}

TEST(FastLn, FollowsTheLogarithmWithinItsRangeAndIsExactOutside) {
  double worst = 0;
  for (float v = 0.5f; v < 10.0f; v = std::nextafter(v, 11.0f) + 1e-5f)
    worst = std::max(worst, std::fabs(FastLn(v) - std::log(static_cast<double>(v))));
  EXPECT_LT(worst, 4e-7);
  // The values 0.5 and 10, and values outside that range, give exactly std::log's result.
  for (float v : {0.5f, 10.0f, 0.25f, 1e-30f, 12.0f, 1e6f}) EXPECT_EQ(FastLn(v), std::log(v)) << v;
  EXPECT_TRUE(std::isnan(FastLn(-1.0f)));
  EXPECT_TRUE(std::isnan(FastLn(std::numeric_limits<float>::quiet_NaN())));
  // Negative or NaN input gives NaN and 0 gives minus infinity, as the standard logarithm does.
  EXPECT_EQ(FastLn(0.0f), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(FastLnPiece(9.4999990f), 189u);
  EXPECT_EQ(FastLnPiece(100.0f), 191u);
}

TEST(AdaptGaussian, WithoutNoiseGivesTheCepstralModelBack) {
  AcousticModelStorage storage = RandomAcousticModel(5);
  const FeatureTransformTables& tables = GetFeatureTransformTables();
  float zeroMean[kFeatureCount] = {}, zeroCovariance[kCovarianceCount] = {}, work[kAdaptationWorkCount];
  double worstMean = 0, worstVariance = 0;
  // Every 13th Gaussian is checked. Each has 32 clean mean entries and 528 = 32 × 33 / 2
  // covariance entries, which the model check below addresses with TriangleIndex.
  for (uint32_t g = 0; g < kGaussianCount; g += 13) {
    float mean[16], variance[16];
    tables.AdaptGaussian(&storage.cleanMeans[g * 32], &storage.cleanCovariances[g * 528], zeroMean, zeroCovariance,
                         0.8f, mean, variance, work);
    for (int k = 0; k < 16; ++k) {
      worstMean = std::max(worstMean, std::fabs(double(mean[k]) - storage.Mean(g)[k]));
      // Means are checked in absolute terms and variances relative to the model's own Variance,
      // both within 2e-4.
      worstVariance = std::max(worstVariance, std::fabs(double(variance[k]) / storage.Variance(g)[k] - 1));
    }
  }
  EXPECT_LT(worstMean, 2e-4);
  EXPECT_LT(worstVariance, 2e-4);
}

TEST(AdaptGaussian, Sse2BuildGivesThePlainBits) {
  AcousticModelStorage storage = RandomAcousticModel(15);
  const FeatureTransformTables& tables = GetFeatureTransformTables();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Covariances scaled up and down put the logarithm's arguments outside
  // the fitted range too, some at or below 0.
  for (size_t n = 0; n < storage.cleanCovariances.size(); ++n) storage.cleanCovariances[n] *= 8.0f * unit(rng) - 3.0f;
  float noiseMean[32], noiseCovariance[528];
  float mu[16], var[16];
  for (int k = 0; k < 16; ++k) {
    mu[k] = DefaultSilenceMean()[k];
    var[k] = DefaultSilenceVariance()[k];
  }
  tables.NoiseModel(mu, var, noiseMean, noiseCovariance);
  int outside = 0;
  for (uint32_t g = 0; g < kGaussianCount; g += 3) {
    // The gains 0, 0.8 and 1 cover both extremes and a value between them.
    for (float gain : {0.0f, 0.8f, 1.0f}) {
      float plainWork[kAdaptationWorkCount], simdWork[kAdaptationWorkCount];
      float plainMean[16], plainVariance[16], simdMean[16], simdVariance[16];
      tables.AdaptGaussian(&storage.cleanMeans[g * 32], &storage.cleanCovariances[g * 528], noiseMean, noiseCovariance,
                           gain, plainMean, plainVariance, plainWork);
      tables.AdaptGaussianSse2(&storage.cleanMeans[g * 32], &storage.cleanCovariances[g * 528], noiseMean,
                               noiseCovariance, gain, simdMean, simdVariance, simdWork);
      ASSERT_EQ(0, std::memcmp(plainMean, simdMean, sizeof(plainMean))) << g;
      ASSERT_EQ(0, std::memcmp(plainVariance, simdVariance, sizeof(plainVariance))) << g;
      // Counts work entries outside (ln 0.5, ln 10), the range where FastLn is fitted. The final
      // check requires more than 1000 of them, so the bitwise comparison is known to have covered
      // such arguments.
      for (uint32_t n = 0; n < kCovarianceCount; ++n) outside += !(plainWork[n] > std::log(0.5f) && plainWork[n] < std::log(10.0f));
    }
  }
  EXPECT_GT(outside, 1000);
}

TEST(AdaptGaussian, SpeechInNoiseAddsTheBandPowers) {
  // A quiet flat Gaussian (log bands 2) in loud flat noise (log bands 4):
  // the combined level is ln(e^4 + e^2) per band in the band domain.
  const FeatureTransformTables& tables = GetFeatureTransformTables();
  float flat[32], cep[16], zero[16] = {};
  for (float& v : flat) v = 2.0f;
  tables.Cepstrum(flat, cep);
  float cleanMean[32], cleanCovariance[528];
  // NoiseModel with zero variance turns a cepstrum into a mean and covariance pair; here it builds
  // the clean Gaussian as well as the noise.
  tables.NoiseModel(cep, zero, cleanMean, cleanCovariance);
  for (float& v : flat) v = 4.0f;
  tables.Cepstrum(flat, cep);
  float noiseMean[32], noiseCovariance[528], work[kAdaptationWorkCount], mean[16], variance[16];
  tables.NoiseModel(cep, zero, noiseMean, noiseCovariance);
  tables.AdaptGaussian(cleanMean, cleanCovariance, noiseMean, noiseCovariance, 1.0f, mean, variance, work);
  // Squared magnitudes add: ln(sqrt(e^8 + e^4)) = 4.0090750 per band.
  EXPECT_NEAR(mean[0], 4.0090750f * std::sqrt(32.0f), 1e-4);
  for (int k = 1; k < 16; ++k) EXPECT_NEAR(mean[k], 0.0f, 1e-4);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(variance[k], 0.0f, 1e-4);
}

TEST(AcousticModel, OnlyACompleteUsableModelIsAccepted) {
  AcousticModelStorage storage = RandomAcousticModel(1);
  EXPECT_TRUE(IsValidAcousticModel(storage.View()));
  ASSERT_NE(BuiltInAcousticModel(), nullptr);
  EXPECT_TRUE(IsValidAcousticModel(*BuiltInAcousticModel()));
  EXPECT_TRUE(HasUsableBuiltInAcousticModel());

  AcousticModel missing = storage.View();
  // Removing one table pointer is enough to fail the check.
  missing.bigram = nullptr;
  EXPECT_FALSE(IsValidAcousticModel(missing));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Spoil {
    // A pointer to member picks the table to spoil, so one loop covers all the listed tables.
    std::vector<float> AcousticModelStorage::*table;
    size_t index;
    float value;
  };
  const Spoil spoils[] = {
      {&AcousticModelStorage::weights, 17, 0.0f},
      {&AcousticModelStorage::variances, 500, 0.0f},
      {&AcousticModelStorage::variances, 501, -2.0f},
      {&AcousticModelStorage::means, 3, nan},
      {&AcousticModelStorage::transitions, 8, INFINITY},
      {&AcousticModelStorage::durationScores, 70, nan},
      {&AcousticModelStorage::bigram, 100, -INFINITY},
      {&AcousticModelStorage::cleanMeans, 40, 0.0f},
      {&AcousticModelStorage::cleanCovariances, 528 * 3 + TriangleIndex(5, 5), -1.0f},
  };
  for (const Spoil& s : spoils) {
    // Each spoil starts from a fresh copy of the valid storage, so exactly one entry differs and
    // that entry alone must fail the check.
    AcousticModelStorage copy = storage;
    (copy.*s.table)[s.index] = s.value;
    EXPECT_FALSE(IsValidAcousticModel(copy.View())) << s.index;
  }
}
