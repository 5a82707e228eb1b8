/*
 * Builds the built-in head model from fixed data: a depth surface (a midline profile swept into an
 * elliptical shell with Gaussian bumps, then corrected by radial-basis interpolation to pass
 * through the 21 landmarks), a superellipse region of grid cells sized so that the triangulated
 * grid plus the inserted landmarks gives exactly 2688 vertices and 5130 triangles, expression
 * modes interpolated from the landmarks' displacements, texture coordinates and a visibility mask.
 * GenerateHead tries grid widths, squarest cells first, and keeps the first whose region is simple
 * and whose mesh passes MeshFromRegion. CheckHead checks a model against the same targets and
 * landmarks, its rim topology, the mask's encode/decode round trip and how many pixels the face
 * model stamps at small face sizes.
 */
#include "head_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "facetrack/face_model.h"
#include "facetrack/visibility_mask.h"
#include "dense_solve.h"

namespace {

// MeshFromRegion rejects any mesh that misses either of these counts exactly.
constexpr uint32_t kVertexTarget = 2688;
constexpr uint32_t kTriangleTarget = 5130;
// A disk of V vertices and T triangles has 2V - T - 2 boundary vertices;
// the grid's cells are 2 triangles each, every inserted feature adds 2.
constexpr uint32_t kCellTarget = (kTriangleTarget - 2 * kFeaturePointCount) / 2;
// 2 x 2688 - 5130 - 2 = 244 rim vertices, so a simple region needs columns + rows = 122;
// kCellTarget is (5130 - 42) / 2 = 2544 cells, whose 5088 triangles sit on (244 + 5088 + 2) / 2 =
// 2667 grid vertices, and the 21 inserted features make 2688.
constexpr uint32_t kBoundaryTarget = 2 * kVertexTarget - kTriangleTarget - 2;
// The model frame; kYCentre = 16 and kHalfHeight = 117 are the middle and half span of -101..133,
// and CheckHead fails any vertex outside these x and y limits.
constexpr double kXMin = -78.0, kXMax = 78.0, kYMin = -101.0, kYMax = 133.0;
constexpr double kYCentre = 16.0, kHalfWidth = 78.0, kHalfHeight = 117.0;
// The shell's back edge: the midline profile starts and ends here, and CSurface::Depth never
// returns more.
constexpr double kRimDepth = 23.0;
// Texture map: frontal, the same scale on both axes, 20..505.6 px along y.
constexpr double kTexelsPerUnit = (505.6 - 20.0) / (kYMax - kYMin);
// u = 256 px is x = 0, which puts the face's midline on the middle column of the 512 grid.
constexpr double kTextureU0 = 256.0;
constexpr double kTextureV0 = 20.0;

// Modes left out are all zero; an initialiser with one vertex in braces sets mode 0 only.
HeadFeature Feature(float x, float y, float z, std::array<HeadVertex, 4> modes = {}) {
  HeadFeature f;
  f.base = {x, y, z};
  f.mode = modes;
  return f;
}

// The 21 landmarks and their displacements in the four modes.
const std::array<HeadFeature, kFeaturePointCount> kFeatures = {
    Feature(-49.28f, 22.08f, -45.73f, {{{-0.00f, 0.30f, -0.01f}}}),
    Feature(-19.44f, 21.85f, -52.11f, {{{0.00f, 0.01f, -0.00f}, {}, {-0.34f, -0.40f, 0.03f}, {}}}),
    Feature(-21.13f, -13.68f, -67.13f, {{{-1.26f, 0.79f, -0.22f}}}),
    Feature(20.64f, -13.68f, -67.13f, {{{1.28f, 0.82f, -0.21f}}}),
    Feature(47.54f, 22.08f, -45.73f, {{{-0.02f, 0.02f, -0.02f}, {}, {}, {-0.01f, -0.06f, -0.14f}}}),
    Feature(19.54f, 21.85f, -52.11f, {{{0.00f, 0.00f, -0.00f}, {}, {}, {-0.15f, -1.64f, 0.39f}}}),
    Feature(0.00f, -25.07f, -77.12f, {{{-0.01f, 1.34f, -0.40f}}}),
    Feature(-26.08f, -50.18f, -59.77f, {{{-2.61f, 6.95f, 4.61f}, {6.42f, -8.72f, 1.04f}}}),
    Feature(26.48f, -50.18f, -59.77f, {{{2.50f, 6.95f, 4.18f}, {-7.53f, -9.44f, 1.39f}}}),
    Feature(-22.31f, 44.72f, -62.69f),
    Feature(23.12f, 44.72f, -62.69f),
    Feature(-35.09f, 30.18f, -53.83f, {{{0.01f, -0.01f, 0.00f}, {}, {0.90f, -10.58f, -0.49f}, {}}}),
    Feature(-35.09f, 16.45f, -53.44f),
    Feature(35.01f, 30.18f, -53.83f, {{{-0.01f, -0.01f, 0.00f}, {}, {}, {-1.19f, -10.48f, -0.64f}}}),
    Feature(35.01f, 16.45f, -53.44f),
    Feature(0.00f, -41.79f, -77.73f, {{{-0.02f, 5.37f, 1.67f}, {0.04f, -0.43f, -1.10f}}}),
    Feature(0.00f, -60.23f, -75.69f, {{{0.02f, -1.74f, 2.73f}, {-0.09f, -24.58f, 5.28f}}}),
    Feature(-35.09f, 22.97f, -54.35f),
    Feature(35.01f, 22.97f, -54.35f),
    Feature(0.00f, -11.88f, -91.96f, {{{0.00f, 0.01f, -0.00f}}}),
    Feature(0.00f, -91.94f, -69.04f, {{{-0.02f, 0.01f, 0.01f}, {-0.16f, -19.23f, 20.20f}}}),
};

// ---- Surface ---------------------------------------------------------------

// Depth of the face's midline (without the nose, lips and brows), chin to
// crown; the shell meets the rim plane z = 23 at both ends.
double MidlineDepth(double y) {
  // Knots of the chin-to-crown profile; both ends sit at the rim depth 23, the rest in front of
  // it.
  static const double ys[] = {-101, -99, -96, -92, -85, -75, -60, -40, -20, 0, 20, 30, 45, 60, 75, 90, 105, 120, 133};
  static const double zs[] = {23, -20, -55, -69, -67.5, -65, -66, -65, -64, -63, -62, -62, -62.5, -60, -54, -45,
                              -30, -8, 23};
  constexpr int n = static_cast<int>(std::size(ys));
  // Outside the knots the profile is held at the end values.
  if (y <= ys[0]) return zs[0];
  if (y >= ys[n - 1]) return zs[n - 1];
  // Finds the segment ys[i]..ys[i + 1] holding y; for y = 0 the search stops at i = 8, t = 1 and
  // the result is zs[9] = -63.
  int i = 0;
  while (y > ys[i + 1]) ++i;
  // Monotone cubic (Fritsch-Carlson) so the profile never overshoots.
  auto slope = [&](int k) {
    // The end knots get zero slope, so the profile meets the rim flat.
    if (k <= 0 || k >= n - 1) return 0.0;
    double d0 = (zs[k] - zs[k - 1]) / (ys[k] - ys[k - 1]);
    double d1 = (zs[k + 1] - zs[k]) / (ys[k + 1] - ys[k]);
    // A knot where the profile turns (neighbouring slopes of opposite sign or zero) gets slope 0,
    // which keeps each segment monotone.
    if (d0 * d1 <= 0) return 0.0;
    // Harmonic mean of the two neighbouring slopes, never larger than twice the smaller one.
    return 2.0 / (1.0 / d0 + 1.0 / d1);
  };
  double h = ys[i + 1] - ys[i];
  double t = (y - ys[i]) / h;
  // Cubic Hermite basis: h00 and h01 weight the end depths, h10 and h11 the end slopes scaled by
  // the segment length h.
  double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
  double h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
  return h00 * zs[i] + h10 * h * slope(i) + h01 * zs[i + 1] + h11 * h * slope(i + 1);
}

// Half width of a superellipse of exponent 2.4 around y = 16: 78 at y = 16, falling to 0 at y =
// -101 and y = 133.
double DomainHalfWidth(double y) {
  double v = std::fabs(y - kYCentre) / kHalfHeight;
  if (v >= 1.0) return 0.0;
  return kHalfWidth * std::pow(1.0 - std::pow(v, 2.4), 1.0 / 2.4);
}

double Gauss(double d, double sigma) { return std::exp(-d * d / (2.0 * sigma * sigma)); }

// Nose profile in three pieces that meet: 0 at y = 30, rising to 29 at y = -12 (the tip), 13 at y
// = -28, then straight down to 0 at y = -31; negative z is towards the viewer.
double NoseHeight(double y) {
  if (y >= 30.0 || y <= -31.0) return 0.0;
  if (y >= -12.0) return 29.0 * std::pow((30.0 - y) / 42.0, 1.5);
  if (y >= -28.0) return 29.0 - 16.0 * std::pow((-12.0 - y) / 16.0, 1.2);
  return 13.0 * (1.0 - (-28.0 - y) / 3.0);
}

// Gaussian width of the nose across x: 7 at y = 20 and above, growing 0.1 per unit downwards up to
// 10.5 from y = -15.
double NoseWidth(double y) { return std::clamp(7.0 + (20.0 - y) * 0.1, 7.0, 10.5); }

// Shell plus nose, alar wings, lips, brow ridges and eye sockets.
double ShapeDepth(double x, double y) {
  double hw = DomainHalfWidth(y);
  // t is the fraction of the way from the midline to the edge; with no width (top or bottom) the
  // point counts as on the edge.
  double t = hw > 1e-9 ? std::min(std::fabs(x) / hw, 1.0) : 1.0;
  // An elliptical cross-section: t = 0 gives the midline depth, t = 1 the rim depth 23.
  double z = kRimDepth - (kRimDepth - MidlineDepth(y)) * std::sqrt(1.0 - t * t);
  double ax = std::fabs(x);
  z -= NoseHeight(y) * Gauss(x, NoseWidth(y));
  // Alar wings beside the nose at x = +-18, y = -14.
  z -= 4.0 * Gauss(ax - 18.0, 5.0) * Gauss(y + 14.0, 5.0);
  // Lips around y = -51, spread 15 units either side of the midline.
  z -= 10.5 * Gauss(x, 15.0) * Gauss(y + 51.0, 13.0);
  // Brow ridges at x = +-24, y = 43.
  z -= 4.5 * Gauss(ax - 24.0, 13.0) * Gauss(y - 43.0, 6.0);
  // Eye sockets at x = +-28, y = 22 are pushed back (positive z) rather than forward.
  z += 6.5 * Gauss(ax - 28.0, 8.0) * Gauss(y - 22.0, 7.0);
  return z;
}

// Wendland's compactly supported function, positive definite in 2D and 3D.
double Wendland(double r) { return r >= 1.0 ? 0.0 : std::pow(1.0 - r, 4) * (4.0 * r + 1.0); }

// Interpolates values given at the feature points (x-y distance, support
// radius) so that the field equals them exactly there.
class CFeatureField {
public:
  // Sets up the 21 x 21 matrix of Wendland weights between feature points (symmetric, by x-y
  // distance only) and the three channels' values as right-hand sides; At then uses coefficients
  // as weights, so the field equals the values at each feature point only when SolveDense
  // succeeds, which Ok reports.
  CFeatureField(const std::vector<std::array<double, 3>>& values, double radius) : fRadius(radius) {
    const int n = kFeaturePointCount;
    std::vector<double> a(n * n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) a[i * n + j] = Wendland(Distance(i, kFeatures[j].base.x, kFeatures[j].base.y) / radius);
    }
    coefficients.assign(3, std::vector<double>(n));
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) coefficients[c][i] = values[i][c];
    }
    bOk = SolveDense(a, coefficients, n);
  }
  bool Ok() const { return bOk; }
  // Sums the weighted Wendland bumps of the features within the support radius; farther than the
  // radius from every feature the field is exactly zero.
  std::array<double, 3> At(double x, double y) const {
    std::array<double, 3> out{};
    for (uint32_t j = 0; j < kFeaturePointCount; ++j) {
      double w = Wendland(Distance(j, x, y) / fRadius);
      if (w == 0.0) continue;
      for (int c = 0; c < 3; ++c) out[c] += coefficients[c][j] * w;
    }
    return out;
  }

