#include "imaging/rotate_resize.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

int32_t RoundHalfAway(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  const double t = std::trunc(v);
  int32_t r = static_cast<int32_t>(t);
  if (v >= 0.0 && v - t >= 0.5 && r < INT32_MAX) ++r;
  if (v < 0.0 && v - t <= -0.5 && r > INT32_MIN) --r;
  return r;
}

void RotatePoint(int32_t* outX, int32_t* outY, int32_t x, int32_t y, double cx, double cy, double sinA,
                 double cosA) {
  double X, Y;
  RotatePointD(&X, &Y, x, y, cx, cy, sinA, cosA);
  *outX = RoundHalfAway(X);
  *outY = RoundHalfAway(Y);
}

void RotatePointD(double* outX, double* outY, double x, double y, double cx, double cy, double sinA,
                  double cosA) {
  const double dx = x - cx;
  const double dy = y - cy;
  *outX = (dx * cosA + cx) - dy * sinA;
  *outY = (dx * sinA + dy * cosA) + cy;
}

namespace {

constexpr int64_t kQ15One = 32768;
constexpr int64_t kQ15Half = 16384;

// trunc(|v| 32768 + 0.5), of which only the low 16 bits count; positions
// that cannot be an angle's sine or cosine count as 0.
int64_t Q15Magnitude(double v) {
  const double m = std::fabs(v) * 32768.0 + 0.5;
  if (!(m < 4294967296.0)) return 0;
  return static_cast<int64_t>(static_cast<uint32_t>(m) & 0xFFFFu);
}

int64_t FloorDiv(int64_t c, int64_t a) {
  int64_t q = c / a;
  if (c % a != 0 && ((c < 0) != (a < 0))) --q;
  return q;
}

// Narrows [lo, hi] to the t with a t >= c.
void Constrain(int64_t a, int64_t c, int64_t& lo, int64_t& hi) {
  if (a > 0) {
    lo = std::max(lo, -FloorDiv(-c, a));
  } else if (a < 0) {
    hi = std::min(hi, FloorDiv(c, a));
  } else if (c > 0) {
    hi = lo - 1;
  }
}

// One routine for every angle: the axis cases are the general stepping with
// an exact sine and cosine of 0 or +-1, which gives the same pixels as the
// index copies they stand for.
void Resample(uint8_t* dst, const uint8_t* src, uint32_t dstStride, uint32_t srcStride, int32_t srcX0,
              int32_t srcY0, uint32_t srcW, uint32_t srcH, int32_t dstX0, int32_t dstY0, uint32_t dstW,
              uint32_t dstH, double cx, double cy, double sinA, double cosA, const uint8_t* fill) {
  if (dst == nullptr || dstW == 0 || dstH == 0) return;
  const int64_t rcx = RoundHalfAway(cx);
  const int64_t rcy = RoundHalfAway(cy);
  const int64_t cq = Q15Magnitude(cosA);
  const int64_t sq = Q15Magnitude(sinA);
  int64_t cs, ss;
  if (cq == 0) {
    cs = 0;
    ss = sinA >= 0.0 ? kQ15One : -kQ15One;
  } else if (sq == 0) {
    cs = cosA >= 0.0 ? kQ15One : -kQ15One;
    ss = 0;
  } else {
    cs = cosA >= 0.0 ? cq : -cq;
    ss = sinA >= 0.0 ? sq : -sq;
  }
  const bool haveSource = src != nullptr && srcW > 0 && srcH > 0;
  const int64_t left = int64_t{srcX0} * kQ15One;
  const int64_t top = int64_t{srcY0} * kQ15One;
  // SX + 16384 < srcX1 * 32768, as the largest allowed SX.
  const int64_t right = (int64_t{srcX0} + srcW) * kQ15One - kQ15Half - 1;
  const int64_t bottom = (int64_t{srcY0} + srcH) * kQ15One - kQ15Half - 1;
  const int64_t last = int64_t{dstW} - 1;
  const int64_t dx0 = int64_t{dstX0} - rcx;
  for (int64_t y = dstY0; y < int64_t{dstY0} + dstH; ++y) {
    uint8_t* row = dst + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(dstStride) + dstX0;
    const int64_t dy = y - rcy;
    const int64_t sx0 = rcx * kQ15One + dx0 * cs + dy * ss;
    const int64_t sy0 = rcy * kQ15One - dx0 * ss + dy * cs;
    // Along the row SX grows by cs and SY by -ss; each edge holds on one
    // side of one column, so the inside pixels form one run [lo, hi].
    int64_t lo = 0, hi = last;
    if (haveSource) {
      Constrain(cs, left - sx0, lo, hi);
      Constrain(-cs, sx0 - right, lo, hi);
      Constrain(-ss, top - sy0, lo, hi);
      Constrain(ss, sy0 - bottom, lo, hi);
    } else {
      hi = -1;
    }
    if (lo > hi) {
      lo = 0;
      hi = -1;
    }
    if (fill != nullptr) {
      std::fill(row, row + lo, *fill);
      std::fill(row + hi + 1, row + dstW, *fill);
    }
    int64_t sx = sx0 + lo * cs;
    int64_t sy = sy0 - lo * ss;
    for (int64_t t = lo; t <= hi; ++t, sx += cs, sy -= ss) {
      const int64_t col = (sx + kQ15Half) >> 15;
      const int64_t line = (sy + kQ15Half) >> 15;
      row[t] = src[static_cast<ptrdiff_t>(line) * static_cast<ptrdiff_t>(srcStride) + static_cast<ptrdiff_t>(col)];
    }
  }
}

// Entry i = floor(i (n - 1) 256 / dstN), the last fraction cleared. The
// quotient and remainder are stepped together, so the entries are exact for
// any size and no division runs per entry.
void BuildCoordinateTable(uint32_t* table, uint32_t dstN, uint32_t srcN) {
  const uint64_t step = static_cast<uint64_t>(srcN - 1) * 256;
  const uint64_t stepWhole = step / dstN, stepPart = step % dstN;
  uint64_t whole = 0, part = 0;
  for (uint32_t i = 0; i < dstN; ++i) {
    table[i] = static_cast<uint32_t>(whole);
    whole += stepWhole;
    part += stepPart;
    if (part >= dstN) {
      part -= dstN;
      ++whole;
    }
  }
  table[dstN - 1] &= ~0xFFu;
}

// blend[c] = r0[c] (256 - fy) + r1[c] fy for c < n, as floats (exact:
// below 2^16). Sixteen bytes at a time in 16-bit lanes; the last group
// overlaps the one before rather than running a scalar tail.
void BlendRowsFloat(float* blend, const uint8_t* r0, const uint8_t* r1, uint32_t n, uint32_t fy) {
  const uint32_t gy = 256 - fy;
  if (n < 16) {
    for (uint32_t c = 0; c < n; ++c) blend[c] = static_cast<float>(r0[c] * gy + r1[c] * fy);
    return;
  }
  const __m128i g = _mm_set1_epi16(static_cast<int16_t>(gy)), h = _mm_set1_epi16(static_cast<int16_t>(fy));
  const __m128i zero = _mm_setzero_si128();
  auto store = [&](float* out, __m128i words) {
    _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
    _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)));
  };
  for (uint32_t c = 0;; c += 16) {
    if (c + 16 > n) c = n - 16;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + c));
    store(blend + c, _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), g),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), h)));
    store(blend + c + 8, _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), g),
                                       _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), h)));
    if (c + 16 == n) break;
  }
}

