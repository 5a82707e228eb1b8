#include "speech/feature_transform.h"

#include <cmath>

#include "speech/fast_ln.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

FeatureTransformTables::FeatureTransformTables() {
  const double scale = std::sqrt(2.0 / 32.0);
  for (uint32_t k = 1; k < 32; ++k) {
    for (uint32_t j = 0; j < 32; ++j) {
      const float v = static_cast<float>(scale * std::cos(kPi * k * (j + 0.5) / 32.0));
      m_dct[k - 1][j] = v;
      m_dctT[j][k - 1] = v;
    }
    for (uint32_t m = 0; m < 64; ++m) {
      const float v = static_cast<float>(std::cos(kPi * k * m / 32.0) / 32.0);
      m_a[k - 1][m] = v;
      m_aT[m][k - 1] = v;
    }
  }
}

void FeatureTransformTables::Cepstrum(const float* L, float* out, uint32_t n) const {
  if (n > kCepstrumCount) n = kCepstrumCount;
  if (n == 0) return;
  float sum = 0.0f;
  for (uint32_t j = 0; j < 32; ++j) sum += L[j];
  out[0] = sum / std::sqrt(32.0f);
  // Band by band over all coefficients: each coefficient still sums its
  // products in band order, and the coefficients' sums run side by side
  // (16 of them, coefficients 1 to 16, so the loop fills whole vectors).
  float acc[kCepstrumCount] = {};
  for (uint32_t j = 0; j < 32; ++j) {
    const float* column = m_dctT[j];
    for (uint32_t k = 0; k < kCepstrumCount; ++k) acc[k] += L[j] * column[k];
  }
  for (uint32_t k = 1; k < n; ++k) out[k] = acc[k - 1];
}

void FeatureTransformTables::LogSpectrum(const float* c, float* out) const {
  const float c0 = c[0] / std::sqrt(32.0f);
  for (uint32_t i = 0; i < 32; ++i) {
    const float* col = m_dctT[i];
    float acc = c0;
    for (uint32_t k = 1; k < kCepstrumCount; ++k) acc += c[k] * col[k - 1];
    out[i] = acc;
  }
}

void FeatureTransformTables::NoiseModel(const float* mu, const float* v, float* outMean, float* outCov) const {
  float m[32];
  LogSpectrum(mu, m);
  float w[64];
  for (uint32_t j = 0; j < 64; ++j) {
    const float* col = m_aT[j];
    float acc = 0.0f;
    for (uint32_t k = 1; k < kCepstrumCount; ++k) acc += v[k] * col[k - 1];
    w[j] = acc;
  }
  const float s0 = v[0] * 0.03125f;
  // Log-domain covariance S[i][j] = s0 + w[i + j + 1] + w[i - j]; the mean
  // needs only its diagonal.
  for (uint32_t i = 0; i < 32; ++i) m[i] = std::exp(m[i] + 0.5f * (s0 + w[2 * i + 1] + w[0]));
  for (uint32_t i = 0; i < 32; ++i)
    for (uint32_t j = 0; j <= i; ++j)
      outCov[TriangleIndex(i, j)] = m[i] * m[j] * (std::exp(s0 + w[i + j + 1] + w[i - j]) - 1.0f);
  for (uint32_t i = 0; i < 32; ++i) outMean[i] = m[i] * m[i];
}

void FeatureTransformTables::AdaptGaussian(const float* P, const float* PC, const float* N, const float* NC, float g,
                                           float* outMean, float* outVariance, float* work) const {
  float u[32];
  for (uint32_t i = 0; i < 32; ++i) u[i] = 1.0f / std::sqrt(g * N[i] + P[i]);
  // Log-domain covariance of the combined Gaussian.
  float* L = work;
  for (uint32_t i = 0, n = 0; i < 32; ++i)
    for (uint32_t j = 0; j <= i; ++j, ++n) L[n] = FastLn(1.0f + (g * NC[n] + PC[n]) * u[i] * u[j]);
  FinishAdaptation(u, outMean, outVariance, work);
}

void FeatureTransformTables::FinishAdaptation(const float* u, float* outMean, float* outVariance, float* work) const {
  float lambda[32];
  LogMeans(u, work, lambda);
  Cepstrum(lambda, outMean, kCepstrumCount);
  float* acc = work + kCovarianceCount;
  DiagonalSums(work, acc);
  float sum = 0.0f;
  for (uint32_t m = 0; m < 64; ++m) sum += acc[m];
  outVariance[0] = sum * 0.015625f;
  // Sum over m of acc[m] A[k-1][m] for every k, each in order of m (as the
  // cepstrum, 16 sums side by side).
  float v[kCepstrumCount] = {};
  for (uint32_t m = 0; m < 64; ++m) {
    const float* column = m_aT[m];
    for (uint32_t k = 0; k < kCepstrumCount; ++k) v[k] += acc[m] * column[k];
  }
  for (uint32_t k = 1; k < kCepstrumCount; ++k) outVariance[k] = v[k - 1];
}

void FeatureTransformTables::LogMeans(const float* u, const float* L, float* lambda) {
  for (uint32_t i = 0; i < 32; ++i) lambda[i] = -std::log(u[i]) - 0.5f * L[TriangleIndex(i, i)];
}

// The cepstral variances need only the sums of the log covariance along
// i - j and i + j + 1: cos a cos b = (cos(a - b) + cos(a + b)) / 2.
void FeatureTransformTables::DiagonalSums(const float* L, float* acc) {
  for (uint32_t m = 0; m < 64; ++m) acc[m] = 0.0f;
  for (uint32_t i = 0; i < 32; ++i) {
    const float* row = L + TriangleIndex(i, 0);
    for (uint32_t j = 0; j < i; ++j) {
      const float twice = 2.0f * row[j];
      acc[i - j] += twice;
      acc[i + j + 1] += twice;
    }
    acc[0] += row[i];
    acc[2 * i + 1] += row[i];
  }
}

const FeatureTransformTables& GetFeatureTransformTables() {
  static const FeatureTransformTables tables;
  return tables;
}
