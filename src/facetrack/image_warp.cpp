/*
 * Implements the affine resampling and the Bezier curve. WarpAffineBilinear inverts the matrix
 * once for the origin and the two unit directions, then walks each destination row by adding
 * fixed-point steps and reads source pixels bilinearly. CCheckedList supplies index-checked
 * storage, instantiated here for points and knots. CBezierCurve uses it to fit knots through
 * points and to evaluate segments with cubic Bernstein weights.
 */
#include "facetrack/image_warp.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// 16.16 fixed point, rounded half away from zero; values beyond any picture
// saturate instead of overflowing.
int64_t ToFixed(double v) {
  // Example: 1.5 becomes 98304 and -0.25 becomes -16384.
  const double scaled = v * 65536.0;
  // The negated test also catches NaN, which goes to the negative bound.
  if (!(std::fabs(scaled) < 1e15)) return scaled > 0 ? static_cast<int64_t>(1e15) : static_cast<int64_t>(-1e15);
  return static_cast<int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
}

}  // namespace

bool SolveAffinePoint(const double m[6], double* x, double* y, double w) {
  // Cramer's rule on the 2 × 2 linear part.
  const double det = m[0] * m[4] - m[1] * m[3];
  if (det == 0.0) return false;
  const double bx = *x - w * m[2];
  const double by = *y - w * m[5];
  *x = (m[4] * bx - m[1] * by) / det;
  *y = (m[0] * by - m[3] * bx) / det;
  return true;
}

bool WarpAffineBilinear(cvipl::CImage8& destination, const cvipl::CImage8& source, const double matrix[9],
                        bool clearOutside) {
  double ox = 0.0, oy = 0.0, exx = 1.0, exy = 0.0, eyx = 0.0, eyy = 1.0;
  // These give the source position of destination (0, 0) and the source steps per destination
  // column (exx, exy) and per row (eyx, eyy). A singular matrix leaves the identity defaults.
  SolveAffinePoint(matrix, &ox, &oy, 1.0);
  SolveAffinePoint(matrix, &exx, &exy, 0.0);
  SolveAffinePoint(matrix, &eyx, &eyy, 0.0);
  const int64_t fox = ToFixed(ox), foy = ToFixed(oy);
  const int64_t fexx = ToFixed(exx), fexy = ToFixed(exy);
  const int64_t feyx = ToFixed(eyx), feyy = ToFixed(eyy);
  const int64_t sw = source.Width();
  const int64_t sh = source.Height();
  const uint8_t* s = source.Data();
  const ptrdiff_t sourceStride = source.Stride();
  uint8_t* d = destination.Data();
  // A destination without pixel data has nothing to write and is still reported as true.
  if (d == nullptr) return true;
  const ptrdiff_t destinationStride = destination.Stride();
  for (int32_t r = 0; r < destination.Height(); ++r) {
    uint8_t* out = d + destinationStride * r;
    // Row start is the origin plus r row steps; each column then adds the column step, so no pixel
    // needs a multiply.
    int64_t X = fox + feyx * r;
    int64_t Y = foy + feyy * r;
    for (int32_t c = 0; c < destination.Width(); ++c, X += fexx, Y += fexy) {
      // Points left of or above the source, past its size, or without source data count as
      // outside.
      if (s == nullptr || X < 0 || Y < 0 || X >= sw * 65536 || Y >= sh * 65536) {
        if (clearOutside) out[c] = 0;
        continue;
      }
      const int64_t xi = X >> 16;
      const int64_t yi = Y >> 16;
      const uint8_t* p = s + sourceStride * yi + xi;
      // Bilinear needs the right and lower neighbours, so the last column and row fall back to the
      // pixel at the floor.
      if (X < (sw - 1) * 65536 && Y < (sh - 1) * 65536) {
        const uint32_t fx = static_cast<uint32_t>(X & 0xFFFF);
        const uint32_t fy = static_cast<uint32_t>(Y & 0xFFFF);
        // Weights sum to 65535, so with the +32768 rounding a flat region of value v reads back as
        // v; for example, v = 255 gives (255 · 65535 + 32768) >> 16 = 255.
        const uint32_t gx = 65535 - fx;
        const uint32_t gy = 65535 - fy;
        const uint32_t top = ((p[1] * fx + p[0] * gx + 32768) >> 16) & 0xFF;
        const uint32_t bottom = ((p[sourceStride + 1] * fx + p[sourceStride] * gx + 32768) >> 16) & 0xFF;
        out[c] = static_cast<uint8_t>((top * gy + bottom * fy + 32768) >> 16);
      } else {
        out[c] = *p;
      }
    }
  }
  return true;
}

