/*
 * Checks an acoustic model record before the recognizer uses it. It first requires every table
 * pointer, then scans each table over its full extent for values that cannot be used. The verdict
 * on the built-in model is computed once and cached.
 */
#include "speech/acoustic_model.h"

#include <cmath>

namespace {

bool AllFinite(const float* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

bool AllAbove(const float* values, uint32_t count, float floor) {
  // The negated comparison makes NaN fail along with values at or below the floor.
  for (uint32_t i = 0; i < count; ++i)
    if (!(values[i] > floor)) return false;
  return true;
}

}  // namespace

bool IsValidAcousticModel(const AcousticModel& m) {
  if (m.weights == nullptr || m.means == nullptr || m.variances == nullptr || m.transitions == nullptr ||
      m.durationScores == nullptr || m.bigram == nullptr || m.cleanMeans == nullptr || m.cleanCovariances == nullptr)
    return false;
  constexpr uint32_t kVectorValues = kGaussianCount * kFeatureCount;
  if (!AllFinite(m.weights, kGaussianCount) || !AllAbove(m.weights, kGaussianCount, 0.0f)) return false;
  // Means only have to be finite; negative values pass.
  if (!AllFinite(m.means[0], kVectorValues)) return false;
  if (!AllFinite(m.variances[0], kVectorValues) || !AllAbove(m.variances[0], kVectorValues, 0.0f)) return false;
  // The sixth transition value of each phoneme is checked too, since the whole block is scanned.
  if (!AllFinite(m.transitions[0], kPhonemeCount * kTransitionCount)) return false;
  if (!AllFinite(m.durationScores[0], kPhonemeCount * kDurationScoreCount)) return false;
  if (!AllFinite(m.bigram[0], kPhonemeCount * kPhonemeCount)) return false;
  if (!AllFinite(m.cleanMeans[0], kVectorValues) || !AllAbove(m.cleanMeans[0], kVectorValues, 0.0f)) return false;
  if (!AllFinite(m.cleanCovariances[0], kGaussianCount * kCovarianceCount)) return false;
  // TriangleIndex(i, i) picks the diagonal of each lower triangle; zero passes.
  for (uint32_t g = 0; g < kGaussianCount; ++g)
    for (uint32_t i = 0; i < kFeatureCount; ++i)
      if (m.cleanCovariances[g][TriangleIndex(i, i)] < 0.0f) return false;
  return true;
}

bool HasUsableBuiltInAcousticModel() {
  // The built-in model is checked on the first call only; a null built-in model gives false.
  static const bool usable = BuiltInAcousticModel() != nullptr && IsValidAcousticModel(*BuiltInAcousticModel());
  return usable;
}