private:
  // Planar distance: z plays no part, so the field is a function of x and y alone.
  static double Distance(int j, double x, double y) {
    return std::hypot(x - kFeatures[j].base.x, y - kFeatures[j].base.y);
  }
  double fRadius;
  std::vector<std::vector<double>> coefficients;
  bool bOk = false;
};

// The final surface: the shape corrected to pass through every feature point.
class CSurface {
public:
  // The residual is the gap between each feature's given depth and the uncorrected shape there;
  // only channel 0 carries it.
  CSurface() {
    std::vector<std::array<double, 3>> residual(kFeaturePointCount);
    for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
      const HeadVertex& p = kFeatures[k].base;
      residual[k] = {p.z - ShapeDepth(p.x, p.y), 0.0, 0.0};
    }
    // A 25-unit support keeps each correction local to its feature.
    correction = std::make_unique<CFeatureField>(residual, 25.0);
  }
  // False when the interpolation matrix could not be solved; GenerateHead stops then.
  bool Ok() const { return correction->Ok(); }
  // The rim plane bounds the shell from behind.
  double Depth(double x, double y) const { return std::min(ShapeDepth(x, y) + correction->At(x, y)[0], kRimDepth); }

private:
  std::unique_ptr<CFeatureField> correction;
};

// ---- Grid region -----------------------------------------------------------

