// One state's acoustic score: a mixture of five diagonal Gaussians over the
// 32 features, scored by its best component.
#pragma once

#include <cstdint>

#include "speech/acoustic_model.h"

// 32 ln(2 pi): the normalisation of a 32-dimensional Gaussian.
constexpr double kGaussianNormalisation = 58.81206612509906;

// -2 ln(weight) + sum of ln(variance) + 32 ln(2 pi): twice the negative log
// of a component's peak density, as the scores use it.
float GaussianLogConstant(float weight, const float* variance);

class CGaussianMixture {
public:
  struct Component {
    float weight;
    float logConstant;
    alignas(64) float mean[kFeatureCount];
    alignas(64) float variance[kFeatureCount];
    alignas(64) float inverseVariance[kFeatureCount];
  };

  // Weights, means and variances of state (3 x phoneme + state) from the
  // model; log constants and inverse variances follow from them.
  void Load(const AcousticModel& model, uint32_t state);

  // The largest over the components of -0.5 (log constant + sum over the
  // dimensions of (x - mean)^2 / variance); a later component wins only when
  // strictly larger. The sum runs in four interleaved lanes, so that the SSE
  // build gives the same bits.
  float Score(const float* x) const;
  // The same four lanes at a time; x must be 16-byte aligned.
  float ScoreSse(const float* x) const;

  // Replaces each component whose weight or any variance is not above 0 (a
  // variance that is not a number included) by the heaviest other component,
  // the two sharing their summed weight; then every log constant afresh.
  void Repair();
  // The same after an adaptation step, which rewrites only the cepstral
  // half of the means and variances: the logarithms of the delta variances,
  // kept since Load or the last Repair, are not taken again (the log
  // constants come out the same bits).
  void RepairAdapted();
  void UpdateInverseVariances();

  static constexpr uint32_t componentCount = kMixtureComponents;
  Component components[kMixtureComponents];

private:
  static constexpr uint32_t kDeltaCount = kFeatureCount - kCepstrumCount;
  // Replaces unusable components by their heaviest sibling (and its kept
  // logarithms).
  void ReplaceUnusable();
  // ln of each component's delta variances, as GaussianLogConstant takes them.
  void KeepDeltaLogs(uint32_t c);
  double m_deltaLogs[kMixtureComponents][kDeltaCount] = {};
};