// Where output column i reads: the byte offsets of its two neighbours and
// their weights.
struct ColumnTaps {
  uint32_t left[256], right[256];
  float leftWeight[256], rightWeight[256];
  static constexpr uint32_t kRoom = 256;
};

// One output row of the 8-bit form from a blended row, four pixels at a
// time in single precision: every product and sum stays below 2^24, so the
// arithmetic is exact and truncation after the scale by 2^-16 is the shift.
// A source at least two columns wide always has the right neighbour next
// to the left one, so one 8-byte load fetches both.
void InterpolateRow(uint8_t* out, const float* blend, const ColumnTaps& t, uint32_t dstW, bool adjacent) {
  const __m128 scale = _mm_set1_ps(1.0f / 65536);
  uint32_t i = 0;
  auto pair = [&](uint32_t k) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(blend + t.left[k])));
  };
  for (; adjacent && i + 4 <= dstW; i += 4) {
    const __m128 p01 = _mm_movelh_ps(pair(i), pair(i + 1));      // l0 r0 l1 r1
    const __m128 p23 = _mm_movelh_ps(pair(i + 2), pair(i + 3));  // l2 r2 l3 r3
    const __m128 l = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 r = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(l, _mm_loadu_ps(t.leftWeight + i)),
                                           _mm_mul_ps(r, _mm_loadu_ps(t.rightWeight + i))),
                                scale);
    const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(v), _mm_setzero_si128());
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out + i, &bytes, 4);
  }
  for (; i < dstW; ++i)
    out[i] = static_cast<uint8_t>(
        static_cast<uint32_t>(blend[t.left[i]] * t.leftWeight[i] + blend[t.right[i]] * t.rightWeight[i]) >> 16);
}

