/*
 * Renders synthetic grayscale faces and the truth about them. A face texture is either built from
 * a seed (`MakeProceduralTexture`) or made by warping a photograph onto model coordinates with a
 * thin-plate spline fitted to landmarks (`MakePhotoTexture`). `RenderScene` fills a supersampled
 * colour and depth buffer in a fixed order: background pattern or picture, then posters, then
 * extra heads, then the main head. It averages each block of subpixels down, adds seeded Gaussian
 * noise, and can report projected feature points with their visibility. `MotionPose` gives the
 * pose for each frame of a named motion. Pictures are kept bottom row first: `ReadGrayPicture`
 * flips rows on reading and `WritePgm` flips them back.
 */
#include "face_render.h"

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>

#include "dense_solve.h"
#include "head_generator.h"

namespace {

// Added to the rotated z to get depth. `PixelsPerUnitForEyes` repeats 400 as a literal, so the two
// values must change together.
constexpr float kCameraDistance = 400.0f;

// Deterministic generator for noise and patterns (same sequence everywhere).
class CRandom {
public:
  // Seed 0 starts at 12345 rather than at the zero state, which xorshift would never leave.
  explicit CRandom(uint32_t seed) : nState(seed * 2654435761u + 12345u) {}
  uint32_t Next() {
    nState ^= nState << 13;
    nState ^= nState >> 17;
    nState ^= nState << 5;
    return nState;
  }
  // Takes the top 24 bits over 2^24, giving [0, 1) in steps of 2^-24; `Next()` = 0xFFFFFFFF gives
  // 16777215 / 16777216.
  double Uniform() { return (Next() >> 8) / 16777216.0; }
  // Box-Muller transform with two uniform draws per call. `u` is floored at 1e-12 so `log(0)` is
  // never taken.
  double Gaussian() {
    double u = std::max(Uniform(), 1e-12), v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
  }

private:
  uint32_t nState;
};

// Rotation and scale of the model convention: s Ry(yaw) Rx(pitch) Rz(roll).
struct Rotation {
  float m[9];
  explicit Rotation(const RenderPose& p) {
    const float cy = std::cos(p.yaw), sy = std::sin(p.yaw), cx = std::cos(p.pitch), sx = std::sin(p.pitch);
    const float cz = std::cos(p.roll), sz = std::sin(p.roll);
    const float ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const float rx[9] = {1, 0, 0, 0, cx, sx, 0, -sx, cx};
    const float rz[9] = {cz, sz, 0, -sz, cz, 0, 0, 0, 1};
    float t[9];
    Multiply(ry, rx, t);
    Multiply(t, rz, m);
    for (float& v : m) v *= p.scale;
  }
  // `out` must not alias `a` or `b`, because inputs are read after earlier outputs are written;
  // the constructor uses `t` as a temporary for this reason.
  static void Multiply(const float a[9], const float b[9], float out[9]) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    }
  }
  void Apply(float x, float y, float z, float out[3]) const {
    out[0] = m[0] * x + m[1] * y + m[2] * z;
    out[1] = m[3] * x + m[4] * y + m[5] * z;
    out[2] = m[6] * x + m[7] * y + m[8] * z;
  }
};

// Unnormalised Gaussian with peak 1 at the origin; at `dx` = `sx` and `dy` = 0 it gives exp(-0.5)
// ≈ 0.607.
double Gauss2(double dx, double dy, double sx, double sy) { return std::exp(-0.5 * (dx * dx / (sx * sx) + dy * dy / (sy * sy))); }

// Thin-plate spline from model (x, y) to picture positions.
class CThinPlate {
public:
  bool Fit(const std::vector<std::array<double, 2>>& from, const std::vector<std::array<double, 2>>& to) {
    points = from;
    const int n = static_cast<int>(from.size()), m = n + 3;
    std::vector<double> a(static_cast<size_t>(m) * m, 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) a[i * m + j] = Kernel(from[i], from[j]);
      // Border rows and columns for the affine part; the 3x3 corner stays zero from the
      // initialisation. These three equations make the kernel weights sum to zero with zero x and
      // y moments.
      a[i * m + n] = a[(n) * m + i] = 1.0;
      a[i * m + n + 1] = a[(n + 1) * m + i] = from[i][0];
      a[i * m + n + 2] = a[(n + 2) * m + i] = from[i][1];
    }
    // Right-hand sides are the target coordinates followed by three zeros; `SolveDense` overwrites
    // them in place with the coefficients.
    coefficients.assign(2, std::vector<double>(m, 0.0));
    for (int i = 0; i < n; ++i) {
      coefficients[0][i] = to[i][0];
      coefficients[1][i] = to[i][1];
    }
    return SolveDense(a, coefficients, m);
  }
  // Only meaningful after a successful `Fit`. Each call costs one kernel per fitted point.
  std::array<double, 2> At(double x, double y) const {
    const int n = static_cast<int>(points.size());
    std::array<double, 2> out{};
    for (int c = 0; c < 2; ++c) {
      double v = coefficients[c][n] + coefficients[c][n + 1] * x + coefficients[c][n + 2] * y;
      for (int i = 0; i < n; ++i) v += coefficients[c][i] * Kernel(points[i], {x, y});
      out[c] = v;
    }
    return out;
  }