struct Region {
  // exponent is the superellipse exponent the cells were filled with; TrimRegion ranks cells by
  // it.
  int columns = 0, rows = 0;
  double exponent = 0.0;
  std::vector<uint8_t> in;  // rows x columns, row 0 at y = kYMin
  // Cells outside the grid count as empty, so neighbour tests at the grid's edge need no bounds
  // checks.
  bool At(int i, int j) const { return i >= 0 && j >= 0 && i < columns && j < rows && in[j * columns + i] != 0; }
};

// Superellipse value at the centre of cell (i, j): 1 or less means inside; larger p makes the
// shape squarer.
double RegionMetric(const Region& r, int i, int j, double p) {
  double hx = (kXMax - kXMin) / r.columns, hy = (kYMax - kYMin) / r.rows;
  double xc = kXMin + (i + 0.5) * hx, yc = kYMin + (j + 0.5) * hy;
  return std::pow(std::fabs(xc) / kHalfWidth, p) + std::pow(std::fabs(yc - kYCentre) / kHalfHeight, p);
}

// Counts cells that are in (stored as 1).
uint32_t CellCount(const Region& r) { return static_cast<uint32_t>(std::count(r.in.begin(), r.in.end(), 1)); }

// Marks every cell whose centre lies within the superellipse of exponent p; a larger p takes in
// more corner cells.
void FillRegion(Region& r, double p) {
  r.exponent = p;
  r.in.assign(static_cast<size_t>(r.columns) * r.rows, 0);
  for (int j = 0; j < r.rows; ++j) {
    for (int i = 0; i < r.columns; ++i) r.in[j * r.columns + i] = RegionMetric(r, i, j, p) <= 1.0 ? 1 : 0;
  }
}

// Rows and columns contiguous, neighbouring rows sharing a cell edge, and
// every row and column used: then the boundary is one simple loop whose
// length is 2 (columns + rows).
bool RegionIsSimple(const Region& r) {
  int prevLo = -1, prevHi = -1;
  for (int j = 0; j < r.rows; ++j) {
    int lo = -1, hi = -1, runs = 0;
    for (int i = 0; i < r.columns; ++i) {
      // Counts the starts of runs in the row; an empty row has none and fails like a broken one.
      if (r.At(i, j) && !r.At(i - 1, j)) ++runs;
      if (r.At(i, j)) {
        if (lo < 0) lo = i;
        hi = i;
      }
    }
    if (runs != 1) return false;
    // Each row's run must overlap the previous row's run, so neighbouring rows share at least one
    // cell edge.
    if (j > 0 && (lo > prevHi || hi < prevLo)) return false;
    prevLo = lo;
    prevHi = hi;
  }
  for (int i = 0; i < r.columns; ++i) {
    int runs = 0;
    for (int j = 0; j < r.rows; ++j) {
      if (r.At(i, j) && !r.At(i, j - 1)) ++runs;
    }
    if (runs != 1) return false;
  }
  return true;
}

