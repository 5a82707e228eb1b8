/*
 * Keeps one template per operation, and each float or double overload forwards to it. The
 * operations are: solving a transform from three or two point pairs, inverting, splitting a
 * transform into origin, scales, shear and angle and rebuilding it, mapping points, and bounding a
 * mapped pixel rectangle. Every singularity test compares a determinant with kEps, the header's
 * threshold cast to the working type.
 */
#include "imaging/affine_transform.h"

#include <algorithm>
#include <cmath>

namespace {

template <typename T>
constexpr T kEps = static_cast<T>(kAffineEpsilon);

// This is the determinant of the linear part only; the translation m2, m5 plays no part.
template <typename T>
T Det(const T m[6]) {
  return m[0] * m[4] - m[3] * m[1];
}

template <typename T>
int AffineFromPointsT(T m[6], T u1, T w1, T u2, T w2, T u3, T w3, T x1, T y1, T x2, T y2, T x3, T y3) {
  // Uses Cramer's rule. d23, d31 and d12 are cofactors of the source matrix with rows (x, y, 1),
  // and their sum d is twice the signed area of the source triangle.
  const T d23 = x2 * y3 - x3 * y2, d31 = x3 * y1 - x1 * y3, d12 = x1 * y2 - x2 * y1;
  const T d = d23 + d31 + d12;
  // Collinear source points give d near 0, and returning here leaves m as it was.
  if (std::fabs(d) < kEps<T>) return 0;
  // Each call solves one output row: m0..m2 from the u targets, then m3..m5 from the w targets.
  // For example, sources (0,0), (1,0), (0,1) give d = 1 and the row u2 - u1, u3 - u1, u1.
  auto row = [&](T a1, T a2, T a3, T* out) {
    out[0] = (a1 * (y2 - y3) + a2 * (y3 - y1) + a3 * (y1 - y2)) / d;
    out[1] = (a1 * (x3 - x2) + a2 * (x1 - x3) + a3 * (x2 - x1)) / d;
    out[2] = (a1 * d23 + a2 * d31 + a3 * d12) / d;
  };
  row(u1, u2, u3, m);
  row(w1, w2, w3, m + 3);
  // At this point m is already written; 0 here means the targets were collinear.
  return std::fabs(Det(m)) >= kEps<T> ? 1 : 0;
}

template <typename T>
int SimilarityFromPointsT(T m[6], T p1x, T p1y, T p2x, T p2y, T q1x, T q1y, T q2x, T q2y, T s) {
  // a and b make the linear part map Q1 - Q2 onto P1 - P2, and the translation then pins Q1 to P1.
  // For example, with s = 1, Q1 (1,0), Q2 (0,0), P1 (0,2), P2 (0,0) give a = 0, b = -2 and m = [0,
  // -2, 0; 2, 0, 0], a quarter turn with scale 2.
  const T qx = q1x - q2x, qy = q1y - q2y;
  const T n = qx * qx + qy * qy;
  // The second test also rejects s near 0, which would otherwise divide by s n below.
  if (std::fabs(n) < kEps<T> || std::fabs(s * n) < kEps<T>) return 0;
  const T dx = p1x - p2x, dy = p1y - p2y;
  const T a = (s * dx * qx + dy * qy) / (s * n);
  const T b = (s * dx * qy - dy * qx) / (s * n);
  m[0] = a;
  m[1] = b;
  m[3] = -s * b;
  m[4] = s * a;
  m[2] = p1x - (m[0] * q1x + m[1] * q1y);
  m[5] = p1y - (m[3] * q1x + m[4] * q1y);
  return std::fabs(Det(m)) >= kEps<T> ? 1 : 0;
}

template <typename T>
int InvertAffineT(T m[6]) {
  const T det = Det(m);
  if (std::fabs(det) < kEps<T>) return 0;
  const T k = T(1) / det;
  // The linear part is the adjugate over the determinant, and the new translation is minus that
  // inverse applied to the old one. All six values are computed before m is overwritten.
  const T r0 = m[4] * k, r1 = -m[1] * k, r3 = -m[3] * k, r4 = m[0] * k;
  const T r2 = -(r0 * m[2] + r1 * m[5]);
  const T r5 = -(r3 * m[2] + r4 * m[5]);
  m[0] = r0;
  m[1] = r1;
  m[2] = r2;
  m[3] = r3;
  m[4] = r4;
  m[5] = r5;
  return 1;
}

template <typename T>
int DecomposeAffineT(T* originX, T* originY, T* scaleX, T* scaleY, T* shear, T* angle, T* cosine, T* sine,
                     const T m[6]) {
  const T det = Det(m);
  if (std::fabs(det) < kEps<T>) return 0;
  // A non-zero determinant means the second row is non-zero, so r, and with it scaleY, is positive
  // and every division by r is defined.
  const T r = std::sqrt(m[3] * m[3] + m[4] * m[4]);
  *scaleY = r;
  *scaleX = det / r;
  *shear = (m[0] * m[3] + m[1] * m[4]) / r;
  // The second row is scaleY times (sin, cos) of the angle, so the angle, its cosine and its sine
  // come from m3 and m4 alone.
  if (angle != nullptr) *angle = std::atan2(m[3], m[4]);
  if (cosine != nullptr) *cosine = m[4] / r;
  if (sine != nullptr) *sine = m[3] / r;
  *originX = (m[1] * m[5] - m[4] * m[2]) / det;
  *originY = (m[3] * m[2] - m[0] * m[5]) / det;
  return 1;
}

template <typename T>
int ComposeAffineT(T m[6], T originX, T originY, T scaleX, T scaleY, T shear, T angle) {
  const T c = std::cos(angle), s = std::sin(angle);
  // This is [[scaleX, shear], [0, scaleY]] times the rotation [[cos, -sin], [sin, cos]], tested
  // before m is written.
  const T l[6] = {scaleX * c + shear * s, shear * c - scaleX * s, 0, scaleY * s, scaleY * c, 0};
  if (std::fabs(Det(l)) < kEps<T>) return 0;
  m[0] = l[0];
  m[1] = l[1];
  m[3] = l[3];
  m[4] = l[4];
  // The translation is minus the linear part applied to the origin, so the origin maps to (0, 0).
  m[2] = -(m[0] * originX + m[1] * originY);
  m[5] = -(m[3] * originX + m[4] * originY);
  return 1;
}

template <typename T>
void TransformPointT(T* x, T* y, const T m[6]) {
  const T px = *x, py = *y;
  *x = m[0] * px + m[1] * py + m[2];
  *y = m[3] * px + m[4] * py + m[5];
}

// Truncation toward zero into i32; NaN gives 0 and the ends saturate
// rather than being undefined.
template <typename T>
int32_t TruncateToInt(T v) {
  if (std::isnan(v)) return 0;
  // In float this literal rounds to 2^31, so in either precision the test catches every value too
  // large for int32_t.
  if (v >= T(2147483647.0)) return INT32_MAX;
  if (v <= T(-2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

template <typename T>
void TransformedRectBoundsT(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, int32_t x0, int32_t y0,
                            int32_t x1, int32_t y1, const T m[6]) {
  // These are the corners of the last column and row inside the exclusive ends; the 64-bit
  // subtraction keeps x1 - 1 from overflowing. For example, the identity on [0, 4) x [0, 3) gives
  // left 0, top 0, right 4, bottom 3.
  const T xs[4] = {T(x0), T(int64_t{x1} - 1), T(x0), T(int64_t{x1} - 1)};
  const T ys[4] = {T(y0), T(y0), T(int64_t{y1} - 1), T(int64_t{y1} - 1)};
  T minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int k = 0; k < 4; ++k) {
    T x = xs[k], y = ys[k];
    TransformPointT(&x, &y, m);
    // k == 0 seeds each extreme with the first mapped corner, so the zero starting values never
    // take part.
    minX = k == 0 ? x : std::min(minX, x);
    maxX = k == 0 ? x : std::max(maxX, x);
    minY = k == 0 ? y : std::min(minY, y);
    maxY = k == 0 ? y : std::max(maxY, y);
  }
  // The single-precision 0.999999 in both precisions.
  const T bias = static_cast<T>(0.9999989867210388);
  *left = TruncateToInt(minX + bias);
  *top = TruncateToInt(minY + bias);
  *right = static_cast<int32_t>(std::min<int64_t>(int64_t{TruncateToInt(maxX)} + 1, INT32_MAX));
  *bottom = static_cast<int32_t>(std::min<int64_t>(int64_t{TruncateToInt(maxY)} + 1, INT32_MAX));
}

}  // namespace

// The overloads only forward, so both precisions take identical steps.
int AffineFromPoints(float m[6], float u1, float w1, float u2, float w2, float u3, float w3, float x1, float y1,
                     float x2, float y2, float x3, float y3) {
  return AffineFromPointsT(m, u1, w1, u2, w2, u3, w3, x1, y1, x2, y2, x3, y3);
}
int AffineFromPoints(double m[6], double u1, double w1, double u2, double w2, double u3, double w3, double x1,
                     double y1, double x2, double y2, double x3, double y3) {
  return AffineFromPointsT(m, u1, w1, u2, w2, u3, w3, x1, y1, x2, y2, x3, y3);
}
int SimilarityFromPoints(float m[6], float p1x, float p1y, float p2x, float p2y, float q1x, float q1y, float q2x,
                         float q2y, float s) {
  return SimilarityFromPointsT(m, p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y, s);
}
int SimilarityFromPoints(double m[6], double p1x, double p1y, double p2x, double p2y, double q1x, double q1y,
                         double q2x, double q2y, double s) {
  return SimilarityFromPointsT(m, p1x, p1y, p2x, p2y, q1x, q1y, q2x, q2y, s);
}
int InvertAffine(float m[6]) { return InvertAffineT(m); }
int InvertAffine(double m[6]) { return InvertAffineT(m); }
int DecomposeAffine(float* originX, float* originY, float* scaleX, float* scaleY, float* shear, float* angle,
                    float* cosine, float* sine, const float m[6]) {
  return DecomposeAffineT(originX, originY, scaleX, scaleY, shear, angle, cosine, sine, m);
}
int DecomposeAffine(double* originX, double* originY, double* scaleX, double* scaleY, double* shear,
                    double* angle, double* cosine, double* sine, const double m[6]) {
  return DecomposeAffineT(originX, originY, scaleX, scaleY, shear, angle, cosine, sine, m);
}
int ComposeAffine(float m[6], float originX, float originY, float scaleX, float scaleY, float shear, float angle) {
  return ComposeAffineT(m, originX, originY, scaleX, scaleY, shear, angle);
}
int ComposeAffine(double m[6], double originX, double originY, double scaleX, double scaleY, double shear,
                  double angle) {
  return ComposeAffineT(m, originX, originY, scaleX, scaleY, shear, angle);
}
void TransformPoint(float* x, float* y, const float m[6]) { TransformPointT(x, y, m); }
void TransformPoint(double* x, double* y, const double m[6]) { TransformPointT(x, y, m); }
void TransformedRectBounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, int32_t x0, int32_t y0,
                           int32_t x1, int32_t y1, const float m[6]) {
  TransformedRectBoundsT(left, top, right, bottom, x0, y0, x1, y1, m);
}
void TransformedRectBounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, int32_t x0, int32_t y0,
                           int32_t x1, int32_t y1, const double m[6]) {
  TransformedRectBoundsT(left, top, right, bottom, x0, y0, x1, y1, m);
}
