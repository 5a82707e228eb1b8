/*
 * Tests the neighbourhoods of two picture points with a small neural network. Each patch is
 * resampled by a 16.16 fixed-point affine warp that puts the point at patch offset (8, 4), turned
 * to the line between the points and scaled to their distance. The patch is then
 * histogram-equalised and passed through one hidden layer. Classify tries nine jittered placements
 * and clears a point's flag when most of them score at least 0.3. SetHeight must match the
 * picture's height before Classify, which refills the row table on each call.
 */
#include "facetrack/region_classifier.h"

#include <cmath>
#include <cstring>

bool RegionInputConnected(uint32_t k, uint32_t h) {
  const uint32_t row = k / kRegionPatchWidth;
  const uint32_t column = k % kRegionPatchWidth;
  if (h < 5) return column >= 2 * h && column < 2 * h + 8;  // 8-column stripes from columns 0, 2, 4, 6, 8
  if (h == 5) return row < 4;
  return row >= 4;
}

// Replaces a with a times b (row-major); the temporary keeps entries of a that are still needed
// from being overwritten.
void Multiply3x3(float a[9], const float b[9]) {
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  std::memcpy(a, r, sizeof(r));
}

namespace {

// Rounds half away from zero to 16.16 fixed point; NaN fails the first test and lands on the low
// clamp.
int64_t ToFixed16(float v) {
  const double scaled = static_cast<double>(v) * 65536.0;
  // Far outside any picture either way; keeps the arithmetic in range.
  if (!(scaled > -1.0e15)) return static_cast<int64_t>(-1.0e15);
  if (scaled > 1.0e15) return static_cast<int64_t>(1.0e15);
  return static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

}  // namespace

// Output pixel (u, v) reads the source at (a u + b v + c, d u + e v + f); the matrix's third row
// is not used. Along a row the position steps by a and d, so no pixel needs a multiplication.
bool SampleAffine16(uint32_t sourceWidth, uint32_t sourceHeight, const uint8_t* const* sourceRows, uint32_t width,
                    uint32_t height, uint8_t* const* rows, const float m[9], bool fill, uint8_t fillValue) {
  const int64_t a = ToFixed16(m[0]), b = ToFixed16(m[1]), c = ToFixed16(m[2]);
  const int64_t d = ToFixed16(m[3]), e = ToFixed16(m[4]), f = ToFixed16(m[5]);
  const int64_t limitX = static_cast<int64_t>(sourceWidth) << 16, limitY = static_cast<int64_t>(sourceHeight) << 16;
  const int64_t innerX = (static_cast<int64_t>(sourceWidth) - 1) << 16;
  const int64_t innerY = (static_cast<int64_t>(sourceHeight) - 1) << 16;
  for (uint32_t v = 0; v < height; ++v) {
    uint8_t* out = rows[v];
    int64_t x = c + b * v, y = f + e * v;
    for (uint32_t u = 0; u < width; ++u, x += a, y += d) {
      if (x < 0 || y < 0 || x >= limitX || y >= limitY) {
        if (fill) out[u] = fillValue;
        continue;
      }
      const int64_t ix = x >> 16, iy = y >> 16;
      const uint8_t* r0 = sourceRows[iy];
      const int32_t p00 = r0[ix];
      // On the last source column or row there is no right or lower neighbour, so the top-left
      // pixel is copied.
      if (x >= innerX || y >= innerY) {
        out[u] = static_cast<uint8_t>(p00);
        continue;
      }
      const uint8_t* r1 = sourceRows[iy + 1];
      const int32_t p01 = r0[ix + 1], p10 = r1[ix], p11 = r1[ix + 1];
      const int32_t fx = static_cast<int32_t>(x & 0xFFFF), fy = static_cast<int32_t>(y & 0xFFFF);
      // Shifting off the 16-bit fraction interpolates: p00 100, p01 200 and fx 0x8000 give top
      // 150.
      const int32_t top = static_cast<uint8_t>((((p01 - p00) * fx) >> 16) + p00);
      const int32_t bottom = static_cast<uint8_t>((((p11 - p10) * fx) >> 16) + p10);
      out[u] = static_cast<uint8_t>((((bottom - top) * fy) >> 16) + top);
    }
  }
  return true;
}

namespace {

void SampleWithRows(uint32_t width, uint32_t height, const uint8_t* const* sourceRows, float eyeX, float eyeY,
                    float angle, float scale, uint8_t patch[kRegionInputs]) {
  const float ca = std::cos(angle), sa = std::sin(angle);
  float m[9] = {1, 0, eyeX, 0, 1, eyeY, 0, 0, 1};
  // The rotation as the network's weights were trained with: rows (cos a,
  // sin a) and (-sin a, cos a), which turns the patch's x axis by -a.
  const float r[9] = {ca, sa, 0, -sa, ca, 0, 0, 0, 1};
  const float s[9] = {scale, 0, 0, 0, scale, 0, 0, 0, 1};
  const float t[9] = {1, 0, -8, 0, 1, -4, 0, 0, 1};
  // Applied to a patch point, m moves it by (-8, -4), scales it, rotates it, then moves it to the
  // eye, so patch column 8, row 4 samples the eye point. Zeros fill whatever lies off the picture.
  Multiply3x3(m, r);
  Multiply3x3(m, s);
  Multiply3x3(m, t);
  uint8_t* patchRows[kRegionPatchHeight];
  for (uint32_t v = 0; v < kRegionPatchHeight; ++v) patchRows[v] = patch + v * kRegionPatchWidth;
  SampleAffine16(width, height, sourceRows, kRegionPatchWidth, kRegionPatchHeight, patchRows, m, true, 0);
}

}  // namespace

void SampleEyePatch(const CImageBuffer& picture, float eyeX, float eyeY, float angle, float scale,
                    uint8_t patch[kRegionInputs]) {
  // Cleared first, so an empty picture yields an all-zero patch.
  std::memset(patch, 0, kRegionInputs);
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0) return;
  std::vector<const uint8_t*> rows(static_cast<size_t>(picture.height));
  for (int32_t y = 0; y < picture.height; ++y) rows[y] = picture.Row(y);
  SampleWithRows(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height), rows.data(), eyeX, eyeY,
                 angle, scale, patch);
}