// Removes convex corner cells (ends of their row and of their column), the
// farthest from the centre first, until the cell count is reached; a corner
// cell's removal keeps the boundary length.
bool TrimRegion(Region& r, uint32_t target) {
  // Removes one cell per round until exactly target cells remain.
  while (CellCount(r) > target) {
    int bestI = -1, bestJ = -1;
    double bestMetric = -1.0;
    for (int j = 0; j < r.rows; ++j) {
      for (int i = 0; i < r.columns; ++i) {
        if (!r.At(i, j)) continue;
        // A candidate is an end of its row and of its column yet keeps one neighbour in each, so
        // it is a corner: its two open sides become two inner sides opened, and the boundary
        // length stays the same.
        bool rowEnd = !r.At(i - 1, j) || !r.At(i + 1, j);
        bool columnEnd = !r.At(i, j - 1) || !r.At(i, j + 1);
        bool rowKeeps = r.At(i - 1, j) || r.At(i + 1, j);
        bool columnKeeps = r.At(i, j - 1) || r.At(i, j + 1);
        if (!rowEnd || !columnEnd || !rowKeeps || !columnKeeps) continue;
        Region trial = r;
        trial.in[j * r.columns + i] = 0;
        // The removal must also leave every row and column a single overlapping run.
        if (!RegionIsSimple(trial)) continue;
        // Farthest by the superellipse metric, so the region stays as close as it can to the
        // superellipse shape.
        double m = RegionMetric(r, i, j, r.exponent);
        if (m > bestMetric) {
          bestMetric = m;
          bestI = i;
          bestJ = j;
        }
      }
    }
    // No removable corner left while still above the target: this grid cannot be trimmed to the
    // count.
    if (bestI < 0) return false;
    r.in[bestJ * r.columns + bestI] = 0;
  }
  return true;
}

// ---- Mesh ------------------------------------------------------------------

struct Point2 {
  double x, y;
};

// Positive when c lies to the left of a -> b, that is, a, b, c counterclockwise with y up.
double Cross(const Point2& a, const Point2& b, const Point2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

struct Mesh {
  std::vector<Point2> points;
  std::vector<std::array<uint32_t, 3>> triangles;  // clockwise in x-y (outward, facing -z)
};

// Swaps two corners of a counterclockwise triangle so every triangle ends up clockwise.
void Orient(const Mesh& mesh, std::array<uint32_t, 3>& t) {
  if (Cross(mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]]) > 0) std::swap(t[1], t[2]);
}

bool BuildGrid(const Region& r, Mesh& mesh) {
  double hx = (kXMax - kXMin) / r.columns, hy = (kYMax - kYMin) / r.rows;
  // Grid corner slots: -1 until a vertex is made for that corner.
  std::vector<int64_t> index(static_cast<size_t>(r.columns + 1) * (r.rows + 1), -1);
  auto vertex = [&](int i, int j) {
    int64_t& slot = index[static_cast<size_t>(j) * (r.columns + 1) + i];
    if (slot < 0) {
      slot = static_cast<int64_t>(mesh.points.size());
      mesh.points.push_back({kXMin + i * hx, kYMin + j * hy});
    }
    return static_cast<uint32_t>(slot);
  };
  // Vertices row by row so that indices follow the picture rows.
  for (int j = 0; j <= r.rows; ++j) {
    for (int i = 0; i <= r.columns; ++i) {
      // Only corners that touch at least one in-cell become vertices.
      if (r.At(i, j) || r.At(i - 1, j) || r.At(i, j - 1) || r.At(i - 1, j - 1)) vertex(i, j);
    }
  }
  for (int j = 0; j < r.rows; ++j) {
    for (int i = 0; i < r.columns; ++i) {
      if (!r.At(i, j)) continue;
      // These corners were all made in the loop above, so vertex() only looks them up here.
      uint32_t v00 = vertex(i, j), v10 = vertex(i + 1, j), v01 = vertex(i, j + 1), v11 = vertex(i + 1, j + 1);
      // Diagonals mirror about x = 0, so the mesh is symmetric.
      bool left = kXMin + (i + 0.5) * hx < 0.0;
      // Left cells are cut along v00-v11 and right cells along v01-v10, mirror images of each
      // other about x = 0.
      std::array<std::array<uint32_t, 3>, 2> pair =
          left ? std::array<std::array<uint32_t, 3>, 2>{{{v00, v01, v11}, {v00, v11, v10}}}
               : std::array<std::array<uint32_t, 3>, 2>{{{v00, v01, v10}, {v10, v01, v11}}};
      for (auto t : pair) {
        Orient(mesh, t);
        mesh.triangles.push_back(t);
      }
    }
  }
  return true;
}