private:
  static double Kernel(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    double r2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]);
    // Half of r² log r², which is r² log r. Its limit at r = 0 is 0, so that value is returned
    // directly instead of taking `log(0)`.
    return r2 > 0 ? 0.5 * r2 * std::log(r2) : 0.0;
  }
  std::vector<std::array<double, 2>> points;
  std::vector<std::vector<double>> coefficients;
};

// Model position of a texel centre.
void TexelToModel(int32_t i, int32_t j, int32_t side, double& x, double& y) {
  // Texel centre `i + 0.5` is scaled to a 512-wide grid and then by 64; for side 256, texel 0
  // becomes 0.5 × 2 × 64 = 64. `DrawHead` divides texture coordinates by 64 and multiplies by side
  // / 512, undoing the same factors.
  const double scale = 512.0 / side;
  TextureToModel((i + 0.5) * scale * 64.0, (j + 0.5) * scale * 64.0, x, y);
}

}  // namespace

// Builds the gray value layer by layer: skin with sine ripples, 40 soft spots, hair, then each
// eye, brow and nostril, then the lips. Each layer blends `v` toward a target level by its own
// weight. The random draws happen in a fixed order, so a seed always gives the same texture;
// reordering the draws changes every texture.
FaceTexture MakeProceduralTexture(uint32_t seed) {
  FaceTexture t;
  t.texels.resize(static_cast<size_t>(t.side) * t.side);
  CRandom random(seed);
  // Skin tone, brow and lip darkness and a few blemishes vary by seed.
  const double skin = 150 + 40 * random.Uniform();
  const double brow = 45 + 40 * random.Uniform();
  const double lips = 25 + 35 * random.Uniform();
  const double phase[4] = {random.Uniform() * 6.28, random.Uniform() * 6.28, random.Uniform() * 6.28,
                           random.Uniform() * 6.28};
  struct Spot {
    double x, y, r, depth;
  };
  std::vector<Spot> spots;
  for (int k = 0; k < 40; ++k) {
    // Spots have centres x in [-70, 70) and y in [-95, 85), radius 1.5 to 4.5, and depth in [-15,
    // 15), so they can darken or lighten.
    spots.push_back({random.Uniform() * 140 - 70, random.Uniform() * 180 - 95, 1.5 + 3 * random.Uniform(),
                     (random.Uniform() - 0.5) * 30});
  }
  const auto& f = HeadFeaturePoints();
  for (int32_t j = 0; j < t.side; ++j) {
    for (int32_t i = 0; i < t.side; ++i) {
      double x, y;
      TexelToModel(i, j, t.side, x, y);
      double v = skin + 10 * std::sin(x / 13.0 + phase[0]) * std::cos(y / 17.0 + phase[1]) +
                 6 * std::sin((x + y) / 7.0 + phase[2]) + 4 * std::cos((x - 2 * y) / 5.0 + phase[3]);
      for (const Spot& s : spots) v += s.depth * Gauss2(x - s.x, y - s.y, s.r, s.r);
      // Hair above the forehead and at the sides.
      double hair = 1.0 / (1.0 + std::exp(-(y - (72 + 0.004 * x * x)) / 3.0));
      // Logistic edges reach 0.5 on the curve y = 72 + 0.004 x² (y = 82 at x = 50) and at |x| =
      // 66. The side hair applies only above y = -20, and the stronger of the two wins.
      hair = std::max(hair, 1.0 / (1.0 + std::exp(-(std::fabs(x) - 66) / 2.5)) * (y > -20 ? 1.0 : 0.0));
      v = v * (1 - hair) + (45 + 10 * std::sin(x * 1.3 + y * 0.4)) * hair;
      for (int side = 0; side < 2; ++side) {
        const HeadVertex& eye = f[17 + side].base;
        const HeadVertex& outer = f[side == 0 ? 0 : 4].base;
        const HeadVertex& inner = f[side == 0 ? 1 : 5].base;
        const HeadVertex& browPoint = f[9 + side].base;
        double halfWidth = std::fabs(outer.x - inner.x) / 2, cx = (outer.x + inner.x) / 2;
        // Sclera ellipse centred between the eye corners, with horizontal sigma 0.75 of the half
        // width and vertical sigma 4.5, blended at half strength.
        double eyeShape = Gauss2(x - cx, y - eye.y, halfWidth * 0.75, 4.5);
        v = v * (1 - 0.5 * eyeShape) + 225 * 0.5 * eyeShape;  // sclera
        double iris = Gauss2(x - eye.x, y - eye.y, 4.2, 4.2);
        v = v * (1 - iris) + 60 * iris;
        double pupil = Gauss2(x - eye.x, y - eye.y, 1.8, 1.8);
        v = v * (1 - pupil) + 15 * pupil;
        // Lid band 5.5 units higher in y than the eye centre, darkening toward 50 at strength 0.6.
        double lid = Gauss2(x - cx, y - (eye.y + 5.5), halfWidth * 0.8, 1.3);
        v = v * (1 - 0.6 * lid) + 50 * 0.6 * lid;
        // Brow: an arc from the inner brow point outwards.
        double along = (x - browPoint.x) * (side == 0 ? -1 : 1);
        // The arc peaks 2 above the brow point at `along` = 12; at `along` = 30 it is 2 − 0.004 ×
        // 324 ≈ 0.70 above. The brow spans `along` in (-4, 30) and fades by a Gaussian for `along`
        // < 0.
        double arcY = browPoint.y + 2.0 - 0.004 * (along - 12) * (along - 12);
        double browShape = (along > -4 && along < 30 ? 1.0 : 0.0) * Gauss2(0, y - arcY, 1, 2.6) *
                           (along < 0 ? Gauss2(along, 0, 2, 1) : 1.0);
        v = v * (1 - browShape) + brow * browShape;
        const HeadVertex& nostril = f[2 + side].base;
        // Nostril holes sit at 0.55 of the feature point's x and 6 below it, blended at 0.8 toward
        // 35.
        double hole = Gauss2(x - nostril.x * 0.55, y - (nostril.y - 6), 3.2, 1.8);
        v = v * (1 - 0.8 * hole) + 35 * 0.8 * hole;
      }
      // Lips between the two lip points, narrowing towards the corners.
      const HeadVertex &upper = f[15].base, &lower = f[16].base, &corner = f[8].base;
      double mouthY = (upper.y + lower.y) / 2, halfMouth = std::fabs(corner.x);
      // `across` is 1 at x = 0 and 0 at the corner's |x|. Vertical sigma 2 + 7√`across` thins the
      // lips toward the corners. `min(1, 3 × across)` fades them out where `across` < 1/3; for
      // example at x = 0.5 of the half width, `across` = 0.75, sigma ≈ 8.06 and there is no fade.
      double across = std::max(0.0, 1 - (x * x) / (halfMouth * halfMouth));
      double lipShape = across > 0 ? Gauss2(0, y - mouthY, 1, 2 + 7 * std::sqrt(across)) * std::min(1.0, 3 * across) : 0.0;
      // Lip body darkens toward skin − 70. The mouth line one unit above the centre darkens toward
      // the seeded lip level.
      v = v * (1 - 0.55 * lipShape) + (skin - 70) * 0.55 * lipShape;
      double line = Gauss2(0, y - (mouthY + 1), 1, 0.9) * std::min(1.0, 3 * across);
      v = v * (1 - 0.7 * line) + lips * 0.7 * line;
      // Rounds and clamps to 0..255, because the summed layers can leave that range.
      t.texels[static_cast<size_t>(j) * t.side + i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return t;
}

// Reads a text template (a count, then x y pairs) and fits a spline from model feature positions
// to the averaged landmark pairs. It then samples the photograph bilinearly at each texel's warped
// position. The photograph is read top row first and never flipped, so landmark coordinates are
// used as top-down pixel positions.
bool MakePhotoTexture(const std::string& picturePath, const std::string& templatePath, FaceTexture& out,
                      std::string& error) {
  // Landmarks of the 189-point template behind the 21 feature points
  // (pairs are averaged): outer and inner eye corners, nostril wings,
  // subnasale, mouth corners, inner brows, lids, lips, pupils, nose tip, chin.
  static const int kLandmarks[kFeaturePointCount][2] = {
      {18, 18}, {22, 22}, {62, 62}, {67, 67}, {27, 27}, {23, 23}, {55, 55}, {87, 87}, {93, 93}, {75, 76}, {77, 78},
      {20, 20}, {29, 29}, {25, 25}, {32, 32}, {90, 90}, {106, 106}, {0, 0}, {1, 1}, {54, 60}, {175, 175}};
  std::ifstream in(templatePath);
  int count = 0;
  // The largest index in `kLandmarks` is 175, so at least 189 marks are enough to index it; the
  // upper bound limits the allocation.
  if (!(in >> count) || count < 189 || count > 10000) {
    error = "cannot read the landmark template " + templatePath;
    return false;
  }
  std::vector<std::array<double, 2>> marks(static_cast<size_t>(count));
  for (auto& m : marks) {
    if (!(in >> m[0] >> m[1])) {
      error = "short landmark template " + templatePath;
      return false;
    }
  }
  Magick::Image image;
  try {
    image.read(picturePath);
    image.type(Magick::GrayscaleType);
  } catch (const std::exception& e) {
    error = std::string("cannot read ") + picturePath + ": " + e.what();
    return false;
  }
  const auto w = static_cast<int32_t>(image.columns()), h = static_cast<int32_t>(image.rows());
  std::vector<uint8_t> gray(static_cast<size_t>(w) * h);
  image.write(0, 0, w, h, "I", Magick::CharPixel, gray.data());
  std::vector<std::array<double, 2>> from, to;
  const auto& f = HeadFeaturePoints();
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    from.push_back({f[k].base.x, f[k].base.y});
    const auto& a = marks[kLandmarks[k][0]];
    const auto& b = marks[kLandmarks[k][1]];
    // Each pair of landmarks is averaged; a pair naming the same index gives that landmark
    // unchanged.
    to.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2});
  }
  CThinPlate warp;
  if (!warp.Fit(from, to)) {
    error = "landmarks of " + templatePath + " do not fit";
    return false;
  }
  out.texels.assign(static_cast<size_t>(out.side) * out.side, 0);
  for (int32_t j = 0; j < out.side; ++j) {
    for (int32_t i = 0; i < out.side; ++i) {
      double x, y;
      TexelToModel(i, j, out.side, x, y);
      auto p = warp.At(x, y);
      // Subtracting 0.5 moves to pixel-centre indices. The clamp to size − 1.001 keeps `x0 + 1`
      // and `y0 + 1` inside the photograph, so warped positions outside it take edge values.
      double px = std::clamp(p[0] - 0.5, 0.0, w - 1.001), py = std::clamp(p[1] - 0.5, 0.0, h - 1.001);
      auto x0 = static_cast<int32_t>(px), y0 = static_cast<int32_t>(py);
      double fx = px - x0, fy = py - y0;
      auto at = [&](int32_t xx, int32_t yy) { return static_cast<double>(gray[static_cast<size_t>(yy) * w + xx]); };
      double v = (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x0 + 1, y0) + (1 - fx) * fy * at(x0, y0 + 1) +
                 fx * fy * at(x0 + 1, y0 + 1);
      out.texels[static_cast<size_t>(j) * out.side + i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return true;
}

// Flips rows so row 0 is the bottom, the layout that `WritePgm` reverses. The minimum size of 2
// keeps the 2x2 lookups of `SamplePicture` inside the picture.
bool ReadGrayPicture(const std::string& path, GrayPicture& out, std::string& error) {
  try {
    Magick::Image image;
    image.read(path);
    image.type(Magick::GrayscaleType);
    out.width = static_cast<int32_t>(image.columns());
    out.height = static_cast<int32_t>(image.rows());
    if (out.width < 2 || out.height < 2 || out.width > 16384 || out.height > 16384) {
      error = path + ": unusable picture size";
      return false;
    }
    std::vector<uint8_t> top(static_cast<size_t>(out.width) * out.height);
    image.write(0, 0, out.width, out.height, "I", Magick::CharPixel, top.data());
    out.pixels.resize(top.size());
    for (int32_t y = 0; y < out.height; ++y)
      std::copy_n(&top[static_cast<size_t>(out.height - 1 - y) * out.width], out.width,
                  &out.pixels[static_cast<size_t>(y) * out.width]);
  } catch (const std::exception& e) {
    error = std::string("cannot read ") + path + ": " + e.what();
    return false;
  }
  return true;
}

CFaceRenderer::CFaceRenderer(const HeadModelData& headModel) : head(headModel) {}

// Uses the same rotation and camera distance as `DrawHead`, but accepts any depth > 0 where
// `DrawHead` needs > 1. NaN fails the test. Results are in output pixels, not supersampled ones,
// and `u` and `v` are untouched on false.
bool CFaceRenderer::Project(const RenderPose& pose, float x, float y, float z, float& u, float& v) {
  Rotation r(pose);
  float q[3];
  r.Apply(x, y, z, q);
  const float depth = q[2] + kCameraDistance;
  if (!(depth > 0.0f)) return false;
  u = pose.centreX + pose.pixelsPerUnit * q[0] / depth;
  v = pose.centreY + pose.pixelsPerUnit * q[1] / depth;
  return true;
}

namespace {

// Draws one head into the supersampled colour and depth buffers.
void DrawHead(const HeadModelData& head, const FaceTexture& texture, const RenderPose& pose, const RenderLight& light,
              int32_t s, int32_t sw, int32_t sh, std::vector<float>& colour, std::vector<float>& depth) {
  // Any vertex with depth ≤ 1 makes every triangle using it skipped whole; there is no clipping.
  // Screen x and y are multiplied by `s`, and the third value is 1 / depth for perspective-correct
  // interpolation.
  Rotation r(pose);
  const size_t n = head.vertices.size();
  std::vector<std::array<float, 3>> camera(n);   // rotated and scaled model points
  std::vector<std::array<float, 3>> screen(n);   // supersampled picture x, y and 1 / depth
  std::vector<bool> front(n);
  for (size_t i = 0; i < n; ++i) {
    const HeadVertex& p = head.vertices[i];
    r.Apply(p.x, p.y, p.z, camera[i].data());
    const float d = camera[i][2] + kCameraDistance;
    front[i] = d > 1.0f;
    if (!front[i]) continue;
    screen[i] = {(pose.centreX + pose.pixelsPerUnit * camera[i][0] / d) * s,
                 (pose.centreY + pose.pixelsPerUnit * camera[i][1] / d) * s, 1.0f / d};
  }
  float lx = light.direction[0], ly = light.direction[1], lz = light.direction[2];
  const float ln = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ln, ly /= ln, lz /= ln;
  // Converts texture coordinates from the 512-wide grid to this texture's side.
  const float texScale = texture.side / 512.0f;
  for (const HeadTriangle& t : head.triangles) {
    const uint32_t a = t.vertex[0], b = t.vertex[1], c = t.vertex[2];
    if (!front[a] || !front[b] || !front[c]) continue;
    const auto &pa = screen[a], &pb = screen[b], &pc = screen[c];
    // Front faces turn clockwise with y up; the rest face away.
    const float area = (pb[0] - pa[0]) * (pc[1] - pa[1]) - (pb[1] - pa[1]) * (pc[0] - pa[0]);
    // `area` is twice the signed area; `!(area < 0)` also drops degenerate and NaN triangles.
    if (!(area < 0.0f)) continue;
    // Lambert shading with the triangle's outward normal.
    const auto &ca = camera[a], &cb = camera[b], &cc = camera[c];
    float e1[3] = {cb[0] - ca[0], cb[1] - ca[1], cb[2] - ca[2]}, e2[3] = {cc[0] - ca[0], cc[1] - ca[1], cc[2] - ca[2]};
    float nx = e1[1] * e2[2] - e1[2] * e2[1], ny = e1[2] * e2[0] - e1[0] * e2[2], nz = e1[0] * e2[1] - e1[1] * e2[0];
    const float nn = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Faces turned away from the light get 0, so only ambient light remains; a zero-length normal
    // gets the same.
    const float lambert = nn > 0 ? std::max(0.0f, (nx * lx + ny * ly + nz * lz) / nn) : 0.0f;
    const float shade = light.ambient + light.diffuse * lambert;
    const auto& ta = head.texcoords[t.texcoord[0]];
    const auto& tb = head.texcoords[t.texcoord[1]];
    const auto& tc = head.texcoords[t.texcoord[2]];
    // The bounding box is clamped to the buffer, so off-screen triangles give empty loops.
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(std::min({pa[0], pb[0], pc[0]}))));
    const int32_t x1 = std::min(sw - 1, static_cast<int32_t>(std::ceil(std::max({pa[0], pb[0], pc[0]}))));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(std::min({pa[1], pb[1], pc[1]}))));
    const int32_t y1 = std::min(sh - 1, static_cast<int32_t>(std::ceil(std::max({pa[1], pb[1], pc[1]}))));
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        // Dividing by the negative area makes all three weights non-negative inside a clockwise
        // triangle. Pixels exactly on a shared edge pass for both triangles, and the depth test
        // settles which one wins.
        float wa = ((pb[0] - px) * (pc[1] - py) - (pb[1] - py) * (pc[0] - px)) / area;
        float wb = ((pc[0] - px) * (pa[1] - py) - (pc[1] - py) * (pa[0] - px)) / area;
        float wc = 1.0f - wa - wb;
        if (wa < 0 || wb < 0 || wc < 0) continue;
        // Perspective-correct interpolation through 1 / depth.
        const float inv = wa * pa[2] + wb * pb[2] + wc * pc[2];
        const float z = 1.0f / inv;
        const size_t at = static_cast<size_t>(y) * sw + x;
        // A smaller depth wins; at equal depth the earlier triangle stays.
        if (z >= depth[at]) continue;
        depth[at] = z;
        // Interpolates texcoord / depth and multiplies by the interpolated depth. It then converts
        // to texel units, with −0.5 for texel centres; with side 512, a coordinate of 64 × 100.5
        // gives u = 100.
        const float u = (wa * pa[2] * ta[0] + wb * pb[2] * tb[0] + wc * pc[2] * tc[0]) * z / 64.0f * texScale - 0.5f;
        const float v = (wa * pa[2] * ta[1] + wb * pb[2] * tb[1] + wc * pc[2] * tc[1]) * z / 64.0f * texScale - 0.5f;
        // The clamp keeps `iu + 1` and `iv + 1` inside the texture, so the four-texel lookup never
        // leaves it.
        const float cu = std::clamp(u, 0.0f, texture.side - 1.001f), cv = std::clamp(v, 0.0f, texture.side - 1.001f);
        const auto iu = static_cast<int32_t>(cu), iv = static_cast<int32_t>(cv);
        const float fu = cu - iu, fv = cv - iv;
        const float albedo = (1 - fu) * (1 - fv) * texture.At(iu, iv) + fu * (1 - fv) * texture.At(iu + 1, iv) +
                             (1 - fu) * fv * texture.At(iu, iv + 1) + fu * fv * texture.At(iu + 1, iv + 1);
        // Not clamped here; the downsampling step rounds and clamps after averaging.
        colour[at] = albedo * shade;
      }
    }
  }
}

