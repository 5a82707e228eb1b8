#include "imaging/draw/figures.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
// More turns than this between start and end angle is not an arc anyone
// draws; such angles are refused rather than walked.
constexpr int kMaxEndTurns = 1000;

void SetPoint(PathRecord& r, double x, double y) { r = PathRecord{x, y, 1, 0, 0}; }

struct ArcSteps {
  double a0, a1, step;
};

// Start and end in radians and the angle step; false for angles or radii
// that are not finite.
bool ArcStepsOf(double rx, double ry, double startDegrees, double endDegrees, ArcSteps* out) {
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(startDegrees) || !std::isfinite(endDegrees)) {
    return false;
  }
  // A negative radius mirrors the arc; its size sets the step.
  const double s = 8.0 / std::max(std::fabs(rx), std::fabs(ry));
  double step = kPi / 8;
  if (s < kPi / 8) {
    const double quarters = std::ceil((kPi / 2) / s);
    step = kPi / (4 * quarters);
  }
  int turns = 0;
  while (endDegrees < startDegrees) {
    if (++turns > kMaxEndTurns) return false;
    endDegrees += 360;
  }
  *out = ArcSteps{startDegrees * kPi / 180, endDegrees * kPi / 180, step};
  return true;
}

// The spread of the control points along either axis, at least n.
int64_t Spread(int32_t n, const PathRecord* p) {
  int64_t m = n;
  auto widen = [&m](double d) {
    // Anything beyond 200 n gives the largest step count; clamp before the
    // truncation so huge distances cannot overflow.
    if (d > static_cast<double>(m)) m = static_cast<int64_t>(std::min(d, 1e12));
  };
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      widen(std::fabs(p[j].x - p[i].x));
      widen(std::fabs(p[j].y - p[i].y));
    }
  return m;
}

int32_t StepsOf(int32_t n, const PathRecord* p) {
  return static_cast<int32_t>(std::min<int64_t>(Spread(n, p) / n, 200));
}

// Writes the four control points of the segment from node a to node b.
void PutSegment(PathRecord* r, const CBezierNode& a, const CBezierNode& b) {
  SetPoint(r[0], a.x, a.y);
  SetPoint(r[1], a.outX, a.outY);
  SetPoint(r[2], b.inX, b.inY);
  SetPoint(r[3], b.x, b.y);
}

// Calls visit(from, to) for each segment of the node list, in order.
template <class Visit>
void ForEachSegment(const CBezierPath& path, Visit visit) {
  const int32_t n = path.Count();
  for (int32_t i = 0; i + 1 < n; ++i) visit(path.Node(i), path.Node(i + 1));
  if (path.closed && n >= 1) visit(path.Node(n - 1), path.Node(0));
}

}  // namespace

void BuildPointPath(PathRecord* record, double x, double y) { SetPoint(*record, x, y); }

int32_t BuildLinePath(PathRecord* records, double x1, double y1, double x2, double y2) {
  SetPoint(records[0], x1, y1);
  if (std::fabs(x1 - x2) <= 1e-6 && std::fabs(y1 - y2) <= 1e-6) return 1;
  SetPoint(records[1], x2, y2);
  records[1].kind = records[0].kind;
  records[0].count = 2;
  return 2;
}

void BuildRectanglePath(PathRecord* records, double x0, double y0, double x1, double y1, double x2, double y2,
                        double x3, double y3) {
  SetPoint(records[0], x0, y0);
  SetPoint(records[1], x1, y1);
  SetPoint(records[2], x2, y2);
  SetPoint(records[3], x3, y3);
  SetPoint(records[4], x0, y0);
  for (int i = 1; i < 5; ++i) records[i].kind = records[0].kind;
  records[0].count = 5;
}

int32_t ArcPointCount(double rx, double ry, double startDegrees, double endDegrees) {
  ArcSteps arc;
  if (!ArcStepsOf(rx, ry, startDegrees, endDegrees, &arc)) return -1;
  if ((arc.a1 - arc.a0) / arc.step > kMaxFigureRecords) return -1;
  int32_t points = 1;  // the end point
  for (double t = arc.a0; t < arc.a1; t += arc.step) {
    if (++points > kMaxFigureRecords) return -1;
  }
  return points;
}