// Inserts a point: into the triangle that holds it, or onto the edge it lies on.
bool InsertPoint(Mesh& mesh, Point2 p) {
  // Tolerance for on-edge and inside tests on the cross products.
  const double eps = 1e-9;
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    auto tri = mesh.triangles[t];
    const Point2 &a = mesh.points[tri[0]], &b = mesh.points[tri[1]], &c = mesh.points[tri[2]];
    // Clockwise triangles: a point inside has every edge cross <= 0.
    double w[3] = {Cross(a, b, p), Cross(b, c, p), Cross(c, a, p)};
    // Some edge has p strictly on its left, so p is outside this triangle.
    if (w[0] > eps || w[1] > eps || w[2] > eps) continue;
    auto v = static_cast<uint32_t>(mesh.points.size());
    mesh.points.push_back(p);
    int onEdge = -1;
    for (int e = 0; e < 3; ++e) {
      // The last edge with a near-zero cross wins; p lies on that edge.
      if (std::fabs(w[e]) <= eps) onEdge = e;
    }
    // Strictly inside: the triangle becomes three around p, each keeping the clockwise order.
    if (onEdge < 0) {
      mesh.triangles[t] = {tri[0], tri[1], v};
      mesh.triangles.push_back({tri[1], tri[2], v});
      mesh.triangles.push_back({tri[2], tri[0], v});
      return true;
    }
    // On edge e0 -> e1: this triangle splits into two sharing the new vertex and the opposite
    // corner.
    uint32_t e0 = tri[onEdge], e1 = tri[(onEdge + 1) % 3], opposite = tri[(onEdge + 2) % 3];
    mesh.triangles[t] = {e0, v, opposite};
    mesh.triangles.push_back({v, e1, opposite});
    for (size_t u = 0; u < mesh.triangles.size(); ++u) {
      auto& other = mesh.triangles[u];
      for (int k = 0; k < 3; ++k) {
        // The neighbour holds the same edge in the opposite direction, e1 -> e0; it splits the
        // same way around its far corner.
        if (other[k] == e1 && other[(k + 1) % 3] == e0) {
          uint32_t far = other[(k + 2) % 3];
          other = {e1, v, far};
          mesh.triangles.push_back({v, e0, far});
          return true;
        }
      }
    }
    return false;  // a point on the rim would change the boundary
  }
  // No triangle holds the point: it lies outside the mesh.
  return false;
}

// Standard in-circle determinant: positive when d lies inside the circle through a
// counterclockwise a, b, c.
double InCircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
  return (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
         (cx * cx + cy * cy) * (ax * by - bx * ay);
}

// Lawson flips towards the Delaunay triangulation around the inserted
// points; the grid's own cells are co-circular and stay as they are.
void FlipEdges(Mesh& mesh) {
  // Each pass rebuilds the edge map and flips at most one edge, then starts again, so at most 100
  // flips are made in all.
  for (int pass = 0; pass < 100; ++pass) {
    // Maps each directed edge to its triangle and the edge's position there.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<size_t, int>> directed;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
      for (int k = 0; k < 3; ++k) directed[{mesh.triangles[t][k], mesh.triangles[t][(k + 1) % 3]}] = {t, k};
    }
    bool flipped = false;
    for (size_t t = 0; t < mesh.triangles.size() && !flipped; ++t) {
      for (int k = 0; k < 3 && !flipped; ++k) {
        uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3], c = mesh.triangles[t][(k + 2) % 3];
        // The neighbour across edge a -> b holds b -> a; a rim edge has none.
        auto it = directed.find({b, a});
        if (it == directed.end()) continue;
        auto [u, m] = it->second;
        uint32_t d = mesh.triangles[u][(m + 2) % 3];
        const Point2 &pa = mesh.points[a], &pb = mesh.points[b], &pc = mesh.points[c], &pd = mesh.points[d];
        // Clockwise triangle (a, b, c): d lies inside its circle when the
        // determinant is negative.
        double scale = std::pow(std::hypot(pa.x - pb.x, pa.y - pb.y), 4);
        // The determinant scales with length to the fourth power, so the tolerance does too;
        // co-circular grid cells give about zero and are left alone.
        if (InCircle(pa, pb, pc, pd) >= -1e-6 * scale) continue;
        // The flip swaps the shared edge a-b for c-d.
        std::array<uint32_t, 3> t1 = {c, a, d}, t2 = {c, d, b};
        // Both new triangles must come out clockwise; otherwise the quadrilateral is not convex
        // and the flip would fold the mesh.
        if (Cross(mesh.points[t1[0]], mesh.points[t1[1]], mesh.points[t1[2]]) >= 0 ||
            Cross(mesh.points[t2[0]], mesh.points[t2[1]], mesh.points[t2[2]]) >= 0) {
          continue;
        }
        mesh.triangles[t] = t1;
        mesh.triangles[u] = t2;
        flipped = true;
      }
    }
    if (!flipped) return;
  }
}

// Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int32_t Round(double v) { return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// Orientation of the rounded corners, as the visibility reduction sees it.
int64_t RoundedCross(const HeadVertex& a, const HeadVertex& b, const HeadVertex& c) {
  int64_t ax = Round(a.x), ay = Round(a.y), bx = Round(b.x), by = Round(b.y), cx = Round(c.x), cy = Round(c.y);
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Builds the mesh over the region and turns it into model data, failing on a feature that cannot
// be inserted, on wrong counts or on a triangle that is not clockwise once rounded.
bool MeshFromRegion(const Region& region, const CSurface& surface, HeadModelData& model) {
  Mesh mesh;
  BuildGrid(region, mesh);
  for (const auto& f : kFeatures) {
    // A feature on the rim, or outside the region, fails this region.
    if (!InsertPoint(mesh, {f.base.x, f.base.y})) return false;
  }
  FlipEdges(mesh);
  // Checks that insertion and flipping left exactly the target counts.
  if (mesh.points.size() != kVertexTarget || mesh.triangles.size() != kTriangleTarget) return false;
  model = HeadModelData{};
  model.vertices.resize(mesh.points.size());
  // Features were inserted after all grid vertices, in order, so the last 21 vertices are feature
  // points 0..20.
  const size_t firstFeature = mesh.points.size() - kFeaturePointCount;
  for (size_t i = 0; i < mesh.points.size(); ++i) {
    const Point2& p = mesh.points[i];
    // Feature vertices sit exactly on their points.
    if (i >= firstFeature) {
      model.vertices[i] = kFeatures[i - firstFeature].base;
    } else {
      model.vertices[i] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(surface.Depth(p.x, p.y))};
    }
  }
  for (const auto& t : mesh.triangles) {
    HeadTriangle tri;
    // Vertex and texture-coordinate indices are the same, one texture coordinate per vertex.
    for (int k = 0; k < 3; ++k) tri.vertex[k] = tri.texcoord[k] = t[k];
    if (RoundedCross(model.vertices[t[0]], model.vertices[t[1]], model.vertices[t[2]]) >= 0) return false;
    model.triangles.push_back(tri);
  }
  return true;
}

