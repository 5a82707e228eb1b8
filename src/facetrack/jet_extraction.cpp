/*
 * Builds Gabor jets, the real and imaginary responses of each orientation at each pyramid level,
 * at a sub-pixel point. ExtractLevel maps the point into one level. There ConvolveLevelPart takes
 * the whole-pixel responses from the caller's cache, or computes them by integer convolution and
 * stores them, and ExtractLevel then rotates them by the phase of the leftover fraction.
 * ExtractAtLevels runs this over the pyramid's level range and keeps the level masks.
 * ExtractFromCache only reads the cache and corrects the phase with exact trigonometry.
 */
#include "facetrack/jet_extraction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "facetrack/image_pyramid.h"
#include "imaging/imaging.h"

namespace {

// Fraction of a pixel to a 1/16 table index; negative fractions (a point a
// little left of or above the image) take the first entry.
int32_t PhaseIndex(int32_t fraction1024) { return std::clamp(fraction1024 / 64, 0, 15); }

}  // namespace

CJetScratch::CJetScratch(int32_t kernelSize) {
  if (kernelSize > 0 && kernelSize <= 255) {
    // The size is k rounded up to a multiple of 4, times k, times 4 bytes, so k = 13 gives 16 x 13
    // x 4 = 832. Sizes outside 1 to 255 leave Data() null.
    m_block = AlignedAlloc64(static_cast<uint32_t>((kernelSize + 3) & ~3) * static_cast<uint32_t>(kernelSize) * 4u);
  }
}

CJetScratch::~CJetScratch() { AlignedFree64(&m_block); }

double IntPow(double base, int32_t exponent) {
  // Multiplies in base^(2^j) for each set bit j of |exponent|, so 5 (binary 101) gives base x
  // base^4. Negating in unsigned arithmetic keeps INT32_MIN from overflowing.
  uint32_t bits = exponent < 0 ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
  double result = 1.0;
  double square = base;
  while (bits != 0) {
    if ((bits & 1u) != 0) result *= square;
    square *= square;
    bits >>= 1;
  }
  return exponent < 0 ? 1.0 / result : result;
}

int32_t CGaborJet::ConvolveLevelPart(int32_t* const* planes, int32_t levelRowLength, uint32_t* scratch,
                                     const uint8_t* pixels, int32_t width, int32_t height, int32_t rowBytes,
                                     const CGaborKernelBank* bank, int32_t px, int32_t py, int32_t imaginary,
                                     uint32_t level) {
  if (pixels == nullptr || planes == nullptr || bank == nullptr || level >= static_cast<uint32_t>(kJetLevels)) {
    return 0;
  }
  const int32_t k = bank->kernelSize[0];
  const int32_t h = k / 2;
  // The k x k window centred on (px, py), with h = k / 2, must lie inside the level image.
  if (px - h < 0 || px + h >= width || py - h < 0 || py + h >= height) return 0;
  // The planes of a level cover a square of kJetCacheSide >> level pixels;
  // positions beyond it (or a row length beyond it) have no entry.
  const int32_t side = kJetCacheSide >> level;
  if (levelRowLength <= 0 || levelRowLength > side || px - h >= levelRowLength || py - h >= side) return 0;
  // Entries are keyed by the window's top-left pixel, with real and imaginary parts interleaved: h
  // = 6, (px, py) = (20, 10) and row length 128 give (4 x 128 + 14) x 2 = 1052 for the real part
  // and 1053 for the imaginary part.
  const ptrdiff_t key = (static_cast<ptrdiff_t>(py - h) * levelRowLength + (px - h)) * 2 + (imaginary != 0 ? 1 : 0);
  int32_t* const out = imaginary != 0 ? im : re;
  const int32_t base = static_cast<int32_t>(level) * kJetOrientations;
  // Plane 0 alone decides whether the entry is filled, and a null plane reads as 0.
  if (planes[0] != nullptr && planes[0][key] != -1) {
    for (int32_t o = 0; o < kJetOrientations; ++o) out[base + o] = planes[o] != nullptr ? planes[o][key] : 0;
  } else {
    if (scratch == nullptr) return 0;
    // A miss copies the window into scratch at stride k, so scratch needs room for k x k values.
    for (int32_t r = 0; r < k; ++r) {
      const uint8_t* in = pixels + static_cast<ptrdiff_t>(py - h + r) * rowBytes + (px - h);
      uint32_t* patch = scratch + static_cast<ptrdiff_t>(r) * k;
      for (int32_t c = 0; c < k; ++c) patch[c] = in[c];
    }
    const int32_t count = k * k;
    for (int32_t o = 0; o < kJetOrientations; ++o) {
      const int8_t* kernel = bank->GetKernel(0, o, imaginary != 0);
      int32_t sum = 0;
      if (kernel != nullptr) {
        for (int32_t i = 0; i < count; ++i) sum += kernel[i] * static_cast<int32_t>(scratch[i]);
      }
      // Storing the sum turns later calls at this pixel into cache hits.
      if (planes[o] != nullptr) planes[o][key] = sum;
      out[base + o] = sum;
    }
  }
  if (imaginary != 0) {
    imagLevelMask |= 1u << level;
  } else {
    realLevelMask |= 1u << level;
  }
  return 1;
}

