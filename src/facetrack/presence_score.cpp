/*
 * Scores a rotated square patch of a picture with a linear model. The patch is resampled onto a
 * grid of cells, each the mean of 2 x 2 bilinear samples, and the cells are normalised to zero
 * mean and unit spread; pooled gradient magnitudes follow them in the feature vector.
 * PresenceFeatures builds that vector, or reports a patch mostly off the picture or too flat.
 * PresenceScore turns those two outcomes into fixed scores and otherwise returns the weighted sum.
 */
#include "facetrack/presence_score.h"

#include <cmath>

namespace {

// Supersamples a cell side: a large face shrinks to the grid without
// skipping most of its pixels.
constexpr uint32_t kSub = 2;

}  // namespace

// The bound of size minus 1.001 keeps x0 + 1 and y0 + 1 inside the picture: at width 10, x may
// reach 8.999, so x0 is 8 and column 9 is the last one read. The negated test also rejects NaN
// coordinates.
bool SampleBilinear(const CImageBuffer& picture, double x, double y, double* value) {
  if (!(x >= 0.0 && y >= 0.0 && x <= picture.width - 1.001 && y <= picture.height - 1.001)) return false;
  const auto x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
  const double fx = x - x0, fy = y - y0;
  const uint8_t* r0 = picture.Row(y0) + x0;
  const uint8_t* r1 = picture.Row(y0 + 1) + x0;
  *value = (1 - fy) * ((1 - fx) * r0[0] + fx * r0[1]) + fy * ((1 - fx) * r1[0] + fx * r1[1]);
  return true;
}

PresencePatch PresenceFeatures(const CImageBuffer& picture, const FaceSquare& square, double angle,
                               float out[kPresenceFeatures], double leastInside, double flat) {
  // Sides below 4 pixels, NaN sides, and non-finite centres or angles give kOutside before any
  // pixel is read.
  if (picture.pixels == nullptr || picture.width < 2 || picture.height < 2 || !(square.side >= 4.0) ||
      !std::isfinite(square.centerX) || !std::isfinite(square.centerY) || !std::isfinite(angle))
    return PresencePatch::kOutside;
  constexpr uint32_t n = kPresenceCells * kSub;
  const double step = kPresenceExtent * square.side / n;
  const double c = std::cos(angle) * step, s = std::sin(angle) * step;
  float cells[kPresenceCells * kPresenceCells] = {};
  bool in[kPresenceCells * kPresenceCells] = {};
  uint32_t inside = 0;
  for (uint32_t cj = 0; cj < kPresenceCells; ++cj) {
    for (uint32_t ci = 0; ci < kPresenceCells; ++ci) {
      double sum = 0.0;
      uint32_t count = 0;
      for (uint32_t sj = 0; sj < kSub; ++sj) {
        for (uint32_t si = 0; si < kSub; ++si) {
          // u and v are centred offsets in sample steps, running from 0.5 - n/2 to n/2 - 0.5; the
          // next line rotates them by angle about the square's centre.
          const double u = ci * kSub + si + 0.5 - 0.5 * n, v = cj * kSub + sj + 0.5 - 0.5 * n;
          const double x = square.centerX + u * c - v * s, y = square.centerY + u * s + v * c;
          double value = 0.0;
          // Samples off the picture are dropped, so an edge cell averages only the samples it has.
          // A cell with none stays out of the mean and spread.
          if (!SampleBilinear(picture, x, y, &value)) continue;
          sum += value;
          ++count;
        }
      }
      if (count == 0) continue;
      cells[cj * kPresenceCells + ci] = static_cast<float>(sum / count);
      in[cj * kPresenceCells + ci] = true;
      ++inside;
    }
  }
  // leastInside is a fraction of all cells.
  if (inside < leastInside * kPresenceCells * kPresenceCells) return PresencePatch::kOutside;
  double mean = 0.0;
  for (uint32_t k = 0; k < kPresenceCells * kPresenceCells; ++k) mean += in[k] ? cells[k] : 0.0f;
  mean /= inside;
  double var = 0.0;
  for (uint32_t k = 0; k < kPresenceCells * kPresenceCells; ++k)
    if (in[k]) var += (cells[k] - mean) * (cells[k] - mean);
  const double sd = std::sqrt(var / inside);
  for (uint32_t k = 0; k < kPresenceFeatures; ++k) out[k] = 0.0f;
  // A flat patch leaves every feature at zero.
  if (sd < flat) return PresencePatch::kFlat;
  // Cells past the picture's edge read as the patch's mean.
  for (uint32_t k = 0; k < kPresenceCells * kPresenceCells; ++k)
    out[k] = in[k] ? static_cast<float>((cells[k] - mean) / sd) : 0.0f;
  float* gx = out + kPresenceCells * kPresenceCells;
  float* gy = gx + kPresenceGradientCells * kPresenceGradientCells;
  for (uint32_t j = 0; j < kPresenceCells; ++j) {
    for (uint32_t i = 0; i < kPresenceCells; ++i) {
      const float p = out[j * kPresenceCells + i];
      // Each gradient cell pools a 2 x 2 block of cells: cell column 5, row 3 adds to gradient
      // cell column 2, row 1. Each absolute difference to the right or below counts a quarter.
      const uint32_t g = (j / 2) * kPresenceGradientCells + i / 2;
      if (i + 1 < kPresenceCells) gx[g] += 0.25f * std::fabs(out[j * kPresenceCells + i + 1] - p);
      if (j + 1 < kPresenceCells) gy[g] += 0.25f * std::fabs(out[(j + 1) * kPresenceCells + i] - p);
    }
  }
  return PresencePatch::kPatch;
}

double PresenceLinear(const float features[kPresenceFeatures], const float* weights, float bias) {
  double sum = bias;
  for (uint32_t k = 0; k < kPresenceFeatures; ++k) sum += static_cast<double>(weights[k]) * features[k];
  return sum;
}

double PresenceScore(const CImageBuffer& picture, const FaceSquare& square, double angle, const float* weights,
                     float bias, double leastInside, double flat) {
  float features[kPresenceFeatures];
  switch (PresenceFeatures(picture, square, angle, features, leastInside, flat)) {
    case PresencePatch::kOutside: return kPresenceUnknown;
    case PresencePatch::kFlat: return kPresenceFlatScore;
    case PresencePatch::kPatch: break;
  }
  return PresenceLinear(features, weights, bias);
}