// The interpolation core for kBytes bytes a pixel over an origin-shifted
// source of srcW x srcH pixels. A neighbour beyond the last column or row
// always has weight 0 and is not read.
//
// The expression regroups exactly: (256 - fx) V(x) + fx V(x + 1) with
// V(c) = p(c, ry) (256 - fy) + p(c, ry + 1) fy. Rows up to six times the
// output's width are blended whole in vector lanes first; wider ones
// blend just the two columns each output pixel takes.
template <uint32_t kBytes>
void ResizeCore(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride, uint32_t srcW,
                uint32_t srcH, uint32_t srcStride, uint32_t* xTable, uint32_t* yTable) {
  BuildCoordinateTable(xTable, dstW, srcW);
  BuildCoordinateTable(yTable, dstH, srcH);
  constexpr uint32_t kBlendRoom = 4096;
  const uint64_t rowBytes = uint64_t{srcW} * kBytes;
  if (kBytes == 1 && dstW <= ColumnTaps::kRoom && rowBytes <= kBlendRoom && rowBytes <= 6 * uint64_t{dstW}) {
    ColumnTaps taps;
    for (uint32_t i = 0; i < dstW; ++i) {
      const uint32_t rx = xTable[i] >> 8, fx = xTable[i] & 255;
      taps.left[i] = rx;
      taps.right[i] = rx + 1 < srcW ? rx + 1 : rx;
      taps.leftWeight[i] = static_cast<float>(256 - fx);
      taps.rightWeight[i] = static_cast<float>(fx);
    }
    float blend[kBlendRoom];
    for (uint32_t j = 0; j < dstH; ++j) {
      const uint32_t ry = yTable[j] >> 8;
      const uint8_t* r0 = src + static_cast<size_t>(ry) * srcStride;
      BlendRowsFloat(blend, r0, ry + 1 < srcH ? r0 + srcStride : r0, static_cast<uint32_t>(rowBytes),
                     yTable[j] & 255);
      InterpolateRow(dst + static_cast<size_t>(j) * dstStride, blend, taps, dstW, srcW >= 2);
    }
    return;
  }
  for (uint32_t j = 0; j < dstH; ++j) {
    const uint32_t fy = yTable[j] & 255, ry = yTable[j] >> 8;
    const uint8_t* r0 = src + static_cast<size_t>(ry) * srcStride;
    const uint8_t* r1 = ry + 1 < srcH ? r0 + srcStride : r0;
    uint8_t* out = dst + static_cast<size_t>(j) * dstStride;
    for (uint32_t i = 0; i < dstW; ++i) {
      const uint32_t fx = xTable[i] & 255, rx = xTable[i] >> 8;
      const uint32_t x0 = rx * kBytes;
      const uint32_t x1 = (rx + 1 < srcW ? rx + 1 : rx) * kBytes;
      for (uint32_t c = 0; c < kBytes; ++c) {
        const uint32_t v0 = r0[x0 + c] * (256 - fy) + r1[x0 + c] * fy;
        const uint32_t v1 = r0[x1 + c] * (256 - fy) + r1[x1 + c] * fy;
        out[i * kBytes + c] = static_cast<uint8_t>((v0 * (256 - fx) + v1 * fx) >> 16);
      }
    }
  }
}

