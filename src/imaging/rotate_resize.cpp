#include "imaging/rotate_resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// Entry i = floor(i (n - 1) 256 / dstN), the last fraction cleared. The sum
// is kept in 64 bits, so it is exact for any size.
void BuildCoordinateTable(uint32_t* table, uint32_t dstN, uint32_t srcN) {
  const uint64_t step = static_cast<uint64_t>(srcN - 1) * 256;
  uint64_t acc = 0;
  for (uint32_t i = 0; i < dstN; ++i, acc += step) table[i] = static_cast<uint32_t>(acc / dstN);
  table[dstN - 1] &= ~0xFFu;
}

// The interpolation core for kBytes bytes a pixel over an origin-shifted
// source of srcW x srcH pixels. A neighbour beyond the last column or row
// always has weight 0 and is not read.
template <uint32_t kBytes>
void ResizeCore(uint8_t* dst, const uint8_t* src, uint32_t dstW, uint32_t dstH, uint32_t dstStride, uint32_t srcW,
                uint32_t srcH, uint32_t srcStride, uint32_t* xTable, uint32_t* yTable) {
  BuildCoordinateTable(xTable, dstW, srcW);
  BuildCoordinateTable(yTable, dstH, srcH);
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
        const uint32_t p00 = r0[x0 + c], p01 = r0[x1 + c], p10 = r1[x0 + c], p11 = r1[x1 + c];
        out[i * kBytes + c] = static_cast<uint8_t>(
            ((p10 * (256 - fx) + p11 * fx) * fy + (p01 * fx + p00 * (256 - fx)) * (256 - fy)) >> 16);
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