// Bilinear sample of a gray picture at (x, y) in its pixels; false outside.
bool SamplePicture(const GrayPicture& picture, double x, double y, float& value) {
  // `x0` is capped at width − 2, so at x = width − 1 it uses `x0` = width − 2 and `fx` = 1, which
  // is exactly the last pixel. Needs width and height of at least 2. NaN fails the range test, and
  // `value` is left unchanged on false.
  if (!(x >= 0.0 && y >= 0.0 && x <= picture.width - 1.0 && y <= picture.height - 1.0)) return false;
  const auto x0 = std::min(static_cast<int32_t>(x), picture.width - 2), y0 = std::min(static_cast<int32_t>(y), picture.height - 2);
  const double fx = x - x0, fy = y - y0;
  value = static_cast<float>((1 - fx) * (1 - fy) * picture.At(x0, y0) + fx * (1 - fy) * picture.At(x0 + 1, y0) +
                             (1 - fx) * fy * picture.At(x0, y0 + 1) + fx * fy * picture.At(x0 + 1, y0 + 1));
  return true;
}

}  // namespace

void CFaceRenderer::Render(const FaceTexture& texture, const RenderPose& pose, const RenderLight& light,
                           const RenderOptions& options, CImageBuffer& out, RenderTruth* truth) const {
  // The same as a scene with no posters and no extra heads.
  RenderScene(texture, pose, light, options, {}, {}, out, truth);
}