int32_t BuildArcPath(PathRecord* records, int32_t capacity, double cx, double cy, double rx, double ry,
                     double startDegrees, double endDegrees) {
  const int32_t points = ArcPointCount(rx, ry, startDegrees, endDegrees);
  if (records == nullptr || points < 0 || points >= capacity) return 0;
  ArcSteps arc;
  ArcStepsOf(rx, ry, startDegrees, endDegrees, &arc);
  int32_t k = 0;
  auto put = [&](double angle) {
    const double u = std::fmod(angle, 2 * kPi);
    SetPoint(records[k++], cx + rx * std::cos(u), cy + ry * std::sin(u));
  };
  for (double t = arc.a0; t < arc.a1; t += arc.step) put(t);
  put(arc.a1);
  records[0].count = k;
  return k;
}

int32_t BuildCirclePath(PathRecord* records, int32_t capacity, double cx, double cy, double px, double py) {
  const double r = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
  return BuildArcPath(records, capacity, cx, cy, r, r, 0, 360);
}

double Binomial(int32_t k, int32_t n) {
  if (k < 0 || n < 0 || k > n) return 0;
  double numerator = 1, denominator = 1;
  for (int32_t i = k + 1; i <= n; ++i) numerator *= i;
  for (int32_t i = 1; i <= n - k; ++i) denominator *= i;
  return numerator / denominator;
}

int32_t BezierSegmentPoints(int32_t n, const PathRecord* records) {
  if (n < 1 || n > kMaxBezierOrder || records == nullptr) return 0;
  return StepsOf(n, records) * n + 1;
}

int32_t FlattenBezier(int32_t n, PathRecord* records) {
  if (n < 1 || n > kMaxBezierOrder || records == nullptr) return 0;
  const int32_t steps = StepsOf(n, records);
  const int32_t total = steps * n;
  std::vector<PathRecord> control(records, records + n);
  std::vector<double> weights(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) weights[i] = Binomial(i, n - 1);
  const double increment = (1.0 / steps) / n;
  double t = 0;
  for (int32_t k = 0; k < total; ++k) {
    double x = 0, y = 0;
    for (int32_t i = 0; i < n; ++i) {
      double b = weights[i];
      for (int32_t e = 0; e < i; ++e) b *= t;
      for (int32_t e = 0; e < n - 1 - i; ++e) b *= 1 - t;
      x += b * control[i].x;
      y += b * control[i].y;
    }
    SetPoint(records[k], x, y);
    t += increment;
  }
  SetPoint(records[total], control[n - 1].x, control[n - 1].y);
  records[0].count = total + 1;
  return total + 1;
}

int32_t BezierPathPointCount(const CBezierPath& path) {
  int64_t total = 0;
  ForEachSegment(path, [&total](const CBezierNode& a, const CBezierNode& b) {
    PathRecord control[4];
    PutSegment(control, a, b);
    total += BezierSegmentPoints(4, control);
  });
  return total > kMaxFigureRecords ? -1 : static_cast<int32_t>(total);
}

int32_t BuildBezierPath(const CBezierPath& path, PathRecord* records, int32_t capacity) {
  const int32_t needed = BezierPathPointCount(path);
  // Each segment's control points lie within its own flattened points (at
  // least 5), so the points and the end record are all the room needed.
  if (records == nullptr || needed < 0 || needed >= capacity) return 0;
  int32_t position = 0;
  ForEachSegment(path, [&](const CBezierNode& a, const CBezierNode& b) {
    PutSegment(records + position, a, b);
    position += FlattenBezier(4, records + position);
  });
  records[0].count = position;
  return position;
}

void FinishFigurePath(PathRecord* records, int32_t count, int32_t kind, int32_t mode) {
  if (records == nullptr || count < 0) return;
  records[count].kind = 0;
  for (int32_t i = 1; i < count; ++i) records[i].kind = 1;
  records[0].kind = kind;
  records[0].mode = mode;
}