template <typename T>
T& CCheckedList<T>::At(int32_t index) {
  // Out-of-range indices raise the library's array-index error instead of reading outside the
  // vector.
  if (index < 0 || index >= Size()) cvipl::ThrowError(cvipl::kErrArrayIndex);
  return m_items[static_cast<size_t>(index)];
}

template <typename T>
const T& CCheckedList<T>::At(int32_t index) const {
  if (index < 0 || index >= Size()) cvipl::ThrowError(cvipl::kErrArrayIndex);
  return m_items[static_cast<size_t>(index)];
}

// Explicit instantiations, because At is defined only in this file.
template class CCheckedList<CPoint2D>;
template class CCheckedList<CCurveKnot>;

void CBezierCurve::FitThroughPoints(const CPointList& points) {
  const int32_t n = points.Size();
  if (n == 0) return;
  constexpr double kThird = 0.3333333333333333;
  const CPoint2D& p0 = points.At(0);
  const CPoint2D& p1 = points.At(1);
  std::vector<CCurveKnot> knots(static_cast<size_t>(n));
  {
    // End handles lie along the chord to the neighbour, a third of its length, with the incoming
    // handle mirrored. Example: p0 (0, 0) and p1 (3, 0) give handles (-1, 0) and (1, 0).
    const double dx = (p1.x - p0.x) * kThird;
    const double dy = (p1.y - p0.y) * kThird;
    knots[0].knot = p0;
    knots[0].incoming = CPoint2D(p0.x - dx, p0.y - dy);
    knots[0].outgoing = CPoint2D(p0.x + dx, p0.y + dy);
  }
  for (int32_t i = 1; i + 1 < n; ++i) {
    const CPoint2D& before = points.At(i - 1);
    const CPoint2D& here = points.At(i);
    const CPoint2D& after = points.At(i + 1);
    // The inner tangent is the unit chord from the previous point to the next. Coincident
    // neighbours leave it zero, so both handles collapse onto the knot.
    double ux = after.x - before.x;
    double uy = after.y - before.y;
    const double length = std::sqrt(ux * ux + uy * uy);
    if (length != 0.0) {
      ux /= length;
      uy /= length;
    }
    // Each handle is a third of the distance to its own neighbour, so uneven spacing gives uneven
    // handles on one tangent line.
    const double a = std::hypot(here.x - before.x, here.y - before.y) * kThird;
    const double b = std::hypot(after.x - here.x, after.y - here.y) * kThird;
    knots[i].knot = here;
    knots[i].incoming = CPoint2D(here.x - a * ux, here.y - a * uy);
    knots[i].outgoing = CPoint2D(here.x + b * ux, here.y + b * uy);
  }
  if (n >= 2) {
    const CPoint2D& last = points.At(n - 1);
    const CPoint2D& before = points.At(n - 2);
    // The incoming handle points toward the previous point and the outgoing one mirrors it away.
    const double dx = (before.x - last.x) * kThird;
    const double dy = (before.y - last.y) * kThird;
    knots[n - 1].knot = last;
    knots[n - 1].incoming = CPoint2D(last.x + dx, last.y + dy);
    knots[n - 1].outgoing = CPoint2D(last.x - dx, last.y - dy);
  }
  // Knots are appended after any already stored; the list is not cleared first.
  for (const CCurveKnot& knot : knots) m_knots.Append(knot);
}

bool CBezierCurve::Evaluate(int32_t segment, double t, CPoint2D& out) const {
  if (segment < 0 || segment >= SegmentCount()) return false;
  const CCurveKnot& a = m_knots.At(segment);
  const CCurveKnot& b = m_knots.At(segment + 1);
  // t is not clamped, so values outside 0 to 1 extrapolate the cubic; t = 0 gives knot a and t = 1
  // gives knot b.
  const double s = 1.0 - t;
  const double w0 = s * s * s;
  const double w1 = 3.0 * s * s * t;
  const double w2 = 3.0 * s * t * t;
  const double w3 = t * t * t;
  out.x = w0 * a.knot.x + w1 * a.outgoing.x + w2 * b.incoming.x + w3 * b.knot.x;
  out.y = w0 * a.knot.y + w1 * a.outgoing.y + w2 * b.incoming.y + w3 * b.knot.y;
  return true;
}
