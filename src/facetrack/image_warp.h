// Geometry helpers of feature location: the affine warp that resamples a
// picture into the eye-normalised working image, and a piecewise cubic
// Bezier curve through a few points, which places the brow nodes between
// given brow points.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/imaging.h"

// Replaces (x, y) by the solution (u, v) of m0 u + m1 v = x - w m2,
// m3 u + m4 v = y - w m5: with w = 1 the inverse image of a point, with
// w = 0 of a direction. false, (x, y) unchanged, for a singular matrix.
bool SolveAffinePoint(const double m[6], double* x, double* y, double w);

// Fills the destination from the source through the inverse of the 3 x 3
// matrix (which maps source to destination; its last row is not read),
// bilinear in 16.16 fixed point, nearest on the last row and column.
// Destination pixels that fall outside the source become 0 with clearOutside
// and keep their value otherwise. Always true.
bool WarpAffineBilinear(cvipl::CImage8& destination, const cvipl::CImage8& source, const double matrix[9],
                        bool clearOutside);

class CPoint2D {
public:
  CPoint2D() = default;
  CPoint2D(double px, double py) : x(px), y(py) {}
  CPoint2D(const CPoint2D&) = default;
  CPoint2D& operator=(const CPoint2D&) = default;
  virtual ~CPoint2D() = default;

  double x = 0.0;
  double y = 0.0;
};

class CCurveKnot {
public:
  CCurveKnot() = default;
  CCurveKnot(const CCurveKnot&) = default;
  CCurveKnot& operator=(const CCurveKnot&) = default;
  virtual ~CCurveKnot() = default;

  CPoint2D knot;
  CPoint2D incoming;
  CPoint2D outgoing;
};

// Growable array whose element access checks the index (cvipl::Error 4098).
template <typename T>
class CCheckedList {
public:
  CCheckedList() = default;
  virtual ~CCheckedList() = default;

  void Append(const T& value) { m_items.push_back(value); }
  T& At(int32_t index);
  const T& At(int32_t index) const;
  int32_t Size() const { return static_cast<int32_t>(m_items.size()); }
  void Clear() { m_items.clear(); }

private:
  std::vector<T> m_items;
};

class CPointList : public CCheckedList<CPoint2D> {};
class CCurveKnotList : public CCheckedList<CCurveKnot> {};

// Open curve: segment i runs from knot i to knot i + 1.
class CBezierCurve {
public:
  CBezierCurve() = default;
  virtual ~CBezierCurve() = default;

  // One knot per point with handles a third of the way to the neighbours,
  // inner handles along the line through both neighbours. A single point
  // raises cvipl::Error 4098; an empty list does nothing.
  void FitThroughPoints(const CPointList& points);
  int32_t SegmentCount() const { return m_knots.Size() - 1; }
  // false, out unchanged, for a segment outside the curve.
  bool Evaluate(int32_t segment, double t, CPoint2D& out) const;
  const CCurveKnotList& Knots() const { return m_knots; }

private:
  CCurveKnotList m_knots;
  bool m_closed = false;
};
