// The trained tables of phoneme recognition behind one read-only record. The
// recognizer only points at a record, so tests and tools hand it models of
// their own and the trained tables drop in as generated source.
#pragma once

#include <cstdint>

#include "speech/feature_transform.h"
#include "speech/speech_shared.h"  // HasUsableBuiltInAcousticModel
#include "speech/viseme_map.h"

constexpr uint32_t kStatesPerPhoneme = 3;
constexpr uint32_t kStateCount = kPhonemeCount * kStatesPerPhoneme;  // 117
constexpr uint32_t kMixtureComponents = 5;
constexpr uint32_t kGaussianCount = kStateCount * kMixtureComponents;  // 585
constexpr uint32_t kTransitionCount = 6;
constexpr uint32_t kDurationScoreCount = 61;  // durations 0..60 frames
// A path, pair or duration that cannot happen.
constexpr float kImpossibleScore = -1e8f;

// Gaussian g of state s of phoneme p.
constexpr uint32_t GaussianIndex(uint32_t phoneme, uint32_t state, uint32_t component) {
  return 15 * phoneme + 5 * state + component;
}

// Every pointer addresses the whole table its comment gives; nothing here is
// written through. Gaussian rows are indexed by GaussianIndex.
struct AcousticModel {
  // Mixture weights; the five of one state sum to 1.
  const float* weights;  // [585]
  // Means and variances in the recognizer's feature space: 16 normalised
  // cepstra, then 16 deltas.
  const float (*means)[kFeatureCount];      // [585]
  const float (*variances)[kFeatureCount];  // [585]
  // Per phoneme: stay in state 0, 1, 2; move 0 to 1, 1 to 2; a sixth value
  // that is not read.
  const float (*transitions)[kTransitionCount];  // [39]
  // Per phoneme, log score of each duration in frames, kImpossibleScore
  // outside the phoneme's shortest..longest.
  const float (*durationScores)[kDurationScoreCount];  // [39]
  // Row = preceding phoneme, column = following; kImpossibleScore forbids.
  const float (*bigram)[kPhonemeCount];  // [39]
  // Clean-speech Gaussians of the noise adaptation, on the squared band
  // scale: band means (32) and covariances (lower triangles, 528).
  const float (*cleanMeans)[kFeatureCount];         // [585]
  const float (*cleanCovariances)[kCovarianceCount];  // [585]
};

// True when every table is present and its values can be used as they are:
// all finite, weights and variances above 0, clean band means above 0 and
// clean covariance diagonals not negative.
bool IsValidAcousticModel(const AcousticModel& model);

// The model built into the library: the generated tables of
// src/speech/tables/acoustic_model_table.cpp (tools/acoustic).
const AcousticModel* BuiltInAcousticModel();
