/*
 * Fits a face model's pose and shape to a gray picture, frame by frame. TrackPointsLK follows
 * landmark points with the point tracker and moves the pose's translation by their mean motion.
 * RigidPhase then searches rotations and scale by coordinate descent, refining each candidate on a
 * small translation grid, and MorphPhase adjusts four shape weights greedily. Reanchor finally
 * pulls drifted or lost points back to the fitted features. Each score stamps the model at a
 * candidate pose, histogram-equalizes model and picture values over the stamped pixels and
 * correlates them; StampPose and CollectSamples fill the row pointers, sample lists and tables
 * that every later correlation reads, so Initialize must run first and these two before each
 * scoring.
 */
#include "facetrack/pose_fitting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float Length(const Vec3& v) {
  return static_cast<float>(std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                                      static_cast<double>(v.z) * v.z));
}

Vec3 Reference(CFaceModel* model, uint32_t k) {
  Vec3 p;
  model->GetReferencePoint(k, &p.x, &p.y, &p.z);
  return p;
}

// Solves the n x n system a x = b (row-major, n <= 8) by elimination with
// partial pivoting; false for a (nearly) singular matrix.
bool SolveSmall(double* a, double* b, int n) {
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    // Written as a negated comparison so that a NaN pivot also counts as singular.
    if (!(std::fabs(a[pivot * n + c]) > 1e-12)) return false;
    if (pivot != c) {
      for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
      std::swap(b[c], b[pivot]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  // Back substitution writes the solution into b, leaving a in upper-triangular form.
  for (int c = n - 1; c >= 0; --c) {
    double v = b[c];
    for (int k = c + 1; k < n; ++k) v -= a[c * n + k] * b[k];
    b[c] = v / a[c * n + c];
  }
  return true;
}

// trunc((1 - r) x 10000) with r in [-1, 1].
int32_t ErrorOf(double r) { return static_cast<int32_t>((1.0 - r) * 10000.0); }

// value / unit x 1024 toward zero; nothing for a unit of zero length.
bool Measure(float value, float unit, int32_t* out) {
  if (!(unit > 0.0f) || out == nullptr) return false;
  *out = TruncToInt32(static_cast<double>(value / unit * 1024.0f));
  return true;
}

}  // namespace

// Derives face measures from reference points 17 and 18, 7 and 8, and 6. These are the eye
// separation, a lid unit of a tenth of that separation, the distances from the nose to the eye
// midpoint and to the mouth midpoint, and the mouth width.
CFapUnits::CFapUnits(CFaceModel* model) : m_pFaceModel(model) {
  m_eyeLeft = Reference(model, 17);
  m_eyeRight = Reference(model, 18);
  m_mouthLeft = Reference(model, 7);
  m_mouthRight = Reference(model, 8);
  m_nose = Reference(model, 6);
  m_eyeSeparation = Length(m_eyeRight - m_eyeLeft);
  m_eyelidUnit = 0.1f * m_eyeSeparation;
  m_eyeNoseSeparation = Length(ScaledVec3(m_eyeLeft + m_eyeRight, 0.5f) - m_nose);
  m_mouthNoseSeparation = Length(ScaledVec3(m_mouthLeft + m_mouthRight, 0.5f) - m_nose);
  m_mouthWidth = Length(m_mouthRight - m_mouthLeft);
}

// Writes the displacement of feature i from its reference point in 1/1024 of a face measure.
// Horizontal moves of points 7 and 8 are measured against mouth width; vertical moves against the
// mouth-nose distance, or the lid unit for points 11 and 13. A 5-unit move on a mouth width of 50
// gives 102. Outputs stay untouched when either point cannot be read or i is not one of these.
void CFapUnits::MeasurePoint(uint32_t i, int32_t* out1, int32_t* out2) const {
  Vec3 now, reference;
  if (!m_pFaceModel->GetFeaturePoint(i, &now.x, &now.y, &now.z) ||
      !m_pFaceModel->GetReferencePoint(i, &reference.x, &reference.y, &reference.z)) {
    return;
  }
  const float dx = now.x - reference.x, dy = now.y - reference.y;
  switch (i) {
    case 7:
    case 8:
      Measure(dx, m_mouthWidth, out1);
      Measure(dy, m_mouthNoseSeparation, out2);
      break;
    case 11:
    case 13:
      // These points have no horizontal measure, so out1 is set to 0.
      if (out1 != nullptr) *out1 = 0;
      Measure(dy, m_eyelidUnit, out2);
      break;
    case 15:
    case 16:
      if (out1 != nullptr) *out1 = 0;
      Measure(dy, m_mouthNoseSeparation, out2);
      break;
    default:
      break;
  }
}

// weights[0] moves the targets of features 9 and 10 vertically by that fraction of the eye-nose
// separation, scaled by m_browWeight. The other three weights go to SetDeformation.
bool CFapUnits::ApplyShapeWeights(const float weights[4]) const {
  for (uint32_t k : {9u, 10u}) {
    Vec3 p = Reference(m_pFaceModel, k);
    p.y += m_eyeNoseSeparation * weights[0] * m_browWeight;
    m_pFaceModel->SetFeatureTarget(k, p.x, p.y, p.z);
  }
  m_pFaceModel->SetDeformation(0, weights[1], weights[2], weights[3]);
  return true;
}

// Tracked slot i always refers to kTrackedFeatures[i].
CPoseFitter::CPoseFitter() : m_stampView(nullptr) {
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) m_features[i].feature = kTrackedFeatures[i];
}