// Gathers every feature's displacement in one mode, zeros included, as the values a field must
// take.
std::vector<std::array<double, 3>> ModeValues(uint32_t mode) {
  std::vector<std::array<double, 3>> values(kFeaturePointCount);
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    const HeadVertex& m = kFeatures[k].mode[mode];
    values[k] = {m.x, m.y, m.z};
  }
  return values;
}

void BuildModes(HeadModelData& model) {
  // Support radii: the smile mode spreads over the face, the jaw over the
  // lower face, the lids only around each eye.
  static const double kRadii[kModeCount] = {30.0, 38.0, 10.0, 10.0};
  // All four modes start at zero for every vertex.
  model.vertexModes.assign(model.vertices.size(), {});
  for (uint32_t m = 0; m < kModeCount; ++m) {
    // Each mode gets its own interpolating field, evaluated at each vertex's rest x and y.
    CFeatureField field(ModeValues(m), kRadii[m]);
    for (size_t i = 0; i < model.vertices.size(); ++i) {
      auto d = field.At(model.vertices[i].x, model.vertices[i].y);
      // Exact zeros away from the moving points.
      if (std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) < 1e-5) d = {0, 0, 0};
      model.vertexModes[i][m] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
    }
  }
}

// Rounds each vertex's texture position in 1/64 pixel; over the frame u runs from about 6022 to
// 26743 and v from 1280 to 32358, within uint16_t.
void BuildTexcoords(HeadModelData& model) {
  model.texcoords.resize(model.vertices.size());
  for (size_t i = 0; i < model.vertices.size(); ++i) {
    double u = 0, v = 0;
    ModelToTexture(model.vertices[i].x, model.vertices[i].y, u, v);
    model.texcoords[i] = {static_cast<uint16_t>(Round(u)), static_cast<uint16_t>(Round(v))};
  }
}

// 255 over the face oval, falling to 0 over about 10 units.
std::vector<uint8_t> BuildMask() {
  // One value per mask texel, stored row by row.
  std::vector<uint8_t> mask(kVisibilityMaskPixels);
  for (int row = 0; row < kVisibilityMaskSide; ++row) {
    for (int column = 0; column < kVisibilityMaskSide; ++column) {
      double x = 0, y = 0;
      // Texel centre in 1/64 pixel of the 512 grid.
      TextureToModel((2.0 * column + 1.0) * 64.0, (2.0 * row + 1.0) * 64.0, x, y);
      // Oval centred at y = -5: x within 62 (the temples), y from -90
      // (the chin) to 80 (mid-forehead). Among the sizes the rigid tracking
      // evaluation tried, larger ovals followed turns better; this one
      // stays on the face of a real head.
      const double cy = -5.0, ax = 62.0, ay = 85.0;
      // rho is 1 on the oval's edge, below inside it, above outside.
      double rho = std::sqrt((x / ax) * (x / ax) + ((y - cy) / ay) * ((y - cy) / ay));
      double outside = (rho - 1.0) * 60.0;
      // Inside the oval the value exceeds 255 and is clamped; at rho = 1.1 it is 255 x (1 - 6 /
      // 10) = 102, and it reaches 0 at rho = 1 + 1/6, about 10 units beyond the oval's side at x =
      // 62.
      double value = 255.0 * (1.0 - outside / 10.0);
      mask[row * kVisibilityMaskSide + column] = static_cast<uint8_t>(std::clamp(Round(value), 0, 255));
    }
  }
  return mask;
}

}  // namespace

// The built-in feature points, the same table the generator and CheckHead use.
const std::array<HeadFeature, kFeaturePointCount>& HeadFeaturePoints() { return kFeatures; }

// Model x-y to texture coordinates in 1/64 pixel of the 512 grid; x = 0, y = -101 gives u = 16384,
// v = 1280.
void ModelToTexture(double x, double y, double& u, double& v) {
  u = (kTextureU0 + x * kTexelsPerUnit) * 64.0;
  v = (kTextureV0 + (y - kYMin) * kTexelsPerUnit) * 64.0;
}

// Inverse of ModelToTexture.
void TextureToModel(double u, double v, double& x, double& y) {
  x = (u / 64.0 - kTextureU0) / kTexelsPerUnit;
  y = (v / 64.0 - kTextureV0) / kTexelsPerUnit + kYMin;
}