uint32_t CGaborJet::ExtractLevel(int32_t** cache, int32_t cacheRowLength, uint32_t* scratch,
                                 const CImagePyramid* pyramid, const CGaborKernelBank* bank, uint32_t level, float x,
                                 float y, uint8_t clear) {
  if (level >= static_cast<uint32_t>(kJetLevels)) return 0;
  // Clearing comes before the pointer checks, so a failing call with clear set leaves an empty
  // jet. A bad level returns before the clear.
  if (clear != 0) Clear();
  if (pyramid == nullptr || bank == nullptr || cache == nullptr || pyramid->levels == nullptr ||
      level >= static_cast<uint32_t>(pyramid->levelCount)) {
    return 0;
  }
  const cvipl::CImage8& image = pyramid->levels[level];
  const int32_t rowLength = cacheRowLength >> level;
  // The level point is the level-0 point divided by scale^level: scale 2, level 2 and x = 50.3
  // give xl = 12.575, X = 12 and fx = 0.575. Half the border then shifts X into the stored image.
  const double divisor = IntPow(pyramid->scale, static_cast<int32_t>(level));
  const double xl = x / divisor;
  const double yl = static_cast<float>(y / divisor);
  // Positions far outside any picture fail like any other outside point.
  if (!(std::fabs(xl) < 1e8 && std::fabs(yl) < 1e8)) return 0;
  const int32_t X = static_cast<int32_t>(xl);
  const int32_t Y = static_cast<int32_t>(yl);
  const double fx = xl - X;
  const double fy = yl - Y;
  const int32_t px = X + pyramid->border / 2;
  const int32_t py = Y + pyramid->border / 2;
  int32_t* const* planes = cache + level * kJetOrientations;
  const int32_t rowBytes = image.Stride();
  // If only the imaginary half fails, the real coefficients and the real mask bit stay written.
  if (ConvolveLevelPart(planes, rowLength, scratch, image.Data(), image.Width(), image.Height(), rowBytes, bank, px,
                        py, 0, level) == 0 ||
      ConvolveLevelPart(planes, rowLength, scratch, image.Data(), image.Width(), image.Height(), rowBytes, bank, px,
                        py, 1, level) == 0) {
    return 0;
  }
  const int32_t fx1024 = static_cast<int32_t>(fx * 1024);
  const int32_t fy1024 = static_cast<int32_t>(fy * 1024);
  if (fx1024 == 0 && fy1024 == 0) return 1;
  // fx = 0.575 gives fx1024 = 588 and table index 588 / 64 = 9.
  const int32_t ix = PhaseIndex(fx1024);
  const int32_t iy = PhaseIndex(fy1024);
  for (int32_t o = 0; o < kJetOrientations; ++o) {
    // Angle addition joins the x and y tables into the cosine and sine of the whole phase. The
    // pair below multiplies r + i m by e^(-i phi), truncating toward zero.
    const float cphi = kPhaseCosX[o][ix] * kPhaseCosY[o][iy] - kPhaseSinX[o][ix] * kPhaseSinY[o][iy];
    const float sphi = kPhaseSinX[o][ix] * kPhaseCosY[o][iy] + kPhaseCosX[o][ix] * kPhaseSinY[o][iy];
    const int32_t i = static_cast<int32_t>(level) * kJetOrientations + o;
    const float r = static_cast<float>(re[i]);
    const float m = static_cast<float>(im[i]);
    re[i] = static_cast<int32_t>(r * cphi + m * sphi);
    im[i] = static_cast<int32_t>(m * cphi - r * sphi);
  }
  return 1;
}