// Sizes above 8192 are refused, which bounds m_sampleColumns. That buffer holds one entry per
// pixel so that every pixel of a box can be a sample. The model and tracker are stored as given;
// TrackPointsLK does nothing when either is null.
bool CPoseFitter::Initialize(int32_t width, int32_t height, CFaceModel* model, CLkPointTracker* lkTracker) {
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
  m_width = width;
  m_height = height;
  m_pFaceModel = model;
  m_pLkTracker = lkTracker;
  m_pictureHistogram.assign(256, 0);
  m_modelHistogram.assign(256, 0);
  m_frameRows.assign(static_cast<size_t>(height), nullptr);
  m_stampRows.assign(static_cast<size_t>(height), nullptr);
  m_rowCounts.assign(static_cast<size_t>(height), 0);
  m_sampleColumns.assign(static_cast<size_t>(width) * height, 0);
  return true;
}

// The pyramid region is the model's bounding box (left, right, top, bottom), widened by a tenth of
// the picture width and clamped to the picture. At width 320 the margin is 32 pixels.
bool CPoseFitter::TrackPointsLK(const CImageBuffer& current, const CImageBuffer& previous) {
  if (m_pFaceModel == nullptr || m_pLkTracker == nullptr) return true;
  int32_t box[4];
  m_pFaceModel->GetBoundingBox(box);
  const int32_t margin = (16 * m_width) / 160;
  auto clamp = [](int32_t v, int32_t last) { return v < 1 ? 0 : (v >= last ? last : v); };
  const int32_t region[4] = {clamp(box[0] - margin, m_width - 1), clamp(box[1] + margin, m_width - 1),
                             clamp(box[2] - margin, m_height - 1), clamp(box[3] + margin, m_height - 1)};
  m_pLkTracker->BuildPyramids(&previous, &current, region);
  // Positions before tracking, kept so each point's motion can be measured.
  m_savedPoints = m_trackedPoints;
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    if (m_trackedPoints[i].state != LK_TRACKED) continue;
    // Each guess extrapolates from the last position by the velocity left over from the previous
    // frame.
    m_predictedPoints[i] = {LK_TRACKED, m_trackedPoints[i].x + m_velocity[0], m_trackedPoints[i].y + m_velocity[1]};
  }
  m_pLkTracker->TrackPoints(9, m_trackedPoints.data(), m_predictedPoints.data(), kTrackedFeatureCount);
  // Mean motion is taken over the points still tracked. With none tracked it is zero, and the pose
  // stays put.
  double sx = 0, sy = 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    if (m_trackedPoints[i].state != LK_TRACKED) continue;
    sx += m_trackedPoints[i].x - m_savedPoints[i].x;
    sy += m_trackedPoints[i].y - m_savedPoints[i].y;
    ++n;
  }
  const float mx = n > 0 ? static_cast<float>(sx / n) : 0.0f;
  const float my = n > 0 ? static_cast<float>(sy / n) : 0.0f;
  m_pose[POSE_TX] += mx;
  m_pose[POSE_TY] += my;
  m_pFaceModel->SetPose(m_pose);
  // Half the mean motion is carried as velocity for the next prediction. A mean of (4, -2) gives
  // (2, -1).
  m_velocity[0] = 0.5f * mx;
  m_velocity[1] = 0.5f * my;
  return true;
}

// Poses the model at candidate, stamps its projection and caches a row pointer for each picture
// row. Each stamp pixel has two bytes: the model value at 2x and the stamp id at 2x + 1. The id is
// compared with m_stamp to pick out this pose's pixels.
bool CPoseFitter::StampPose(const float candidate[6], const CImageBuffer& current, int32_t box[4]) {
  if (m_pFaceModel == nullptr || current.pixels == nullptr || current.width != m_width || current.height != m_height) {
    return false;
  }
  m_pFaceModel->SetPose(candidate);
  m_pFaceModel->Project();
  const uint8_t fill = 0;
  m_stamp = m_pFaceModel->StampVertices(&fill, box);
  m_pFaceModel->GetStampImage(&m_stampView);
  if (m_stampView.pixels == nullptr || m_stampView.height != m_height || m_stampView.width != 2 * m_width) return false;
  for (int32_t y = 0; y < m_height; ++y) {
    m_stampRows[y] = m_stampView.Row(y);
    m_frameRows[y] = current.Row(y);
  }
  return true;
}