void RegionNetworkInputs(const uint8_t patch[kRegionInputs], double inputs[kRegionInputs]) {
  uint32_t histogram[256] = {};
  for (uint32_t k = 0; k < kRegionInputs; ++k) ++histogram[patch[k]];
  double level[256];
  uint32_t cumulative = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    cumulative += histogram[v];
    // Each grey value maps to an affine function of the number of patch pixels at or below it. The
    // inputs therefore depend only on each pixel's rank within the patch and never fall as the
    // value rises.
    level[v] = (static_cast<int32_t>(cumulative * 1.4921875 + 0.5) + 32) * 0.0070588234812021255 - 0.9;
  }
  for (uint32_t k = 0; k < kRegionInputs; ++k) inputs[k] = level[patch[k]];
}

double EvaluateRegionNetwork(const uint8_t patch[kRegionInputs], const double* w) {
  double input[kRegionInputs];
  RegionNetworkInputs(patch, input);
  double out = 0.0;
  for (uint32_t h = 0; h < kRegionHidden; ++h) {
    double z = 0.0;
    // Weights are stored input-major: the weight from input k to hidden unit h sits at k times
    // kRegionHidden plus h.
    for (uint32_t k = 0; k < kRegionInputs; ++k) z += input[k] * w[k * kRegionHidden + h];
    // 2 / (1 + e^-t) - 1 equals tanh(t / 2), so each hidden value and the final result lie in (-1,
    // 1).
    const double y = 2.0 / (std::exp(-z * CRegionClassifier::kHiddenSlope) + 1.0) - 1.0;
    out += y * CRegionClassifier::kOutputWeights[h];
  }
  return 2.0 / (std::exp(-out * CRegionClassifier::kOutputSlope) + 1.0) - 1.0;
}

CRegionClassifier::CRegionClassifier() { SetHiddenWeights(kRegionHiddenWeights); }

void CRegionClassifier::SetHiddenWeights(const double* weights) {
  // weights must hold at least as many values as m_hiddenWeights.
  std::memcpy(m_hiddenWeights, weights, sizeof(m_hiddenWeights));
}

bool CRegionClassifier::SetAllocator(CAlignedAllocator* allocator) {
  m_pAllocator = allocator;
  return true;
}

bool CRegionClassifier::SetHeight(uint32_t height) {
  m_rows.assign(height, nullptr);
  m_rowCount = height;
  return true;
}

bool CRegionClassifier::Classify(float x1, float y1, float x2, float y2, const CImageBuffer* picture,
                                 uint8_t* firstFlag, uint8_t* secondFlag) {
  if (picture == nullptr || firstFlag == nullptr || secondFlag == nullptr || picture->pixels == nullptr ||
      picture->height < 0 || static_cast<uint32_t>(picture->height) != m_rowCount || picture->width <= 0)
    return false;
  // Nothing is tested when neither flag is set.
  if (*firstFlag == 0 && *secondFlag == 0) return false;
  for (uint32_t y = 0; y < m_rowCount; ++y) m_rows[y] = picture->Row(static_cast<int32_t>(y));
  // The jitter step is 1/16 and the patch scale 1/32 of the points' distance: points 32 pixels
  // apart give a step of 2 and, unjittered, a scale of 1.
  const float step = 0.5f * 0.125f * std::hypot(x2 - x1, y2 - y1);
  uint32_t tries = 0, hits1 = 0, hits2 = 0;
  uint8_t patch[kRegionInputs];
  for (int32_t j = -1; j <= 1; ++j) {
    tries += 3;
    for (int32_t i = -1; i <= 1; ++i) {
      // j moves the first point and i moves the second vertically, giving nine placements; the
      // angle follows the line between the moved points.
      const float ey1 = y1 + static_cast<float>(j) * step;
      const float ey2 = y2 + static_cast<float>(i) * step;
      const float angle = std::atan2(ey2 - ey1, x2 - x1);
      const float scale = 0.5f * 0.0625f * std::hypot(x2 - x1, ey2 - ey1);
      if (*secondFlag != 0) {
        SampleWithRows(static_cast<uint32_t>(picture->width), m_rowCount, m_rows.data(), x2, ey2, angle, scale, patch);
        if (EvaluateRegionNetwork(patch, m_hiddenWeights) >= 0.3) ++hits2;
      }
      if (*firstFlag != 0) {
        SampleWithRows(static_cast<uint32_t>(picture->width), m_rowCount, m_rows.data(), x1, ey1, angle, scale, patch);
        if (EvaluateRegionNetwork(patch, m_hiddenWeights) >= 0.3) ++hits1;
      }
    }
  }
  // tries ends at 9, so limit is 4 and a flag is cleared only when at least 5 placements score 0.3
  // or more. Flags are never set here.
  const uint32_t limit = tries / 2;
  if (hits2 > limit) *secondFlag = 0;
  if (hits1 > limit) *firstFlag = 0;
  return true;
}
