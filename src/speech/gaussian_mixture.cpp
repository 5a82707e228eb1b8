/*
 * Holds one state's Gaussian mixture. Load copies weights, means and variances from the acoustic
 * model and derives the log constants and inverse variances. Score returns the best component's
 * log score for a feature vector. The two repair calls replace unusable components and rebuild the
 * log constants. The logarithms of the delta variances are kept per component in m_deltaLogs, so
 * RepairAdapted can rebuild the constants without taking them again.
 */
#include "speech/gaussian_mixture.h"

#include <cmath>
#include <cstring>

namespace {
// -2 ln(weight) + the variances' logarithms in order + 32 ln(2 pi), summed
// in double; the delta dimensions' logarithms given (taken before).
float LogConstant(float weight, const float* variance, const double* deltaLogs) {
  // The sum is kept in double and rounded once at the end, so a constant built from kept delta
  // logs equals one built from logs taken afresh.
  double sum = -2.0 * std::log(static_cast<double>(weight));
  for (uint32_t j = 0; j < kCepstrumCount; ++j) sum += std::log(static_cast<double>(variance[j]));
  for (uint32_t j = kCepstrumCount; j < kFeatureCount; ++j) sum += deltaLogs[j - kCepstrumCount];
  return static_cast<float>(sum + kGaussianNormalisation);
}
}  // namespace

float GaussianLogConstant(float weight, const float* variance) {
  double logs[kFeatureCount - kCepstrumCount];
  for (uint32_t j = kCepstrumCount; j < kFeatureCount; ++j) logs[j - kCepstrumCount] = std::log(static_cast<double>(variance[j]));
  return LogConstant(weight, variance, logs);
}

void CGaussianMixture::KeepDeltaLogs(uint32_t c) {
  for (uint32_t j = kCepstrumCount; j < kFeatureCount; ++j)
    m_deltaLogs[c][j - kCepstrumCount] = std::log(static_cast<double>(components[c].variance[j]));
}

void CGaussianMixture::Load(const AcousticModel& model, uint32_t state) {
  for (uint32_t c = 0; c < kMixtureComponents; ++c) {
    const uint32_t g = state * kMixtureComponents + c;
    Component& k = components[c];
    k.weight = model.weights[g];
    std::memcpy(k.mean, model.means[g], sizeof(k.mean));
    std::memcpy(k.variance, model.variances[g], sizeof(k.variance));
    KeepDeltaLogs(c);
    k.logConstant = LogConstant(k.weight, k.variance, m_deltaLogs[c]);
  }
  // Inverse variances are filled for every component only after all of them have been copied.
  UpdateInverseVariances();
}

float CGaussianMixture::Score(const float* x) const {
  float best = 0.0f;
  for (uint32_t c = 0; c < componentCount; ++c) {
    const Component& k = components[c];
    // Lane l sums dimensions l, l + 4, ..., l + 28, and the lanes are combined as (0 + 2) + (1 +
    // 3); that order fixes the rounding.
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t j = 0; j < kFeatureCount; j += 4) {
      for (uint32_t l = 0; l < 4; ++l) {
        const float d = x[j + l] - k.mean[j + l];
        lane[l] += d * d * k.inverseVariance[j + l];
      }
    }
    const float sum = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    const float score = -0.5f * (k.logConstant + sum);
    // The first component's score is taken whatever its value, and ties keep the earlier
    // component.
    if (c == 0 || score > best) best = score;
  }
  return best;
}

void CGaussianMixture::ReplaceUnusable() {
  const uint32_t n = componentCount;
  for (uint32_t c = 0; c < n; ++c) {
    Component& bad = components[c];
    // Comparisons with 0 are false for NaN, so a NaN weight or variance also marks the component
    // unusable.
    bool usable = bad.weight > 0.0f;
    for (uint32_t j = 0; j < kFeatureCount && usable; ++j) usable = bad.variance[j] > 0.0f;
    if (usable) continue;
    // The search starts at the first index other than c and skips c, so the donor is never the bad
    // component itself. A component replaced earlier in this loop can be the donor for a later
    // one.
    uint32_t heaviest = c == 0 ? 1 : 0;
    for (uint32_t o = heaviest + 1; o < n; ++o)
      if (o != c && components[o].weight > components[heaviest].weight) heaviest = o;
    Component& donor = components[heaviest];
    // Averaging keeps the pair's total: a donor of 0.4 and a bad weight of 0 both end at 0.2.
    const float shared = (donor.weight + bad.weight) / 2.0f;
    donor.weight = shared;
    bad.weight = shared;
    // This is the donor's constant for its old weight; both callers recompute every log constant
    // afterwards.
    bad.logConstant = donor.logConstant;
    std::memcpy(bad.mean, donor.mean, sizeof(bad.mean));
    std::memcpy(bad.variance, donor.variance, sizeof(bad.variance));
    std::memcpy(bad.inverseVariance, donor.inverseVariance, sizeof(bad.inverseVariance));
    std::memcpy(m_deltaLogs[c], m_deltaLogs[heaviest], sizeof(m_deltaLogs[c]));
  }
}

void CGaussianMixture::Repair() {
  ReplaceUnusable();
  for (uint32_t c = 0; c < componentCount; ++c) {
    KeepDeltaLogs(c);
    components[c].logConstant = LogConstant(components[c].weight, components[c].variance, m_deltaLogs[c]);
  }
}

void CGaussianMixture::RepairAdapted() {
  ReplaceUnusable();
  // Uses the delta logs kept since Load or the last Repair, including the ones ReplaceUnusable
  // copied from donors.
  for (uint32_t c = 0; c < componentCount; ++c)
    components[c].logConstant = LogConstant(components[c].weight, components[c].variance, m_deltaLogs[c]);
}

void CGaussianMixture::UpdateInverseVariances() {
  for (uint32_t c = 0; c < componentCount; ++c)
    for (uint32_t j = 0; j < kFeatureCount; ++j) components[c].inverseVariance[j] = 1.0f / components[c].variance[j];
}