// Selects stamped pixels inside box shifted by (dx, dy) and counts picture and model values in two
// histograms. It records each sample's column, and each row's sample count, in scan order. The
// tables then map values into low..high by cumulative count: with low 25, high 230 and 205 samples
// the step is 1, so a value with 100 samples at or below it maps to 125. Returns the sample count;
// with none, the tables are left as they were.
uint32_t CPoseFitter::CollectSamples(const CImageBuffer& current, int32_t low, int32_t high, uint32_t stampValue,
                                     int32_t box[4], int32_t dx, int32_t dy) {
  std::fill(m_pictureHistogram.begin(), m_pictureHistogram.end(), 0);
  std::fill(m_modelHistogram.begin(), m_modelHistogram.end(), 0);
  const int32_t w = current.width, h = current.height;
  // Cuts the box so that every shifted pixel lies inside the picture. The caller's box is changed
  // in place.
  if (box[2] + dy < 0) box[2] = -dy;
  if (box[3] + dy > h - 1) box[3] = h - dy - 1;
  if (box[0] + dx < 0) box[0] = -dx;
  if (box[1] + dx > w - 1) box[1] = w - dx - 1;
  // The box also stays inside the model's own picture.
  box[0] = std::max(box[0], 0);
  box[2] = std::max(box[2], 0);
  box[1] = std::min(box[1], m_width - 1);
  box[3] = std::min(box[3], m_height - 1);
  std::fill(m_rowCounts.begin(), m_rowCounts.end(), 0);
  uint32_t k = 0;
  for (int32_t y = box[2]; y <= box[3]; ++y) {
    const uint8_t* stamps = m_stampRows[y];
    const uint8_t* frame = m_frameRows[y + dy];
    uint32_t inRow = 0;
    for (int32_t x = box[0]; x <= box[1]; ++x) {
      if (stamps[2 * x + 1] != stampValue) continue;
      ++m_pictureHistogram[frame[x + dx]];
      ++m_modelHistogram[stamps[2 * x]];
      m_sampleColumns[k++] = static_cast<uint32_t>(x);
      ++inRow;
    }
    m_rowCounts[y] = inRow;
  }
  if (k < 1) return 0;
  const double step = static_cast<double>(high - low) / k;
  uint32_t cp = 0, cm = 0;
  for (int32_t i = 0; i < 256; ++i) {
    cp += m_pictureHistogram[i];
    cm += m_modelHistogram[i];
    m_pictureTable[i] = static_cast<uint8_t>(static_cast<int32_t>(step * cp) + low);
    m_modelTable[i] = static_cast<uint8_t>(static_cast<int32_t>(step * cm) + low);
  }
  return k;
}

// Sum and sum of squares of the equalized model values over all collected samples, taken from the
// histogram rather than sample by sample.
void CPoseFitter::ModelSums(double& sum, double& sumSquares) const {
  sum = 0;
  sumSquares = 0;
  for (int32_t v = 0; v < 256; ++v) {
    const double b = m_modelTable[v];
    sum += m_modelHistogram[v] * b;
    sumSquares += m_modelHistogram[v] * b * b;
  }
}

uint32_t CPoseFitter::PrepareSamples(const float candidate[6], const CImageBuffer& current, int32_t box[4]) {
  if (!StampPose(candidate, current, box)) return 0;
  // Equalizes both sides into 25..230, with no shift.
  return CollectSamples(current, 25, 230, m_stamp, box, 0, 0);
}

// Returns the correlation error of the stamped model against the picture at candidate: 0 for a
// perfect match, 10000 for no correlation, or kUnscorable with too few samples. The cross-sum
// walks m_sampleColumns in the order CollectSamples wrote it, advancing row by row through
// m_rowCounts.
int32_t CPoseFitter::FitError(const float candidate[6], const CImageBuffer& current) {
  int32_t box[4];
  const uint32_t n = PrepareSamples(candidate, current, box);
  if (n == 0 || n < MinimumSamples()) return kUnscorable;
  double sa = 0, saa = 0, sb = 0, sbb = 0, sab = 0;
  for (int32_t v = 0; v < 256; ++v) {
    const double a = m_pictureTable[v];
    sa += m_pictureHistogram[v] * a;
    saa += m_pictureHistogram[v] * a * a;
  }
  ModelSums(sb, sbb);
  uint32_t index = 0;
  for (int32_t y = box[2]; y <= box[3]; ++y) {
    const uint8_t* frame = m_frameRows[y];
    const uint8_t* stamps = m_stampRows[y];
    for (uint32_t k = 0; k < m_rowCounts[y]; ++k) {
      const uint32_t x = m_sampleColumns[index++];
      sab += static_cast<double>(m_pictureTable[frame[x]]) * m_modelTable[stamps[2 * x]];
    }
  }
  const double varA = saa - sa * sa / n, varB = sbb - sb * sb / n, cov = sab - sb * sa / n;
  // A flat picture area or flat model area gives r = 0, which is an error of 10000.
  const double r = (varA > 0 && varB > 0) ? cov / std::sqrt(varA * varB) : 0.0;
  return ErrorOf(r);
}

