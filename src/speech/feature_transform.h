// Cepstral transforms between 32 log band energies and 16 cepstra, the noise
// model built from silence statistics, and the combination of clean-speech
// Gaussians with that noise model.
#pragma once

#include <cstdint>

#include "speech/speech_shared.h"

constexpr uint32_t kCepstrumCount = 16;
constexpr uint32_t kFeatureCount = 32;
constexpr uint32_t kCovarianceCount = 528;  // lower triangle of 32 x 32
// Floats of scratch AdaptGaussian needs: a log-domain triangle and 64 sums.
constexpr uint32_t kAdaptationWorkCount = kCovarianceCount + 64;

class FeatureTransformTables {
public:
  FeatureTransformTables();

  // Orthonormal DCT-II of 32 log bands, first n (at most 16) coefficients.
  void Cepstrum(const float* logBands, float* out, uint32_t n = kCepstrumCount) const;
  // Inverse of Cepstrum from 16 coefficients: 32 log band energies.
  void LogSpectrum(const float* cepstrum, float* out) const;
  // Band-domain mean (32) and covariance (528) of the background from the
  // mean and variance of silence cepstra, under the log-normal assumption.
  void NoiseModel(const float* mean, const float* variance, float* outMean, float* outCovariance) const;
  // Combines a clean-speech Gaussian (band-domain mean 32, covariance 528)
  // with gain times the noise model's, under the log-normal assumption, and
  // writes the cepstral mean and variance of the sum (16 each). NoiseModel
  // of a cepstral mean and variance gives the clean Gaussian this maps back.
  void AdaptGaussian(const float* cleanMean, const float* cleanCovariance, const float* noiseMean,
                     const float* noiseCovariance, float gain, float* outMean, float* outVariance,
                     float* work) const;
  // The same with the log-domain covariance four entries at a time; the
  // same bits.
  void AdaptGaussianSse2(const float* cleanMean, const float* cleanCovariance, const float* noiseMean,
                         const float* noiseCovariance, float gain, float* outMean, float* outVariance,
                         float* work) const;

  // dct[k-1][j] = sqrt(2/32) cos(pi k (j + 0.5) / 32), k = 1..31.
  float Dct(uint32_t k, uint32_t j) const { return m_dct[k - 1][j]; }
  // a[k-1][m] = cos(pi k m / 32) / 32, k = 1..31, m = 0..63.
  float A(uint32_t k, uint32_t m) const { return m_a[k - 1][m]; }
  float DctTransposed(uint32_t j, uint32_t k) const { return m_dctT[j][k - 1]; }
  float ATransposed(uint32_t m, uint32_t k) const { return m_aT[m][k - 1]; }

private:
  // AdaptGaussian from the log-domain covariance in work and the inverse
  // square roots u of the combined band means.
  void FinishAdaptation(const float* u, float* outMean, float* outVariance, float* work) const;
  // The same from the covariance L (readable from 3 entries before its
  // start), with 64 floats of scratch.
  void FinishAdaptationSse2(const float* u, const float* L, float* outMean, float* outVariance, float* acc) const;
  // Log-domain band means from u and the covariance's diagonal.
  static void LogMeans(const float* u, const float* L, float* lambda);
  // The 64 weighted sums of the log covariance that the cepstral variances
  // are made of.
  static void DiagonalSums(const float* L, float* acc);

  float m_dct[31][32];
  float m_a[31][64];
  float m_dctT[32][31];
  float m_aT[64][31];
};

// Index of entry (i, j), j <= i, of a lower triangle stored row by row.
constexpr uint32_t TriangleIndex(uint32_t i, uint32_t j) { return i * (i + 1) / 2 + j; }
