// An acoustic model held in vectors: what a trainer fills and exports, and
// what tests and benchmarks hand to the recognizer through View(). Also a
// random model with valid values of the full size.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "speech/acoustic_model.h"
#include "speech/feature_transform.h"
#include "speech/phoneme_recognizer.h"

struct AcousticModelStorage {
  std::vector<float> weights = std::vector<float>(kGaussianCount);
  std::vector<float> means = std::vector<float>(kGaussianCount * kFeatureCount);
  std::vector<float> variances = std::vector<float>(kGaussianCount * kFeatureCount, 1.0f);
  std::vector<float> transitions = std::vector<float>(kPhonemeCount * kTransitionCount);
  std::vector<float> durationScores = std::vector<float>(kPhonemeCount * kDurationScoreCount, kImpossibleScore);
  std::vector<float> bigram = std::vector<float>(kPhonemeCount * kPhonemeCount, kImpossibleScore);
  std::vector<float> cleanMeans = std::vector<float>(kGaussianCount * kFeatureCount);
  std::vector<float> cleanCovariances = std::vector<float>(kGaussianCount * kCovarianceCount);

  float* Mean(uint32_t g) { return &means[g * kFeatureCount]; }
  float* Variance(uint32_t g) { return &variances[g * kFeatureCount]; }
  float* Transitions(uint32_t phoneme) { return &transitions[phoneme * kTransitionCount]; }
  float* DurationScores(uint32_t phoneme) { return &durationScores[phoneme * kDurationScoreCount]; }
  float& Bigram(uint32_t from, uint32_t to) { return bigram[from * kPhonemeCount + to]; }

  AcousticModel View() const {
    using Vector = const float(*)[kFeatureCount];
    return AcousticModel{
        weights.data(),
        reinterpret_cast<Vector>(means.data()),
        reinterpret_cast<Vector>(variances.data()),
        reinterpret_cast<const float(*)[kTransitionCount]>(transitions.data()),
        reinterpret_cast<const float(*)[kDurationScoreCount]>(durationScores.data()),
        reinterpret_cast<const float(*)[kPhonemeCount]>(bigram.data()),
        reinterpret_cast<Vector>(cleanMeans.data()),
        reinterpret_cast<const float(*)[kCovarianceCount]>(cleanCovariances.data()),
    };
  }

  // Each clean Gaussian from its Gaussian's cepstral mean and variance by the
  // noise model's log-normal map, so that adapting without noise gives the
  // cepstral half of the model back.
  void DeriveCleanGaussians() {
    const FeatureTransformTables& tables = GetFeatureTransformTables();
    for (uint32_t g = 0; g < kGaussianCount; ++g)
      tables.NoiseModel(Mean(g), Variance(g), &cleanMeans[g * kFeatureCount], &cleanCovariances[g * kCovarianceCount]);
  }

  // Uniform duration scores over each phoneme's allowed durations.
  void SetUniformDurations(uint32_t phoneme) {
    const PhonemeInfo& info = GetPhonemeInfo(phoneme);
    const float score = -std::log(static_cast<float>(info.longest - info.shortest + 1));
    for (uint32_t d = 0; d < kDurationScoreCount; ++d)
      DurationScores(phoneme)[d] = d >= info.shortest && d <= info.longest ? score : kImpossibleScore;
  }
};

// Full-size model with random but valid values: weights of a state sum to 1,
// cepstral means around the initial feature mean, transitions and durations
// are log-probabilities, about half the phoneme pairs are forbidden, and the
// clean Gaussians match the model.
inline AcousticModelStorage RandomAcousticModel(uint32_t seed) {
  AcousticModelStorage m;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (uint32_t state = 0; state < kStateCount; ++state) {
    float sum = 0.0f;
    for (uint32_t c = 0; c < kMixtureComponents; ++c) sum += m.weights[state * kMixtureComponents + c] = 0.2f + unit(rng);
    for (uint32_t c = 0; c < kMixtureComponents; ++c) m.weights[state * kMixtureComponents + c] /= sum;
  }
  for (uint32_t g = 0; g < kGaussianCount; ++g) {
    for (uint32_t k = 0; k < kCepstrumCount; ++k) {
      m.Mean(g)[k] = InitialFeatureMean()[k] + (k == 0 ? 6.0f : 2.0f / (1 + 0.2f * k)) * normal(rng);
      m.Variance(g)[k] = (k == 0 ? 12.0f : 4.0f / (1 + 0.3f * k)) * (0.5f + unit(rng));
      m.Mean(g)[kCepstrumCount + k] = 0.5f * normal(rng);
      m.Variance(g)[kCepstrumCount + k] = 0.3f + 2.0f * unit(rng);
    }
  }
  for (uint32_t p = 0; p < kPhonemeCount; ++p) {
    for (uint32_t s = 0; s < kStatesPerPhoneme; ++s) {
      const float stay = 0.4f + 0.55f * unit(rng);
      m.Transitions(p)[s] = std::log(stay);
      if (s + 1 < kStatesPerPhoneme) m.Transitions(p)[kStatesPerPhoneme + s] = std::log(1.0f - stay);
    }
    const PhonemeInfo& info = GetPhonemeInfo(p);
    std::vector<float> weight(info.longest + 1, 0.0f);
    float sum = 0.0f;
    for (uint32_t d = info.shortest; d <= info.longest; ++d) sum += weight[d] = 0.05f + unit(rng);
    for (uint32_t d = info.shortest; d <= info.longest; ++d) m.DurationScores(p)[d] = std::log(weight[d] / sum);
    sum = 0.0f;
    std::vector<float> next(kPhonemeCount, 0.0f);
    for (uint32_t q = 0; q < kPhonemeCount; ++q)
      if (p == 0 || q == 0 || unit(rng) < 0.5f) sum += next[q] = 0.05f + unit(rng);
    for (uint32_t q = 0; q < kPhonemeCount; ++q)
      if (next[q] > 0.0f) m.Bigram(p, q) = std::log(next[q] / sum);
  }
  m.DeriveCleanGaussians();
  return m;
}