double CPoseFitter::ShiftedCorrelation(double sa, double saa, double sab, uint32_t used) const {
  if (used < 1) return 0.0;
  // The model sums cover every collected sample while N counts only those
  // used: dropping border samples then lowers the score a little, which
  // the search relies on to stay away from the picture's edges.
  double sb = 0, sbb = 0;
  ModelSums(sb, sbb);
  const double n = used;
  // Variances in single precision.
  const auto varA = static_cast<float>(saa - sa * sa / n);
  const auto varB = static_cast<float>(sbb - sb * sb / n);
  if (!(varA > 0.0f) || !(varB > 0.0f)) return 0.0;
  return (sab - sb * sa / n) / std::sqrt(static_cast<double>(varB) * varA);
}

template <typename PixelAt>
double CPoseFitter::CorrelateShifted(const int32_t box[4], int32_t dx, int32_t dy, int32_t lastColumn, int32_t lastRow,
                                     PixelAt pixelAt) const {
  // Samples whose shifted pixel (and, for sub-pixel shifts, its right and
  // lower neighbours) would leave the picture are dropped, whole rows at once.
  const bool inside = box[2] + dy >= 0 && box[3] + dy <= lastRow && box[0] + dx >= 0 && box[1] + dx <= lastColumn;
  double sa = 0, saa = 0, sab = 0;
  uint32_t used = 0, index = 0;
  for (int32_t y = box[2]; y <= box[3]; ++y) {
    const uint32_t inRow = m_rowCounts[y];
    const int32_t sy = y + dy;
    // Bounds are only tested when part of the shifted box falls outside. A skipped row still
    // advances the index by its count, so later rows stay aligned with their columns.
    if (!inside && (sy < 0 || sy > lastRow)) {
      index += inRow;
      continue;
    }
    const uint8_t* stamps = m_stampRows[y];
    for (uint32_t k = 0; k < inRow; ++k) {
      const auto x = static_cast<int32_t>(m_sampleColumns[index++]);
      const int32_t sx = x + dx;
      if (!inside && (sx < 0 || sx > lastColumn)) continue;
      const double a = m_pictureTable[pixelAt(sx, sy)], b = m_modelTable[stamps[2 * x]];
      sa += a;
      saa += a * a;
      sab += a * b;
      ++used;
    }
  }
  return ShiftedCorrelation(sa, saa, sab, used);
}

// Whole-pixel shifts read the cached picture rows directly.
double CPoseFitter::SampleCorrelation(const int32_t box[4], uint32_t count, int32_t dx, int32_t dy) const {
  (void)count;
  return CorrelateShifted(box, dx, dy, m_width - 1, m_height - 1,
                          [&](int32_t x, int32_t y) { return m_frameRows[y][x]; });
}

// Splits the shift into a whole part and a fraction; -0.5, for example, gives -1 and 0.5. Each
// sample is interpolated from a pixel and its right and lower neighbours, so the last column and
// row are excluded to keep those neighbours in the picture.
double CPoseFitter::SampleCorrelationSubpixel(const int32_t box[4], uint32_t count, float dx, float dy) const {
  (void)count;
  const float fxFloor = std::floor(dx), fyFloor = std::floor(dy);
  const auto ix = static_cast<int32_t>(std::clamp(fxFloor, -1.0e6f, 1.0e6f));
  const auto iy = static_cast<int32_t>(std::clamp(fyFloor, -1.0e6f, 1.0e6f));
  const float fx = dx - fxFloor, fy = dy - fyFloor;
  return CorrelateShifted(box, ix, iy, m_width - 2, m_height - 2, [&](int32_t x, int32_t y) {
    const uint8_t* top = m_frameRows[y];
    const uint8_t* below = m_frameRows[y + 1];
    const float value =
        (1 - fx) * (1 - fy) * top[x] + fx * (1 - fy) * top[x + 1] + (1 - fx) * fy * below[x] + fx * fy * below[x + 1];
    return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(value), 0, 255));
  });
}