// Fills out with the first grid that meets every target and succeeds; otherwise false with the
// reason in error.
bool GenerateHead(GeneratedHead& out, std::string& error) {
  CSurface surface;
  if (!surface.Ok()) {
    error = "surface correction is singular";
    return false;
  }
  // 122: a simple region's rim has 2 (columns + rows) vertices.
  const int columnsPlusRows = static_cast<int>(kBoundaryTarget / 2);
  // Cells closest to square first.
  std::vector<int> widths;
  // Ordered by how far the cell's aspect is from square: cells are 156 / w wide and 234 / (122 -
  // w) high, so w = 49 (73 rows, about 3.18 x 3.21) comes first.
  for (int w = 30; w <= 80; ++w) widths.push_back(w);
  std::stable_sort(widths.begin(), widths.end(), [&](int a, int b) {
    auto aspect = [&](int w) {
      return std::fabs(std::log(((kXMax - kXMin) / w) / ((kYMax - kYMin) / (columnsPlusRows - w))));
    };
    return aspect(a) < aspect(b);
  });
  for (int w : widths) {
    Region region;
    region.columns = w;
    region.rows = columnsPlusRows - w;
    double lo = 1.2, hi = 12.0;
    // If even the squarest shape tried (exponent 12) holds too few cells, this width cannot reach
    // the target.
    FillRegion(region, hi);
    if (CellCount(region) < kCellTarget) continue;
    // Bisection keeps hi at an exponent that gives at least the target count and lo below it;
    // sixty halvings leave hi at the smallest such exponent to within rounding.
    for (int it = 0; it < 60; ++it) {
      double mid = 0.5 * (lo + hi);
      FillRegion(region, mid);
      (CellCount(region) >= kCellTarget ? hi : lo) = mid;
    }
    // Refills at hi, so the region has at least the target count and the trimming only removes
    // cells.
    FillRegion(region, hi);
    // The superellipse region must be simple before trimming, and the trimming must reach the
    // exact count.
    if (!RegionIsSimple(region) || !TrimRegion(region, kCellTarget)) continue;
    HeadModelData model;
    if (!MeshFromRegion(region, surface, model)) continue;
    model.features = kFeatures;
    BuildModes(model);
    BuildTexcoords(model);
    out.model = std::move(model);
    out.mask = BuildMask();
    out.gridColumns = region.columns;
    out.gridRows = region.rows;
    out.regionExponent = region.exponent;
    return true;
  }
  error = "no grid gives the vertex and triangle counts with a sound mesh";
  return false;
}

namespace {

// Stamped pixels of a face whose eyes lie eyeDistance pixels apart, centred
// in a width x height picture, with or without the coarse option.
uint32_t SampleCount(const HeadModelData& model, const CImageBuffer& mask, int32_t width, int32_t height,
                     double eyeDistance, bool coarse) {
  // Builds a face model for a width x height picture from this head, sets the coarse option and
  // the mask, and places it from its feature points.
  CAlignedAllocator allocator;
  const std::unique_ptr<CFaceModel> face = CreateFaceModelFrom(model, width, height, &allocator);
  if (!face) return 0;
  face->SetOption(coarse ? 1 : 0);
  face->SetMask(&mask);
  // Eye centres first, then the nose, mouth, brow and eye features used to fix the pose.
  static const uint32_t kStart[] = {17, 18, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  FeatureProjection points[std::size(kStart)];
  const double d = kDefaultCameraDistance;
  const HeadVertex& e0 = model.features[17].base;
  const HeadVertex& e1 = model.features[18].base;
  // Projection scale that puts the eye centres eyeDistance pixels apart in a frontal view at the
  // default camera distance.
  double sigma = eyeDistance / (e1.x / (e1.z + d) - e0.x / (e0.z + d));
  for (size_t j = 0; j < std::size(kStart); ++j) {
    const HeadVertex& p = model.features[kStart[j]].base;
    points[j] = {kStart[j], static_cast<float>(width / 2.0 + sigma * p.x / (p.z + d)),
                 static_cast<float>(height / 2.0 + sigma * p.y / (p.z + d))};
  }
  // No pose from the points means no samples.
  if (!face->PoseFromCorrespondences(points, static_cast<uint32_t>(std::size(kStart)))) return 0;
  face->Project();
  const uint8_t fill = 0;
  uint8_t stamp = face->StampVertices(&fill, nullptr);
  const CImageBuffer& stamps = face->StampImage();
  uint32_t count = 0;
  for (int32_t y = 0; y < stamps.height; ++y) {
    // Counts pixels of the stamp image whose second byte carries this pass's stamp value, over the
    // picture's width only.
    for (int32_t x = 0; x < width; ++x) count += stamps.Row(y)[2 * x + 1] == stamp ? 1 : 0;
  }
  return count;
}

// At most four numbers, all passed as doubles; the line is cut at 255 characters.
std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char line[256];
  std::snprintf(line, sizeof(line), format, a, b, c, d);
  return line;
}

}  // namespace