// The size checks shared by the whole-picture forms. Rows that overlap
// their neighbours (width beyond the stride) are refused too, so no row
// reaches past the buffer's last one.
bool ResizeArgsValid(const uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                     uint32_t srcW, uint32_t srcH, uint32_t srcStride, const uint32_t* xTable,
                     const uint32_t* yTable, uint32_t bytes) {
  if (dst == nullptr || src == nullptr || xTable == nullptr || yTable == nullptr) return false;
  if (dstW == 0 || dstH == 0 || dstStride == 0 || srcW == 0 || srcH == 0 || srcStride == 0) return false;
  return uint64_t{srcW} * bytes <= srcStride && uint64_t{dstW} * bytes <= dstStride;
}

}  // namespace

void ResampleRotated(uint8_t* dst, const uint8_t* src, uint32_t dstStride, uint32_t srcStride, int32_t srcX0,
                     int32_t srcY0, uint32_t srcW, uint32_t srcH, int32_t dstX0, int32_t dstY0, uint32_t dstW,
                     uint32_t dstH, double cx, double cy, double sinA, double cosA, uint8_t fill) {
  Resample(dst, src, dstStride, srcStride, srcX0, srcY0, srcW, srcH, dstX0, dstY0, dstW, dstH, cx, cy, sinA, cosA,
           &fill);
}

void ResampleRotatedNoFill(uint8_t* dst, const uint8_t* src, uint32_t dstStride, uint32_t srcStride,
                           int32_t srcX0, int32_t srcY0, uint32_t srcW, uint32_t srcH, int32_t dstX0,
                           int32_t dstY0, uint32_t dstW, uint32_t dstH, double cx, double cy, double sinA,
                           double cosA) {
  Resample(dst, src, dstStride, srcStride, srcX0, srcY0, srcW, srcH, dstX0, dstY0, dstW, dstH, cx, cy, sinA, cosA,
           nullptr);
}

void ResizeBilinear(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                    uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t* xTable, uint32_t* yTable) {
  if (!ResizeArgsValid(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, xTable, yTable, 1)) return;
  ResizeCore<1>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, xTable, yTable);
}

void ResizeBilinearRoi(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                       uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t roiX, uint32_t roiY,
                       uint32_t roiW, uint32_t roiH, uint32_t* xTable, uint32_t* yTable) {
  if (!ResizeArgsValid(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, xTable, yTable, 1)) return;
  if (roiW == 0 || roiH == 0) return;
  if (roiY >= srcH || roiH > srcH || uint64_t{roiY} + roiH > srcH) return;
  if (roiX >= srcW || roiW > srcW || uint64_t{roiX} + roiW > srcW) return;
  ResizeCore<1>(dst, src + static_cast<size_t>(roiY) * srcStride + roiX, dstW, dstH, dstStride, roiW, roiH,
                srcStride, xTable, yTable);
}

void ResizeBilinearRgb(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                       uint32_t srcW, uint32_t srcH, uint32_t srcStride, uint32_t* xTable, uint32_t* yTable) {
  if (!ResizeArgsValid(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, xTable, yTable, 3)) return;
  ResizeCore<3>(dst, src, dstW, dstH, dstStride, srcW, srcH, srcStride, xTable, yTable);
}