// Hill-climbs from the grid's centre over translation offsets of (column - centre) x stepScale and
// (row - centre) x stepScale; a 5 x 3 grid spans -2..2 by -1..1 steps. Each move goes to the best
// of the four neighbours that lowers the error. Cells are scored once and cached, with kUnscorable
// marking those not yet scored. The winning offset is added to candidate's translation and its
// error is returned.
int32_t CPoseFitter::EvaluatePose(float candidate[6], const CImageBuffer& current, int32_t gridWidth,
                                  int32_t gridHeight, uint32_t* sampleCount, float stepScale) {
  // The grids are small (5 x 3 at most in use); larger ones are refused.
  if (gridWidth < 1 || gridHeight < 1 || gridWidth > 64 || gridHeight > 64) return kUnscorable;
  int32_t box[4];
  std::vector<int32_t> grid(static_cast<size_t>(gridWidth) * gridHeight, kUnscorable);
  const uint32_t n = PrepareSamples(candidate, current, box);
  if (sampleCount != nullptr) *sampleCount = n;
  if (n < MinimumSamples()) return kUnscorable;
  const int32_t ci = gridHeight / 2, cj = gridWidth / 2;
  int32_t i = ci, j = cj;
  int32_t best = ErrorOf(SampleCorrelation(box, n, 0, 0));
  grid[i * gridWidth + j] = best;
  // Each move lowers the best error strictly, so the walk ends.
  for (;;) {
    const int32_t moves[4][2] = {{0, -1}, {0, 1}, {1, 0}, {-1, 0}};
    int32_t moveI = -1, moveJ = -1, moveError = best;
    for (const auto& m : moves) {
      const int32_t ni = i + m[0], nj = j + m[1];
      if (ni < 0 || nj < 0 || ni >= gridHeight || nj >= gridWidth) continue;
      int32_t& cell = grid[ni * gridWidth + nj];
      if (cell == kUnscorable) {
        const int32_t dx = nj - cj, dy = ni - ci;
        // Steps of one pixel or more use whole-pixel shifts; smaller steps interpolate.
        cell = stepScale >= 1.0f ? ErrorOf(SampleCorrelation(box, n, dx, dy))
                                 : ErrorOf(SampleCorrelationSubpixel(box, n, dx * stepScale, dy * stepScale));
      }
      // Only a strictly lower error counts, so among equal errors the first in move order wins.
      if (cell < moveError) {
        moveError = cell;
        moveI = ni;
        moveJ = nj;
      }
    }
    if (moveI < 0) break;
    i = moveI;
    j = moveJ;
    best = moveError;
  }
  candidate[POSE_TX] += static_cast<float>(j - cj) * stepScale;
  candidate[POSE_TY] += static_cast<float>(i - ci) * stepScale;
  return best;
}

// Mean of the tracked features' model points. A feature that cannot be read adds nothing but still
// counts in the divisor.
Vec3 CPoseFitter::TrackedFeatureCentre() const {
  Vec3 sum{0.0f, 0.0f, 0.0f};
  for (uint32_t f : kTrackedFeatures) {
    Vec3 p;
    if (m_pFaceModel->GetFeaturePoint(f, &p.x, &p.y, &p.z)) sum = sum + p;
  }
  return ScaledVec3(sum, 1.0f / static_cast<float>(kTrackedFeatureCount));
}

namespace {

// The landmark pose is believed only with its points within this share of
// the eye distance of their projections (root mean square) and turned by
// at most this many radians from the last frame on any axis.
constexpr double kLandmarkFitResidual = 0.08;
constexpr float kLandmarkTurnPerFrame = 0.3f;
// Turns (about y, radians) up to which the tracked points are re-anchored
// on a good fit.
constexpr float kReanchorTurn = 0.7f;

}  // namespace

