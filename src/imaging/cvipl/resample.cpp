/*
 * Crops a rectangle given in fractional source pixels and scales it onto the whole destination by
 * nearest, linear, bilinear or cubic sampling in 16.16 fixed point. Every entry point first turns
 * the rectangle into a checked Rect holding the source step per destination pixel. Bilinear and
 * cubic sample source rows horizontally into aligned scratch rows, then blend those rows
 * vertically for each destination row.
 */
#include "imaging/cvipl/resample.h"

#include <cmath>
#include <cstring>

namespace cvipl {

namespace {

// One source pixel in 16.16: a position shifted right by 16 gives the pixel, and its low 16 bits
// give the fraction.
constexpr int64_t kOne = 65536;

// Scratch rows from the library's aligned heap, freed on every path.
class CScratch {
public:
  explicit CScratch(uint64_t bytes) {
    if (bytes > UINT32_MAX - 128) ThrowError(kErrNoMemory);
    m_data = AlignedMalloc(static_cast<uint32_t>(bytes));
  }
  ~CScratch() {
    if (m_data != nullptr) AlignedFree(m_data);
  }
  CScratch(const CScratch&) = delete;
  CScratch& operator=(const CScratch&) = delete;
  uint8_t* Data() const { return m_data; }

private:
  uint8_t* m_data = nullptr;
};

// A value in 16.16, rounded half away from zero; false for values that do
// not fit (NaN, or beyond any picture).
bool ToFixed(double v, int64_t* out) {
  // The negated test also rejects NaN, which fails every comparison, and both infinities.
  if (!(std::fabs(v) < 1e12)) return false;
  // Example: 2.5 gives 163840; -0.3 scales to -19660.8 and rounds to -19661.
  double scaled = v * 65536.0;
  *out = static_cast<int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
  return true;
}

struct Rect {
  // x, y, w and h are the rectangle in 16.16 source pixels; sx and sy are the source distance per
  // destination pixel, truncated.
  int64_t x, y, w, h, sx, sy;
};

// The rectangle and steps for a destination of dw x dh pixels.
template <int kBytes>
bool FixRectFor(int32_t dw, int32_t dh, const CImageT<kBytes>& source, double x, double y, double width,
                double height, Rect* r) {
  if (!ToFixed(x, &r->x) || !ToFixed(y, &r->y) || !ToFixed(width, &r->w) || !ToFixed(height, &r->h)) return false;
  if (r->x < 0 || r->y < 0 || r->x + r->w > source.Width() * kOne || r->y + r->h > source.Height() * kOne ||
      r->w < 1 || r->h < 1 || dw <= 0 || dh <= 0 || source.Data() == nullptr) {
    return false;
  }
  // Example: 10 pixels (655360) onto 4 destination pixels give sx = 163840, 2.5 source pixels
  // each.
  r->sx = r->w / dw;
  r->sy = r->h / dh;
  return true;
}

template <int kBytes>
bool FixRect(const CImageT<kBytes>& destination, const CImageT<kBytes>& source, double x, double y, double width,
             double height, Rect* r) {
  return destination.Data() != nullptr &&
         FixRectFor(destination.Width(), destination.Height(), source, x, y, width, height, r);
}

// Horizontal sampling of one source row into a destination-wide row: left
// of pixel 0 takes pixel 0, from the last pixel on takes that pixel, and the
// interior goes to the kernel (byte pointer of pixel k, fraction).
template <int kBytes, class TKernel>
void SampleRow(const uint8_t* s, int32_t sourceWidth, int64_t p0, int64_t step, int32_t count, uint8_t* out,
               TKernel kernel) {
  const int64_t last = (sourceWidth - 1) * kOne;
  for (int32_t i = 0; i < count; ++i) {
    // Callers start at rect x - 32768 with rect x at least 0, so p < 0 means k = -1 and k + 1 is
    // pixel 0. The rectangle ends by the right edge, so p stays below last + 32768 and k =
    // sourceWidth - 1 when p >= last. The kernel thus sees k only from 0 to sourceWidth - 2.
    const int64_t p = p0 + i * step;
    const int64_t k = p >> 16;
    for (int c = 0; c < kBytes; ++c) {
      uint8_t v;
      if (p < 0) {
        v = s[(k + 1) * kBytes + c];
      } else if (p >= last) {
        v = s[k * kBytes + c];
      } else {
        v = kernel(s + c, k, p & 0xFFFF);
      }
      out[i * kBytes + c] = v;
    }
  }
}

// Linear: the two weights add up to 65535.
template <int kBytes>
void SampleRowLinear(const uint8_t* s, int32_t sourceWidth, int64_t p0, int64_t step, int32_t count, uint8_t* out) {
  SampleRow<kBytes>(s, sourceWidth, p0, step, count, out, [](const uint8_t* b, int64_t k, int64_t f) {
    // Weights summing to 65535 keep the shifted sum at most 255. Example: f = 16384 between bytes
    // 0 and 200 gives 50.
    return static_cast<uint8_t>(((65535 - f) * b[k * kBytes] + f * b[(k + 1) * kBytes]) >> 16);
  });
}

template <int kBytes>
bool Bilinear(CImageT<kBytes>& destination, const CImageT<kBytes>& source, double x, double y, double width,
              double height) {
  Rect r;
  if (!FixRect(destination, source, x, y, width, height, &r)) return false;
  const int32_t dw = destination.Width(), dh = destination.Height();
  const size_t rowBytes = static_cast<size_t>(dw) * kBytes;
  CScratch upperRow(rowBytes), lowerRow(rowBytes);
  uint8_t* upper = upperRow.Data();
  uint8_t* lower = lowerRow.Data();
  // The half-pixel shift puts the centre of source pixel k at position k.
  const int64_t x0 = r.x - 32768, y0 = r.y - 32768;
  auto sample = [&](int64_t row, uint8_t* out) {
    SampleRowLinear<kBytes>(source.Rows()[row], source.Width(), x0, r.sx, dw, out);
  };
  // y0 is at least -32768, so the clamp only turns -1 into row 0.
  int64_t lowerSource = std::max<int64_t>(y0 >> 16, 0);
  sample(lowerSource, lower);
  int64_t previousK = -1;
  const int64_t last = (source.Height() - 1) * kOne;
  for (int32_t j = 0; j < dh; ++j) {
    const int64_t q = y0 + j * r.sy;
    uint8_t* out = destination.Rows()[j];
    // Before the first row centre, or from the last one on, the row held in lower is copied
    // without blending.
    if (q < 0 || q >= last) {
      std::memcpy(out, lower, rowBytes);
      continue;
    }
    const int64_t k = q >> 16;
    // Rows are resampled only when band k changes; if k grew by one, the old lower row becomes
    // upper by a swap. Example: k going from 3 to 4 samples only row 5.
    if (k != previousK) {
      if (lowerSource == k) {
        std::swap(upper, lower);
      } else {
        sample(k, upper);
      }
      sample(k + 1, lower);
      lowerSource = k + 1;
      previousK = k;
    }
    const int64_t f = q & 0xFFFF;
    for (size_t b = 0; b < rowBytes; ++b) out[b] = static_cast<uint8_t>((lower[b] * f + upper[b] * (65535 - f)) >> 16);
  }
  return true;
}

// The spline through p0..p3 at fraction t, limited to 0..255.
inline uint8_t Spline(int64_t p1, int64_t d, int64_t m1, int64_t m2, int64_t t) {
  // Hermite segment in Horner form, ((a t + b) t + m1) t + p1 with t in 16.16: t = 0 gives p1 and
  // t = 1 gives p1 + d. The clamp catches overshoot.
  const int64_t a = m1 + m2 - 2 * d;
  const int64_t b = d - a - m1;
  const int64_t e1 = ((a * t) >> 16) + b;
  const int64_t e2 = ((e1 * t) >> 16) + m1;
  const int64_t v = ((e2 * t) >> 16) + p1;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Cubic, with the one-sided slopes at the first and the last interval.
template <int kBytes>
void SampleRowCubic(const uint8_t* s, int32_t sourceWidth, int64_t p0, int64_t step, int32_t count, uint8_t* out) {
  SampleRow<kBytes>(s, sourceWidth, p0, step, count, out, [sourceWidth](const uint8_t* b, int64_t k, int64_t t) {
    auto at = [&](int64_t n) { return static_cast<int64_t>(b[n * kBytes]); };
    // Slopes are halved central differences. The first and last intervals take an outer slope of
    // 0, so at(k - 1) and at(k + 2) stay inside the row.
    const int64_t m1 = k == 0 ? 0 : (at(k + 1) - at(k - 1)) / 2;
    const int64_t m2 = k == sourceWidth - 2 ? 0 : (at(k + 2) - at(k)) / 2;
    return Spline(at(k), at(k + 1) - at(k), m1, m2, t);
  });
}

template <int kBytes>
bool Cubic(CImageT<kBytes>& destination, const CImageT<kBytes>& source, double x, double y, double width,
           double height) {
  Rect r;
  if (!FixRect(destination, source, x, y, width, height, &r)) return false;
  // Cubic needs a step under one pixel both ways and more than two source pixels each way;
  // otherwise Bilinear rechecks and handles the same arguments.
  if (!(r.sx < kOne && r.sy < kOne && r.w > 2 * kOne && r.h > 2 * kOne)) {
    return Bilinear(destination, source, x, y, width, height);
  }
  const int32_t dw = destination.Width(), dh = destination.Height();
  const size_t rowBytes = static_cast<size_t>(dw) * kBytes;
  CScratch scratch(static_cast<uint64_t>(rowBytes) * 4);
  // Sampled source rows, slot = row % 4; four consecutive rows never collide.
  int64_t slotRow[4] = {-1, -1, -1, -1};
  const int64_t x0 = r.x - 32768, y0 = r.y - 32768;
  // Row n sampled horizontally, cached in slot n & 3. With steps under one pixel, k grows by at
  // most one per destination row, so after the first blended row each row samples at most one new
  // source row.
  auto row = [&](int64_t n) {
    uint8_t* slot = scratch.Data() + (n & 3) * rowBytes;
    if (slotRow[n & 3] != n) {
      SampleRowCubic<kBytes>(source.Rows()[n], source.Width(), x0, r.sx, dw, slot);
      slotRow[n & 3] = n;
    }
    return slot;
  };
  // Blending band k reads rows k - 1 to k + 2, so from Height - 2 on, and before the first centre,
  // a sampled row is copied instead.
  const int64_t lastBand = (source.Height() - 2) * kOne;
  for (int32_t j = 0; j < dh; ++j) {
    const int64_t q = y0 + j * r.sy;
    uint8_t* out = destination.Rows()[j];
    if (q < 0) {
      std::memcpy(out, row(0), rowBytes);
      continue;
    }
    if (q >= lastBand) {
      std::memcpy(out, row(source.Height() - 2), rowBytes);
      continue;
    }
    const int64_t k = q >> 16;
    const int64_t t = q & 0xFFFF;
    // Row 0 stands in for row -1 in the top band, so the incoming slope there is (p2 - p1) / 2,
    // not 0 as it is horizontally.
    const uint8_t* rows[4] = {row(k == 0 ? 0 : k - 1), row(k), row(k + 1), row(k + 2)};
    for (size_t b = 0; b < rowBytes; ++b) {
      const int64_t p0 = rows[0][b], p1 = rows[1][b], p2 = rows[2][b], p3 = rows[3][b];
      out[b] = Spline(p1, p2 - p1, (p2 - p0) / 2, (p3 - p1) / 2, t);
    }
  }
  return true;
}

}  // namespace

bool CropScaleNearest(CImage8& destination, const CImage8& source, double x, double y, double width, double height) {
  Rect r;
  if (!FixRect(destination, source, x, y, width, height, &r)) return false;
  for (int32_t j = 0; j < destination.Height(); ++j) {
    // There is no half-pixel shift here: each destination pixel takes the source pixel that holds
    // the start of its step.
    const uint8_t* in = source.Rows()[(r.y + j * r.sy) >> 16];
    uint8_t* out = destination.Rows()[j];
    for (int32_t i = 0; i < destination.Width(); ++i) out[i] = in[(r.x + i * r.sx) >> 16];
  }
  return true;
}

bool CropScaleLinear(CImage8& destination, const CImage8& source, double x, double y, double width, double height) {
  if (destination.Data() == nullptr) return false;
  // Every row repeats the same checks, so a refused rectangle fails at row 0 before any write. A
  // zero-height destination writes nothing, and the final test returns false.
  for (int32_t j = 0; j < destination.Height(); ++j) {
    if (!CropScaleLinearRow(destination.Rows()[j], destination.Width(), destination.Height(), j, source, x, y, width,
                            height))
      return false;
  }
  return destination.Height() > 0;
}

bool CropScaleLinearRow(uint8_t* out, int32_t width, int32_t height, int32_t row, const CImage8& source, double x,
                        double y, double w, double h) {
  Rect r;
  if (out == nullptr || row < 0 || row >= height || !FixRectFor(width, height, source, x, y, w, h, &r)) return false;
  // Linear only horizontally: the source row is the truncated r.y + row * sy, with no vertical
  // blend.
  SampleRowLinear<1>(source.Rows()[(r.y + row * r.sy) >> 16], source.Width(), r.x - 32768, r.sx, width, out);
  return true;
}

bool CropScaleBilinear(CImage8& d, const CImage8& s, double x, double y, double w, double h) {
  return Bilinear(d, s, x, y, w, h);
}
bool CropScaleBilinear24(CImage24& d, const CImage24& s, double x, double y, double w, double h) {
  return Bilinear(d, s, x, y, w, h);
}
bool CropScaleBilinear32(CImage32& d, const CImage32& s, double x, double y, double w, double h) {
  return Bilinear(d, s, x, y, w, h);
}
bool CropScaleCubic(CImage8& d, const CImage8& s, double x, double y, double w, double h) {
  return Cubic(d, s, x, y, w, h);
}
bool CropScaleCubic24(CImage24& d, const CImage24& s, double x, double y, double w, double h) {
  return Cubic(d, s, x, y, w, h);
}
bool CropScaleCubic32(CImage32& d, const CImage32& s, double x, double y, double w, double h) {
  return Cubic(d, s, x, y, w, h);
}

}  // namespace cvipl