// Checks a model and its mask pixels, appending lines of statistics; false with the reason in
// error at the first failed check.
bool CheckHead(const HeadModelData& model, const std::vector<uint8_t>& maskPixels, std::vector<std::string>& statistics,
               std::string& error) {
  auto fail = [&](const std::string& why) {
    error = why;
    return false;
  };
  if (model.vertices.size() != kVertexTarget || model.triangles.size() != kTriangleTarget ||
      model.texcoords.size() != kVertexTarget) {
    return fail("vertex, triangle or texture-coordinate count differs");
  }
  // Features must match the built-in table exactly, base and every mode.
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    const HeadFeature &a = model.features[k], &b = kFeatures[k];
    bool same = a.base.x == b.base.x && a.base.y == b.base.y && a.base.z == b.base.z;
    for (uint32_t m = 0; m < kModeCount; ++m) {
      same = same && a.mode[m].x == b.mode[m].x && a.mode[m].y == b.mode[m].y && a.mode[m].z == b.mode[m].z;
    }
    if (!same) return fail("feature point " + std::to_string(k) + " differs from its given values");
  }
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  for (const auto& v : model.vertices) {
    const double c[3] = {v.x, v.y, v.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  }
  // The z limits take in the nose tip at -91.96 and the rim at 23; on failure the statistics
  // gathered so far go to stderr.
  if (lo[0] < -78.0 || hi[0] > 78.0 || lo[1] < -101.0 || hi[1] > 133.0 || lo[2] < -93.0 || hi[2] > 23.0) {
    statistics.push_back(Format("BAD frame: x %.2f..%.2f, y %.2f..%.2f", lo[0], hi[0], lo[1], hi[1]));
    statistics.push_back(Format("BAD frame: z %.2f..%.2f", lo[2], hi[2]));
    for (auto& s : statistics) std::fprintf(stderr, "%s\n", s.c_str());
    return fail("the head leaves its frame");
  }
  statistics.push_back(Format("frame: x %.2f..%.2f, y %.2f..%.2f", lo[0], hi[0], lo[1], hi[1]));
  statistics.push_back(Format("frame: z %.2f..%.2f", lo[2], hi[2]));
  // Every triangle faces -z after rounding, each edge bounds at most two
  // triangles (in opposite directions), and the rim is one loop.
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  // Each triangle corner adds two entries for its vertex, one per neighbouring corner, so 24
  // entries means 12 triangles around a vertex.
  std::vector<uint32_t> entries(model.vertices.size());
  for (const auto& t : model.triangles) {
    const auto& v = t.vertex;
    if (RoundedCross(model.vertices[v[0]], model.vertices[v[1]], model.vertices[v[2]]) >= 0) {
      return fail("a triangle turns or flattens when rounded");
    }
    for (int k = 0; k < 3; ++k) {
      // Each directed edge may appear once; a second use would mean a flipped or duplicated
      // triangle.
      if (++directed[{v[k], v[(k + 1) % 3]}] > 1) return fail("an edge is used twice in one direction");
      entries[v[k]] += 2;
    }
  }
  uint32_t rim = 0;
  std::map<uint32_t, uint32_t> next;
  for (const auto& [edge, n] : directed) {
    // A directed edge with no reverse lies on the rim; two rim edges leaving one vertex mean the
    // rim touches itself.
    if (directed.count({edge.second, edge.first}) == 0) {
      ++rim;
      if (!next.emplace(edge.first, edge.second).second) return fail("the rim touches itself");
    }
  }
  uint32_t loop = 0;
  // Walks the rim from its smallest vertex; it must return there after exactly as many steps as
  // there are rim edges.
  for (uint32_t v = next.begin()->first;; v = next[v]) {
    ++loop;
    if (next.count(v) == 0 || loop > rim) return fail("the rim is not one loop");
    if (next[v] == next.begin()->first) break;
  }
  if (loop != rim) return fail("the rim is not one loop");
  uint32_t most = *std::max_element(entries.begin(), entries.end());
  if (most > 24) return fail("a vertex has more than 24 neighbour entries");
  statistics.push_back(Format("vertices %.0f, triangles %.0f, rim vertices %.0f, most neighbour entries %.0f",
                              static_cast<double>(model.vertices.size()), static_cast<double>(model.triangles.size()),
                              rim, most));
  uint32_t moving[kModeCount] = {};
  for (const auto& modes : model.vertexModes) {
    for (uint32_t m = 0; m < kModeCount; ++m) {
      // A vertex moves in a mode when any of its three displacement components is non-zero.
      moving[m] += (modes[m].x != 0.0f || modes[m].y != 0.0f || modes[m].z != 0.0f) ? 1 : 0;
    }
  }
  statistics.push_back(Format("vertices moving in modes 0..3: %.0f, %.0f, %.0f, %.0f", moving[0], moving[1], moving[2], moving[3]));
  uint16_t tcLo = 65535, tcHi = 0;
  for (const auto& tc : model.texcoords) {
    // Lowest and highest over both texture axes together.
    tcLo = std::min({tcLo, tc[0], tc[1]});
    tcHi = std::max({tcHi, tc[0], tc[1]});
  }
  statistics.push_back(Format("texture coordinates %.0f..%.0f (1/64 px of 512)", tcLo, tcHi));

  CAlignedAllocator allocator;
  CImageBuffer mask(&allocator);
  mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
  std::vector<uint32_t> words = EncodeVisibilityMask(maskPixels.data());
  // The mask is encoded and decoded again, and the decoded texels must equal the given pixels.
  if (!DecodeVisibilityMask(words.data(), static_cast<uint32_t>(words.size()), mask)) return fail("mask does not decode");
  uint32_t over200 = 0, single = 0;
  for (int y = 0; y < kVisibilityMaskSide; ++y) {
    for (int x = 0; x < kVisibilityMaskSide; ++x) {
      if (mask.Row(y)[x] != maskPixels[y * kVisibilityMaskSide + x]) return fail("mask does not round-trip");
      over200 += mask.Row(y)[x] > 200 ? 1 : 0;
    }
  }
  // Counts words whose low byte is neither 0 nor 255, reported as single pixels.
  for (uint32_t w : words) single += (w & 0xFF) != 0 && (w & 0xFF) != 255 ? 1 : 0;
  statistics.push_back(Format("mask: %.0f words (%.0f single pixels), %.0f texels above 200", static_cast<double>(words.size()),
                              single, over200));
  // A face at the detector's smallest size (30 px window, eyes 18 px apart)
  // must still give the fitting its samples.
  struct Case {
    int32_t w, h;
    double eyes;
    bool coarse;
    uint32_t needed;
  };
  // Two picture sizes, eyes 18 and 40 px apart, each coarse (at least 200 samples) and fine (at
  // least 400).
  const Case cases[] = {{176, 144, 18.0, true, 200}, {176, 144, 18.0, false, 400}, {128, 96, 18.0, true, 200},
                        {128, 96, 18.0, false, 400}, {176, 144, 40.0, true, 200}, {176, 144, 40.0, false, 400}};
  for (const Case& c : cases) {
    uint32_t n = SampleCount(model, mask, c.w, c.h, c.eyes, c.coarse);
    statistics.push_back(Format("samples at %.0fx%.0f, eyes %.0f px apart, ", c.w, c.h, c.eyes) +
                         (c.coarse ? "coarse: " : "fine: ") + std::to_string(n));
    if (n < c.needed) return fail("too few samples for a small face");
  }
  return true;
}