// Fits the pose whose projections of the tracked features best match the tracked points, iterating
// from the current pose. It needs at least six points, which give twelve residuals for six
// unknowns. For eyes 60 pixels apart, the residual limit below is 4.8 pixels.
bool CPoseFitter::PoseFromTrackedPoints(float out[6]) const {
  Vec3 model[kTrackedFeatureCount];
  float target[kTrackedFeatureCount][2];
  uint32_t n = 0;
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    if (m_trackedPoints[i].state != LK_TRACKED) continue;
    if (!m_pFaceModel->GetFeaturePoint(kTrackedFeatures[i], &model[n].x, &model[n].y, &model[n].z)) continue;
    target[n][0] = m_trackedPoints[i].x;
    target[n][1] = m_trackedPoints[i].y;
    ++n;
  }
  if (n < 6) return false;
  // Residuals of a pose: projected feature points minus tracked points.
  auto residuals = [&](const float pose[6], double* r) {
    m_pFaceModel->SetPose(pose);
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
      float u = 0.0f, v = 0.0f;
      m_pFaceModel->ProjectPoint(model[i].x, model[i].y, model[i].z, &u, &v);
      r[2 * i] = static_cast<double>(u) - target[i][0];
      r[2 * i + 1] = static_cast<double>(v) - target[i][1];
      sum += r[2 * i] * r[2 * i] + r[2 * i + 1] * r[2 * i + 1];
    }
    return sum;
  };
  float pose[6];
  std::memcpy(pose, m_pose, sizeof(pose));
  double r[2 * kTrackedFeatureCount], rt[2 * kTrackedFeatureCount];
  const double start = residuals(pose, r);
  double cost = start, lambda = 1e-3;
  // Damped Gauss-Newton over the six pose values with a numeric Jacobian;
  // a few steps suffice from the last frame's pose.
  static const float kDelta[6] = {1e-3f, 1e-3f, 1e-3f, 1e-3f, 0.05f, 0.05f};
  for (int iteration = 0; iteration < 8; ++iteration) {
    double jacobian[6][2 * kTrackedFeatureCount];
    for (int k = 0; k < 6; ++k) {
      float moved[6];
      std::memcpy(moved, pose, sizeof(moved));
      moved[k] += kDelta[k];
      residuals(moved, rt);
      // Forward differences: each pose value is nudged by its own kDelta.
      for (uint32_t e = 0; e < 2 * n; ++e) jacobian[k][e] = (rt[e] - r[e]) / kDelta[k];
    }
    constexpr int m = 6;
    double a[m * m], b[m];
    for (int i = 0; i < m; ++i) {
      b[i] = 0.0;
      for (uint32_t e = 0; e < 2 * n; ++e) b[i] -= jacobian[i][e] * r[e];
      for (int j = 0; j < m; ++j) {
        double v = 0.0;
        for (uint32_t e = 0; e < 2 * n; ++e) v += jacobian[i][e] * jacobian[j][e];
        a[i * m + j] = v;
      }
    }
    // Scaling the diagonal by 1 + lambda blends Gauss-Newton steps (small lambda) with short
    // gradient steps (large lambda). An accepted step cuts lambda by a factor of 0.3; a rejected
    // one raises it tenfold.
    for (int i = 0; i < m; ++i) a[i * m + i] *= 1.0 + lambda;
    if (!SolveSmall(a, b, m)) break;
    float trial[6];
    for (int k = 0; k < m; ++k) trial[k] = pose[k] + static_cast<float>(b[k]);
    const double trialCost = residuals(trial, rt);
    if (trialCost < cost) {
      std::memcpy(pose, trial, sizeof(pose));
      std::memcpy(r, rt, sizeof(r));
      const double gain = cost - trialCost;
      cost = trialCost;
      lambda *= 0.3;
      // Stops once the cost falls by less than 1e-4 per point.
      if (gain < 1e-4 * n) break;
    } else {
      lambda *= 10.0;
    }
  }
  m_pFaceModel->SetPose(m_pose);
  // Negated comparisons also reject a NaN cost or a NaN scale.
  if (!(cost < start) || !(pose[POSE_SCALE] > 0.0f)) return false;
  // Points that no rigid pose brings near (some of them slid off their
  // features) or a pose far from the last one say more about the points
  // than about the face.
  const double eyes = std::hypot(m_features[1].x - m_features[0].x, m_features[1].y - m_features[0].y);
  if (!(std::sqrt(cost / n) <= kLandmarkFitResidual * eyes)) return false;
  for (uint32_t k : {POSE_ROT_Y, POSE_ROT_Z, POSE_ROT_X})
    if (!(std::fabs(pose[k] - m_pose[k]) <= kLandmarkTurnPerFrame)) return false;
  std::memcpy(out, pose, sizeof(pose));
  return true;
}

// Mean distance from the tracked points to the fitted feature projections, as a share of eye
// distance; 3 pixels with eyes 60 apart gives 0.05. Returns -1 with fewer than six points or no
// positive eye distance.
double CPoseFitter::LandmarkDrift(double eyes) const {
  double sum = 0.0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    if (m_trackedPoints[i].state != LK_TRACKED) continue;
    sum += std::hypot(m_trackedPoints[i].x - m_features[i].x, m_trackedPoints[i].y - m_features[i].y);
    ++n;
  }
  if (n < 6 || !(eyes > 0.0)) return -1.0;
  return sum / n / eyes;
}