void CFaceRenderer::RenderScene(const FaceTexture& texture, const RenderPose& pose, const RenderLight& light,
                                const RenderOptions& options, const std::vector<RenderPoster>& posters,
                                const std::vector<ExtraHead>& heads, CImageBuffer& out, RenderTruth* truth) const {
  // Supersample factor of at least 1; each output pixel averages `s` × `s` subpixels.
  const int32_t s = std::max(1, options.supersample);
  const int32_t sw = options.width * s, sh = options.height * s;
  std::vector<float> colour(static_cast<size_t>(sw) * sh), depth(static_cast<size_t>(sw) * sh,
                                                               std::numeric_limits<float>::infinity());
  // Background: a smooth pattern fixed by its own seed, so the face moves
  // over it; products of sines along x and y keep it cheap.
  CRandom pattern(options.backgroundSeed);
  double phases[4];
  for (double& p : phases) p = pattern.Uniform() * 6.283;
  // The pattern is separable: level + contrast × (0.6 `ax` `ay` + 0.4 `bx` `by`), with factors
  // precomputed per column and per row. It stays within level ± contrast.
  std::vector<float> ax(sw), bx(sw), ay(sh), by(sh);
  for (int32_t x = 0; x < sw; ++x) {
    // Positions are in output pixels, so the pattern is the same at any supersample factor.
    const double px = (x + 0.5) / s;
    ax[x] = static_cast<float>(std::sin(px / 9.0 + phases[0]));
    bx[x] = static_cast<float>(std::sin(px / 4.0 + phases[2]));
  }
  for (int32_t y = 0; y < sh; ++y) {
    const double py = (y + 0.5) / s;
    ay[y] = static_cast<float>(std::cos(py / 13.0 + phases[1]));
    by[y] = static_cast<float>(std::cos(py / 5.0 + phases[3]));
  }
  for (int32_t y = 0; y < sh; ++y) {
    for (int32_t x = 0; x < sw; ++x) {
      float& c = colour[static_cast<size_t>(y) * sw + x];
      const GrayPicture* picture = options.backgroundPicture;
      // The background picture covers only where the zoomed and offset position falls inside it;
      // elsewhere the pattern below is used.
      if (picture != nullptr && SamplePicture(*picture, options.backgroundX + options.backgroundZoom * (x + 0.5) / s,
                                              options.backgroundY + options.backgroundZoom * (y + 0.5) / s, c))
        continue;
      c = options.backgroundLevel + options.backgroundContrast * (0.6f * ax[x] * ay[y] + 0.4f * bx[x] * by[y]);
    }
  }
  for (const RenderPoster& poster : posters) {
    // Skips posters with no picture or a non-positive or NaN size.
    if (poster.picture == nullptr || !(poster.width > 0.0f) || !(poster.height > 0.0f)) continue;
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(poster.x * s)));
    const int32_t x1 = std::min(sw - 1, static_cast<int32_t>(std::ceil((poster.x + poster.width) * s)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(poster.y * s)));
    const int32_t y1 = std::min(sh - 1, static_cast<int32_t>(std::ceil((poster.y + poster.height) * s)));
    // Maps each output position inside the poster to picture pixels, with −0.5 for pixel centres.
    // Samples falling outside the picture leave the colour underneath unchanged.
    const double zx = poster.picture->width / poster.width, zy = poster.picture->height / poster.height;
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        SamplePicture(*poster.picture, ((x + 0.5) / s - poster.x) * zx - 0.5, ((y + 0.5) / s - poster.y) * zy - 0.5,
                      colour[static_cast<size_t>(y) * sw + x]);
      }
    }
  }
  for (const ExtraHead& extra : heads) {
    // Extra heads use this renderer's mesh with their own texture and pose, and share one depth
    // buffer so they hide one another.
    if (extra.texture != nullptr) DrawHead(head, *extra.texture, extra.pose, light, s, sw, sh, colour, depth);
  }
  // The main head stands in front of every other one.
  std::fill(depth.begin(), depth.end(), std::numeric_limits<float>::infinity());
  // Because depth was just reset, the main head overwrites every pixel it covers. Afterwards the
  // depth buffer holds only the main head, which the visibility test below relies on.
  DrawHead(head, texture, pose, light, s, sw, sh, colour, depth);
  // One Gaussian is drawn per output pixel in row order, and only when `noise` > 0.
  CRandom random(options.seed);
  out.Create(options.width, options.height, 4);
  for (int32_t y = 0; y < options.height; ++y) {
    uint8_t* row = out.Row(y);
    for (int32_t x = 0; x < options.width; ++x) {
      double sum = 0;
      for (int32_t j = 0; j < s; ++j) {
        for (int32_t i = 0; i < s; ++i) sum += colour[static_cast<size_t>(y * s + j) * sw + x * s + i];
      }
      double v = sum / (s * s) + (options.noise > 0 ? options.noise * random.Gaussian() : 0.0);
      row[x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  if (truth == nullptr) return;
  truth->pose = pose;
  const Rotation r(pose);
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    const HeadVertex& p = head.features[k].base;
    float u = -1, v = -1;
    bool inFront = Project(pose, p.x, p.y, p.z, u, v);
    truth->features[k] = {u, v};
    bool visible = false;
    if (inFront) {
      float q[3];
      r.Apply(p.x, p.y, p.z, q);
      // Checks the subpixel under the projected feature. The feature counts as visible when the
      // stored depth is no more than 2 units nearer than the feature itself, so the surface it
      // lies on does not hide it. Empty pixels hold infinity and pass; features outside the frame
      // or behind the camera stay invisible at (-1, -1).
      const auto sx = static_cast<int32_t>(u * s), sy = static_cast<int32_t>(v * s);
      // Visible when nothing lies clearly in front of it.
      if (sx >= 0 && sy >= 0 && sx < sw && sy < sh) visible = depth[static_cast<size_t>(sy) * sw + sx] >= q[2] + kCameraDistance - 2.0f;
    }
    truth->featureVisible[k] = visible;
  }
  // Eye positions are features 17 and 18, the same points the procedural texture uses as eye
  // centres.
  truth->eyes = {truth->features[17][0], truth->features[17][1], truth->features[18][0], truth->features[18][1]};
}

// Exact, case-sensitive match; `out` is unchanged on false.
bool ParseMotion(const std::string& name, Motion& out) {
  static const std::pair<const char*, Motion> kNames[] = {{"yaw", Motion::Yaw},         {"pitch", Motion::Pitch},
                                                          {"roll", Motion::Roll},       {"translate", Motion::Translate},
                                                          {"scale", Motion::Scale},     {"mixed", Motion::Mixed},
                                                          {"turns", Motion::Turns}};
  for (const auto& [text, motion] : kNames) {
    if (name == text) {
      out = motion;
      return true;
    }
  }
  return false;
}

// The reverse of `ParseMotion`; "?" only for values outside the enumeration.
const char* MotionName(Motion motion) {
  switch (motion) {
    case Motion::Yaw: return "yaw";
    case Motion::Pitch: return "pitch";
    case Motion::Roll: return "roll";
    case Motion::Translate: return "translate";
    case Motion::Scale: return "scale";
    case Motion::Mixed: return "mixed";
    case Motion::Turns: return "turns";
  }
  return "?";
}

// Angle motions replace the start pose's angle, while translation adds to the start centre.
// `shape.amplitude` scales degrees: with amplitude 1, yaw peaks at 30°. With 2 cycles over 100
// frames, frame 50 ends the first cycle, since the phase is 2π × 2 × 50 / 100 = 2π. Zero frames is
// treated as 1.
RenderPose MotionPose(Motion motion, int32_t frame, int32_t frames, const RenderPose& start, const MotionShape& shape) {
  RenderPose p = start;
  const double pi = std::numbers::pi;
  // shape.cycles full cycles over the sequence (two unless said), starting
  // at the start pose.
  const double phase = 2.0 * pi * shape.cycles * frame / std::max(frames, 1);
  // Subtracting sin 0.3 makes `wave2` zero at phase 0, so mixed roll also starts at the start
  // pose.
  const double wave = std::sin(phase), wave2 = std::sin(phase * 0.5 + 0.3) - std::sin(0.3);
  const double degree = pi / 180.0 * shape.amplitude;
  // Asymmetric scale: +25% at w = 1 and −20% at w = −1.
  auto scaleAt = [&](double w) { return w >= 0 ? 1.0 + 0.25 * w : 1.0 + 0.2 * w; };
  switch (motion) {
    case Motion::Yaw: p.yaw = static_cast<float>(30 * degree * wave); break;
    case Motion::Pitch: p.pitch = static_cast<float>(30 * degree * wave); break;
    case Motion::Roll: p.roll = static_cast<float>(15 * degree * wave); break;
    case Motion::Translate:
      p.centreX += static_cast<float>(30 * wave);
      p.centreY += static_cast<float>(18 * std::sin(phase * 0.5));
      break;
    case Motion::Scale: p.pixelsPerUnit = static_cast<float>(start.pixelsPerUnit * scaleAt(wave)); break;
    case Motion::Mixed:
      p.yaw = static_cast<float>(25 * degree * wave);
      p.pitch = static_cast<float>(15 * degree * std::sin(phase * 0.75));
      p.roll = static_cast<float>(10 * degree * wave2);
      p.centreX += static_cast<float>(15 * std::sin(phase * 0.5));
      p.pixelsPerUnit = static_cast<float>(start.pixelsPerUnit * scaleAt(0.6 * std::sin(phase * 0.35)));
      break;
    case Motion::Turns: {
      // Held angles with quick eased turns between them.
      static const double kHeld[4] = {0.0, 1.0, -1.0, 0.0};
      static const double kTurnStarts[4] = {0.15, 0.40, 0.65, 0.90};
      // `u` is the fraction of the current cycle. Turns start at 0.15, 0.40, 0.65 and 0.90 and
      // take 0.05 of a cycle each with cosine easing, through 0→0, 0→1, 1→−1 and −1→0. The latest
      // started turn decides; for example at `u` = 0.425 the second turn is halfway, giving angle
      // 0.5.
      const double cycles = shape.cycles * frame / std::max(frames, 1);
      const double u = cycles - std::floor(cycles);
      double angle = 0.0;
      for (int k = 0; k < 4; ++k) {
        const double from = kHeld[(k + 3) % 4], to = kHeld[k];
        const double t = std::clamp((u - kTurnStarts[k]) / 0.05, 0.0, 1.0);
        if (u >= kTurnStarts[k]) angle = from + (to - from) * 0.5 * (1.0 - std::cos(pi * t));
      }
      p.yaw = static_cast<float>(30 * degree * angle);
      break;
    }
  }
  return p;
}

// Writes binary P5 from the top row down, because buffers are stored bottom row first. A failed
// open also leaves the stream false, so the result reports it.
bool WritePgm(const std::string& path, const CImageBuffer& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << picture.width << " " << picture.height << "\n255\n";
  for (int32_t y = picture.height - 1; y >= 0; --y) {
    out.write(reinterpret_cast<const char*>(picture.Row(y)), picture.width);
  }
  return static_cast<bool>(out);
}

float PixelsPerUnitForEyes(double eyePixels) {
  const HeadModelData& head = BuiltinHeadModel();
  const HeadVertex &e0 = head.features[17].base, &e1 = head.features[18].base;
  // Divides by the projected eye gap per unit of `pixelsPerUnit` for the unrotated model at
  // distance 400, without applying the pose scale. For example, a gap of 0.2 with 40 eye pixels
  // gives 200.
  return static_cast<float>(eyePixels / (e1.x / (e1.z + 400.0f) - e0.x / (e0.z + 400.0f)));
}

RenderPose CentredStartPose(int32_t width, int32_t height, float eyePixels) {
  // The head is centred in the frame; every other field keeps the `RenderPose` default.
  RenderPose start;
  start.centreX = width / 2.0f;
  start.centreY = height / 2.0f;
  start.pixelsPerUnit = PixelsPerUnitForEyes(eyePixels);
  return start;
}