uint32_t CGaborJet::ExtractAtLevels(int32_t** cache, int32_t cacheRowLength, uint32_t* scratch,
                                    const CImagePyramid* pyramid, const CGaborKernelBank* bank, float x, float y) {
  Clear();
  if (pyramid == nullptr || bank == nullptr) return 0;
  // The range ends at the least of the end level, the level count and kJetLevels. An empty range
  // returns 1 with empty masks.
  const int32_t first = std::max(pyramid->firstLevel, 0);
  const int32_t end = std::min(pyramid->endLevel, std::min(pyramid->levelCount, kJetLevels));
  for (int32_t s = 0; s < bank->scaleCount; ++s) {
    for (int32_t l = first; l < end; ++l) {
      // After each call the masks hold the earlier levels plus l. A failure empties both, so
      // JetLevelsNum then reports no levels.
      const uint32_t realMask = realLevelMask;
      const uint32_t imagMask = imagLevelMask;
      realLevelMask = 0;
      imagLevelMask = 0;
      if (ExtractLevel(cache, cacheRowLength, scratch, pyramid, bank, static_cast<uint32_t>(l), x, y, 0) == 0) {
        realLevelMask = 0;
        imagLevelMask = 0;
        return 0;
      }
      realLevelMask = realMask | (1u << l);
      imagLevelMask = imagMask | (1u << l);
    }
  }
  return 1;
}

uint32_t CGaborJet::ExtractFromCache(int32_t** cache, int32_t cacheRowLength, const CGaborKernelBank* bank, float x,
                                     float y) {
  Clear();
  if (cache == nullptr || bank == nullptr) return 0;
  if (!(std::fabs(x) < 1e8f && std::fabs(y) < 1e8f)) return 0;
  // The truncated coordinates must lie in 0 .. cacheRowLength - 2.
  if (static_cast<int32_t>(x) < 0 || static_cast<int32_t>(y) < 0 || static_cast<int32_t>(x) >= cacheRowLength - 1 ||
      static_cast<int32_t>(y) >= cacheRowLength - 1) {
    return 0;
  }
  const float wave = static_cast<float>(kGaborWaveNumber);
  const float half = 0.501f;
  for (int32_t l = 0; l < kJetLevels; ++l) {
    const double f = 1.0 / IntPow(2.0, l);
    const double xl = x * f;
    const double yl = static_cast<float>(y * f);
    // Adding 0.501 and truncating rounds to the nearest pixel, which leaves fx and fy near -0.5 ..
    // 0.5. For example, x = 37.4 at level 2 gives xl = 9.35, X = 9 and fx = 0.35.
    const int32_t X = static_cast<int32_t>(xl + half);
    const int32_t Y = static_cast<int32_t>(yl + half);
    const int32_t rowLength = cacheRowLength >> l;
    // Rounding up can reach one past the last row or column: no entry there.
    const int32_t side = kJetCacheSide >> l;
    if (rowLength > side || X >= rowLength || Y >= side) {
      Clear();
      return 0;
    }
    const double fx = xl - X;
    const double fy = yl - Y;
    const ptrdiff_t entry = (static_cast<ptrdiff_t>(Y) * rowLength + X) * 2;
    for (int32_t o = 0; o < kJetOrientations; ++o) {
      const int32_t* plane = cache[l * kJetOrientations + o];
      if (plane == nullptr) continue;
      const double theta = o * bank->orientationStep;
      // This is the same rotation as in ExtractLevel, with phi the wave's phase over (fx, fy)
      // along orientation o, computed exactly rather than from tables.
      const double phi = wave * (fx * std::cos(theta) + fy * std::sin(theta));
      const double r = plane[entry];
      const double m = plane[entry + 1];
      re[l * kJetOrientations + o] = static_cast<int32_t>(r * std::cos(phi) + m * std::sin(phi));
      im[l * kJetOrientations + o] = static_cast<int32_t>(m * std::cos(phi) - r * std::sin(phi));
    }
  }
  realLevelMask = 15;
  imagLevelMask = 15;
  return 1;
}