// Runs coordinate descent on rotations and scale from the current pose, after trying the landmark
// pose once. A round keeps making passes while a pass improves, up to four passes. If a second
// round is allowed and the round's first pass improved, t and d are halved, k is replaced by its
// square root, and the search repeats. Too high an error or too large a turn marks the face lost.
RigidPhaseResult CPoseFitter::RigidPhase(const CImageBuffer& current) {
  RigidPhaseResult result;
  // The coarse mode accepts errors up to 6484, a correlation of about 0.35; otherwise the limit is
  // 5078, about 0.49.
  const int32_t threshold = m_coarse ? 6484 : 5078;
  int32_t rounds = m_secondRound ? 2 : 1;
  // k = sqrt(1.04), about 1.02, so each scale candidate changes the size by about 2 percent.
  float t = 1.0f, d = 0.02f, k = std::sqrt(1.04f);
  m_pFaceModel->ResetFeatureTargets();
  float b[6];
  std::memcpy(b, m_pose, sizeof(b));
  const Vec3 pivot = TrackedFeatureCentre();
  int32_t best = FitError(b, current);
  {
    // The tracked landmarks follow the face's own features from frame to
    // frame; the pose they imply is tried once and taken when the picture
    // agrees with it better.
    float landmarks[6];
    if (PoseFromTrackedPoints(landmarks)) {
      uint32_t samples = 0;
      const int32_t error = EvaluatePose(landmarks, current, RigidGridWidth(landmarks[POSE_ROT_Y]), 3, &samples, t);
      if (error < best) {
        std::memcpy(b, landmarks, sizeof(b));
        best = error;
      }
    }
  }
  int32_t inRound = 0;
  for (;;) {
    // Eight candidates, each one value away from the best pose.
    float candidates[8][6];
    for (auto& c : candidates) std::memcpy(c, b, sizeof(b));
    candidates[0][POSE_ROT_X] += d;
    candidates[1][POSE_ROT_X] -= d;
    candidates[2][POSE_ROT_Z] += d;
    candidates[3][POSE_ROT_Z] -= d;
    candidates[4][POSE_ROT_Y] += d;
    candidates[5][POSE_ROT_Y] -= d;
    candidates[6][POSE_SCALE] *= k;
    candidates[7][POSE_SCALE] /= k;
    // The pose turns about the model origin, well behind the face, so a
    // turn alone would also slide the face sideways by more than the
    // translation grid can take back, and the true turn would score worse
    // than a smaller one. Each turned candidate is shifted so that the
    // tracked landmarks' centre stays where it is in the picture.
    float pivotU = 0.0f, pivotV = 0.0f;
    m_pFaceModel->SetPose(b);
    m_pFaceModel->ProjectPoint(pivot.x, pivot.y, pivot.z, &pivotU, &pivotV);
    for (int32_t c = 0; c < 6; ++c) {
      float u = 0.0f, v = 0.0f;
      m_pFaceModel->SetPose(candidates[c]);
      m_pFaceModel->ProjectPoint(pivot.x, pivot.y, pivot.z, &u, &v);
      candidates[c][POSE_TX] += pivotU - u;
      candidates[c][POSE_TY] += pivotV - v;
    }
    const float turn = std::fabs(b[POSE_ROT_Y]);
    const int32_t gridWidth = RigidGridWidth(b[POSE_ROT_Y]);
    const int32_t e = best;
    ++result.iterations;
    int32_t errors[8];
    uint32_t samples = 0;
    for (int32_t c = 0; c < 8; ++c) errors[c] = EvaluatePose(candidates[c], current, gridWidth, 3, &samples, t);
    // A strongly turned head: the rotation candidate that turns it further
    // borrows from the other one when only that one improves.
    if (turn > 0.8f) {
      int32_t& up = errors[4];
      int32_t& down = errors[5];
      // At a turn of 1.0, u = (1 - 0.23 x 2.3255813) x 1.8, about 0.84, so each rewritten error
      // takes about 84 percent of the other. The second assignment reads up after it has already
      // been rewritten.
      const double u = (1.0 - (1.23 - turn) * 2.3255813) * 1.8;
      if ((b[POSE_ROT_Y] > 0.8f && e - up > 0 && down - up > 0) || (b[POSE_ROT_Y] < -0.8f && e - down > 0 && up - down > 0)) {
        up = static_cast<int32_t>(down * u + up * (1.0 - u) + 0.5);
        down = static_cast<int32_t>(up * u + down * (1.0 - u) + 0.5);
      }
    }
    // Scale is tried first, then the x, z and y turns. Each improving candidate replaces the best
    // pose outright, so the result is the last candidate in this order to beat the running best,
    // not a combination of them.
    static const int32_t kOrder[8] = {6, 7, 0, 1, 2, 3, 4, 5};
    int32_t replaced = 0;
    for (int32_t c : kOrder) {
      if (errors[c] < best) {
        std::memcpy(b, candidates[c], sizeof(b));
        best = errors[c];
        ++replaced;
      }
    }
    ++inRound;
    if (inRound <= 3 && replaced > 0) continue;
    if (best > threshold || std::fabs(b[POSE_ROT_Y]) >= 1.57f || std::fabs(b[POSE_ROT_X]) >= 0.85f ||
        std::fabs(b[POSE_ROT_Z]) >= 1.57f) {
      result.lost = true;
      break;
    }
    --rounds;
    // Another round runs only when rounds remain and the round's first pass improved.
    if (rounds <= 0 || inRound <= 1) break;
    inRound = 0;
    t *= 0.5f;
    d *= 0.5f;
    k = std::sqrt(k);
  }
  // Keeps the chosen pose, projects the model at it, and stores the feature projections in
  // m_features for Reanchor, LandmarkDrift and the next landmark fit.
  std::memcpy(m_pose, b, sizeof(b));
  m_pFaceModel->SetPose(m_pose);
  m_pFaceModel->Project();
  m_pFaceModel->ProjectFeaturePoints(m_features.data(), kTrackedFeatureCount);
  result.error = best;
  return result;
}

// Greedy search on four shape weights in steps of 0.1, for at most 16 rounds. Each round tries
// eight single-weight changes from the same weights and takes the lowest-error one that beats the
// best so far. Weight 2 stays below 2.0 going up and at or above -0.1 going down; weight 3 stays
// within 0 to 1. Scoring deforms the model, so the chosen weights are applied once more at the
// end.
MorphPhaseResult CPoseFitter::MorphPhase(const CImageBuffer& current) {
  MorphPhaseResult result;
  CFapUnits units(m_pFaceModel);
  float m[4];
  std::memcpy(m, m_shapeWeights, sizeof(m));
  auto score = [&](const float weights[4]) {
    units.ApplyShapeWeights(weights);
    m_pFaceModel->Deform();
    return FitError(m_pose, current);
  };
  int32_t best = score(m);
  for (int32_t iteration = 0; iteration < 16; ++iteration) {
    // Order: jaw up and down, lids, smile, brows.
    struct Candidate {
      uint32_t weight;
      float step;
    };
    static const Candidate kCandidates[8] = {{2, 0.1f}, {2, -0.1f}, {3, 0.1f}, {3, -0.1f},
                                             {1, 0.1f}, {1, -0.1f}, {0, 0.1f}, {0, -0.1f}};
    float chosen[4];
    std::memcpy(chosen, m, sizeof(m));
    const int32_t current_best = best;
    bool improved = false;
    for (const Candidate& c : kCandidates) {
      float trial[4];
      std::memcpy(trial, m, sizeof(m));
      trial[c.weight] += c.step;
      bool scored = true;
      if (c.weight == 2) scored = c.step > 0 ? trial[2] < 2.0f : trial[2] >= -0.1f;
      if (c.weight == 3) scored = c.step > 0 ? trial[3] <= 1.0f : trial[3] >= 0.0f;
      // A change outside its bounds gets the round's starting error, which can never beat best.
      const int32_t error = scored ? score(trial) : current_best;
      if (error < best) {
        best = error;
        std::memcpy(chosen, trial, sizeof(chosen));
        improved = true;
      }
    }
    if (!improved) break;
    std::memcpy(m, chosen, sizeof(m));
    ++result.iterations;
  }
  std::memcpy(m_shapeWeights, m, sizeof(m));
  units.ApplyShapeWeights(m);
  m_pFaceModel->Deform();
  result.error = best;
  return result;
}

// Runs only after a good rigid fit, with error below 1992 (correlation above about 0.8), on a
// moderate pose. Any tracked point more than a tenth of the eye distance from its fitted feature,
// 6 pixels for eyes 60 apart, is moved onto that feature. Every lost point is revived at its
// feature.
void CPoseFitter::Reanchor(int32_t rigidError) {
  // The points are pulled back on heads turned up to kReanchorTurn, not only
  // near frontal ones: the landmark pose of the next frames rests on them,
  // and left to drift through a held turn they pointed it the wrong way on
  // the turn back.
  if (rigidError >= 1992 || std::fabs(m_pose[POSE_ROT_Y]) >= kReanchorTurn || std::fabs(m_pose[POSE_ROT_X]) >= 0.25f ||
      std::fabs(m_pose[POSE_ROT_Z]) >= 0.34f) {
    return;
  }
  const float eyes = std::hypot(m_features[1].x - m_features[0].x, m_features[1].y - m_features[0].y);
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    if (m_trackedPoints[i].state != LK_TRACKED) continue;
    if (std::hypot(m_trackedPoints[i].x - m_features[i].x, m_trackedPoints[i].y - m_features[i].y) > 0.1f * eyes) {
      m_trackedPoints[i].x = m_features[i].x;
      m_trackedPoints[i].y = m_features[i].y;
    }
  }
  for (uint32_t i = 0; i < kTrackedFeatureCount; ++i) {
    if (m_trackedPoints[i].state != LK_LOST) continue;
    m_trackedPoints[i] = {LK_TRACKED, m_features[i].x, m_features[i].y};
  }
}
