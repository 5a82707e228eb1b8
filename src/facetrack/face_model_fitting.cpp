#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "facetrack/face_model.h"

namespace {

// Rows 0 to 2 of a row-major 4 x 4 matrix applied to (p, 1).
Vec3 Apply(const float m[16], const Vec3& p) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

float Distance(const Vec3& a, const Vec3& b) {
  double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y, dz = static_cast<double>(a.z) - b.z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

struct CellSlot {
  bool used = false;
  uint32_t vertex = 0;
  uint32_t texcoord = 0;
};

struct Cell {
  CellSlot first;
  CellSlot second;
};

}  // namespace

bool CFaceModel::SetMask(const CImageBuffer* mask) {
  if (mask == nullptr || mask->pixels == nullptr || mask->width != kVisibilityMaskSide ||
      mask->height != kVisibilityMaskSide) {
    return false;
  }
  for (int32_t y = 0; y < kVisibilityMaskSide; ++y) {
    const uint8_t* in = mask->Row(y);
    uint8_t* out = m_textureImage.Row(y);
    for (int32_t x = 0; x < kVisibilityMaskSide; ++x) out[2 * x + 1] = in[x];
  }
  for (auto& t : m_triangles) t.visible = 1;
  ReduceToVisibleVertices();
  return true;
}

void CFaceModel::ReduceToVisibleVertices() {
  const auto vertexCount = static_cast<uint32_t>(m_base.size());
  // 1. Records of the base positions (model units) and their box, which
  // starts from the picture's corners.
  int32_t xMin = m_width - 1, xMax = 0, yMin = m_height - 1, yMax = 0;
  for (uint32_t i = 0; i < vertexCount; ++i) {
    m_records[i].x = RoundToInt32(m_base[i].x);
    m_records[i].y = RoundToInt32(m_base[i].y);
    m_records[i].z64 = RoundToInt32(static_cast<double>(m_base[i].z) * 64.0);
    xMin = std::min(xMin, m_records[i].x);
    xMax = std::max(xMax, m_records[i].x);
    yMin = std::min(yMin, m_records[i].y);
    yMax = std::max(yMax, m_records[i].y);
  }
  // 2. Grid cells, one kept vertex each (plus one feature vertex).
  const int64_t step = (m_option != 0 || static_cast<int64_t>(m_width) * m_height < 5000) ? 7 : 1;
  const int64_t gridWidth = (static_cast<int64_t>(xMax) - xMin) / step + 1;
  auto cellOf = [&](uint32_t v) {
    return (static_cast<int64_t>(m_records[v].x) - xMin) / step + ((static_cast<int64_t>(m_records[v].y) - yMin) / step) * gridWidth;
  };
  // 3. Occupied cells only, in cell order, so that the walk below visits
  // rows by increasing column without a dense grid.
  std::map<int64_t, Cell> cells;
  const std::array<uint32_t, kFeaturePointCount> nearest = m_nearest;
  auto isFeatureVertex = [&](uint32_t v) { return std::find(nearest.begin(), nearest.end(), v) != nearest.end(); };
  const int32_t texels = kVisibilityMaskSide;
  // 4. Front-facing triangles (negative orientation of the rounded corners)
  // offer their corners.
  for (const auto& t : m_triangles) {
    const VertexRecord& r0 = m_records[t.vertex[0]];
    const VertexRecord& r1 = m_records[t.vertex[1]];
    const VertexRecord& r2 = m_records[t.vertex[2]];
    int64_t cross = (static_cast<int64_t>(r1.x) - r0.x) * (static_cast<int64_t>(r2.y) - r0.y) -
                    (static_cast<int64_t>(r1.y) - r0.y) * (static_cast<int64_t>(r2.x) - r0.x);
    if (cross >= 0) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t v = t.vertex[k];
      uint32_t tc = t.texcoord[k];
      Cell& cell = cells[cellOf(v)];
      if (!cell.first.used) {
        const TexturePoint& uv = m_texcoords[tc];
        int32_t column = uv.u / 128, row = uv.v / 128;
        if (column < 0 || row < 0 || column > texels - 2 || row > texels - 2) continue;
        int32_t fx = (uv.u / 2) % 64, fy = (uv.v / 2) % 64;
        const uint8_t* top = m_textureImage.Row(row);
        const uint8_t* below = m_textureImage.Row(row + 1);
        int32_t m00 = top[2 * column + 1], m01 = top[2 * column + 3];
        int32_t m10 = below[2 * column + 1], m11 = below[2 * column + 3];
        int32_t m = ((m00 * (64 - fx) + m01 * fx) * (64 - fy) + (m10 * (64 - fx) + m11 * fx) * fy) / 4096;
        if (m > 200) cell.first = {true, v, tc};
      } else if (!cell.second.used && isFeatureVertex(v)) {
        cell.second = {true, v, tc};
      }
    }
  }
  // 5. Emit the kept vertices cell by cell.
  std::vector<Vec3> base;
  std::array<std::vector<Vec3>, kModeCount> modes;
  std::vector<uint8_t> eyeMode;
  std::vector<NeighbourWeights> correspondence, feature;
  std::vector<TexturePoint> texcoords;
  auto emit = [&](const CellSlot& slot) {
    uint32_t v = slot.vertex;
    auto index = static_cast<uint32_t>(base.size());
    base.push_back(m_base[v]);
    for (uint32_t m = 0; m < kModeCount; ++m) modes[m].push_back(m_modes[m][v]);
    eyeMode.push_back(m_eyeMode[v]);
    correspondence.push_back(m_correspondenceWeights[v]);
    feature.push_back(m_featureWeights[v]);
    texcoords.push_back(m_texcoords[slot.texcoord]);
    for (uint32_t j = 0; j < kFeaturePointCount; ++j) {
      if (nearest[j] == v) m_nearest[j] = index;
    }
  };
  for (const auto& [index, cell] : cells) {
    if (!cell.first.used) continue;
    emit(cell.first);
    if (cell.second.used && cell.second.vertex != cell.first.vertex) emit(cell.second);
  }
  // 6. The kept vertices replace the per-vertex arrays; triangles, edges,
  // neighbours and the half texture coordinates stay as they were.
  const size_t kept = base.size();
  m_base = std::move(base);
  for (uint32_t m = 0; m < kModeCount; ++m) m_modes[m] = std::move(modes[m]);
  m_eyeMode = std::move(eyeMode);
  m_correspondenceWeights = std::move(correspondence);
  m_featureWeights = std::move(feature);
  m_texcoords = std::move(texcoords);
  m_adapted.resize(kept);
  m_current.resize(kept);
  m_projected.resize(kept);
  m_records.resize(kept);
  m_values.resize(kept);
}

bool CFaceModel::FitSimilarity2D(const float* modelX, const float* modelY, const float* x, const float* y, uint32_t n,
                                 float aspect[16], float similarity[16]) const {
  if (n < 3 || n > 65536) return false;
  double mxSum = 0, mySum = 0, xSum = 0, ySum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    mxSum += modelX[i];
    mySum += modelY[i];
    xSum += x[i];
    ySum += y[i];
  }
  const auto mxMean = static_cast<float>(mxSum / n), myMean = static_cast<float>(mySum / n);
  const auto xMean = static_cast<float>(xSum / n), yMean = static_cast<float>(ySum / n);
  CRowMatrix design(4, 2 * n, 4, m_pAllocator);
  std::vector<float> rhs(2 * static_cast<size_t>(n));
  if (!design.Valid()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    float dx = modelX[i] - mxMean, dy = modelY[i] - myMean;
    float* even = design[2 * i];
    float* odd = design[2 * i + 1];
    even[0] = dx, even[1] = dy, even[2] = 0.0f, even[3] = 0.0f;
    odd[0] = 0.0f, odd[1] = 0.0f, odd[2] = dx, odd[3] = dy;
    rhs[2 * i] = x[i] - xMean;
    rhs[2 * i + 1] = y[i] - yMean;
  }
  float abce[4];
  if (!SolveNormalEquations(design.Rows(), 4, 2 * n, rhs.data(), abce, m_pAllocator)) return false;
  const float a = abce[0], b = abce[1], c = abce[2], e = abce[3];
  const float s1 = std::sqrt(a * a + c * c), s2 = std::sqrt(b * b + e * e);
  if (!(s1 > 0.0f) || !(s2 > 0.0f) || !std::isfinite(s1) || !std::isfinite(s2)) return false;
  const float kc = (e / s2 + a / s1) / 2.0f, ks = (c / s1 - b / s2) / 2.0f;
  const float phi = std::atan2(ks, kc);
  const float ratio = s1 / s2;
  const float aspectMatrix[16] = {ratio, 0, 0, 0, 0, 1, 0, 0, 0, 0, ratio, 0, 0, 0, 0, 1};
  std::memcpy(aspect, aspectMatrix, sizeof(aspectMatrix));
  const float cs = s2 * std::cos(phi), sn = s2 * std::sin(phi);
  // The translation is the difference of the means as they stand, without
  // scaling and turning the model mean: the start fit's per-point residual
  // correction absorbs the difference, and the start pose depends on it.
  const float sim[16] = {cs, -sn, 0, xMean - mxMean, sn, cs, 0, yMean - myMean, 0, 0, s2, 0, 0, 0, 0, 1};
  std::memcpy(similarity, sim, sizeof(sim));
  return true;
}

bool CFaceModel::PoseFromCorrespondences(const FeatureProjection* list, uint32_t count) {
  if (list == nullptr || count < 3 || count > kFeaturePointCount) return false;
  for (uint32_t j = 0; j < count; ++j) {
    if (list[j].feature >= kFeaturePointCount || !std::isfinite(list[j].x) || !std::isfinite(list[j].y)) return false;
  }
  const float d = m_cameraDistance;
  // 2-3. Similarity of the base feature points' perspective positions to the
  // picture points.
  float mx[kFeaturePointCount], my[kFeaturePointCount], px[kFeaturePointCount], py[kFeaturePointCount];
  for (uint32_t j = 0; j < count; ++j) {
    const Vec3& f = m_featureBase[list[j].feature];
    if (!(f.z + d > 0.0f)) return false;
    mx[j] = f.x / (f.z + d);
    my[j] = f.y / (f.z + d);
    px[j] = list[j].x;
    py[j] = list[j].y;
  }
  float aspect[16], similarity[16], inverse[16];
  if (!FitSimilarity2D(mx, my, px, py, count, aspect, similarity)) return false;
  if (!InvertMatrix(similarity, inverse, m_pAllocator)) return false;
  // Everything below is computed aside and committed only when every
  // perspective division is defined, so a degenerate fit changes nothing.
  const size_t n = m_base.size();
  std::vector<Vec3> adapted(n);
  std::array<Vec3, kFeaturePointCount> reference{};
  for (size_t i = 0; i < n; ++i) adapted[i] = Apply(aspect, m_base[i]);
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) reference[k] = Apply(aspect, m_featureBase[k]);
  for (const Vec3& p : adapted) {
    if (!(p.z + d > 0.0f)) return false;
  }
  for (const Vec3& p : reference) {
    if (!(p.z + d > 0.0f)) return false;
  }
  // 7-8. Each vertex and feature point follows its three nearest pairs.
  std::vector<NeighbourWeights> weights(n);
  std::array<NeighbourWeights, kFeaturePointCount> featureWeights{};
  float distances[kFeaturePointCount];
  for (size_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < count; ++j) distances[j] = Distance(adapted[i], reference[list[j].feature]);
    weights[i] = NearestThreeWeights(distances, count);
  }
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    for (uint32_t j = 0; j < count; ++j) distances[j] = Distance(reference[k], reference[list[j].feature]);
    featureWeights[k] = NearestThreeWeights(distances, count);
  }
  // 10. Residuals of the paired points under the similarity.
  auto mapped = [&](const Vec3& p) { return Apply(similarity, Vec3{p.x / (p.z + d), p.y / (p.z + d), p.z}); };
  float rx[kFeaturePointCount], ry[kFeaturePointCount];
  for (uint32_t j = 0; j < count; ++j) {
    Vec3 q = mapped(reference[list[j].feature]);
    rx[j] = list[j].x - q.x;
    ry[j] = list[j].y - q.y;
  }
  // 11-12. Move each point in its own depth plane by its weighted residual.
  auto bend = [&](const Vec3& p, const NeighbourWeights& w) {
    Vec3 q = mapped(p);
    for (uint32_t m = 0; m < 3; ++m) {
      q.x += w.weight[m] * rx[w.index[m]];
      q.y += w.weight[m] * ry[w.index[m]];
    }
    Vec3 back = Apply(inverse, q);
    return Vec3{back.x * (p.z + d), back.y * (p.z + d), p.z};
  };
  for (size_t i = 0; i < n; ++i) adapted[i] = bend(adapted[i], weights[i]);
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) reference[k] = bend(reference[k], featureWeights[k]);

  m_adapted = adapted;
  m_current = std::move(adapted);
  m_reference = reference;
  m_targets = reference;
  m_correspondenceWeights = std::move(weights);
  m_featureCorrespondenceWeights = featureWeights;
  std::memcpy(m_imageMapping, similarity, sizeof(m_imageMapping));
  m_baseTranslation[0] = similarity[3];
  m_baseTranslation[1] = similarity[7];
  const float startPose[6] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  SetPose(startPose);
  return true;
}

bool CFaceModel::SampleVertices(const CImageBuffer* picture) {
  if (picture == nullptr || picture->pixels == nullptr) return true;
  for (size_t i = 0; i < m_projected.size(); ++i) {
    int32_t x = TruncToInt32(m_projected[i].x);
    int32_t y = TruncToInt32(m_projected[i].y);
    if (x >= 0 && x < picture->width && y >= 0 && y < picture->height) m_values[i] = picture->Row(y)[x];
  }
  return true;
}

uint8_t CFaceModel::StampVertices(const uint8_t* fill, int32_t box[4]) {
  const size_t n = m_projected.size();
  std::vector<int32_t> xs(n), ys(n);
  int32_t xMin = m_width - 1, xMax = 0, yMin = m_height - 1, yMax = 0;
  for (size_t i = 0; i < n; ++i) {
    xs[i] = TruncToInt32(static_cast<double>(m_projected[i].x) + 0.5);
    ys[i] = TruncToInt32(static_cast<double>(m_projected[i].y) + 0.5);
    if (m_projected[i].x == kBehindCamera) continue;
    xMin = std::min(xMin, xs[i]);
    xMax = std::max(xMax, xs[i]);
    yMin = std::min(yMin, ys[i]);
    yMax = std::max(yMax, ys[i]);
  }
  xMin = std::max(xMin, 0);
  xMax = std::min(xMax, m_width - 1);
  yMin = std::max(yMin, 0);
  yMax = std::min(yMax, m_height - 1);
  if (m_stampCounter == 255) m_stampCounter = 0;
  if (m_stampCounter == 0) m_stampImage.Fill(fill != nullptr ? *fill : 0);
  const uint8_t stamp = ++m_stampCounter;
  if (box != nullptr) {
    box[0] = xMin;
    box[1] = xMax;
    box[2] = yMin;
    box[3] = yMax;
  }
  // Where several vertices land on one pixel the one nearest the camera is
  // stamped: written in index order, the far side of a turned nose or
  // cheek would otherwise stand for the surface that hides it. Projected z
  // grows with the distance from the camera (the mapping scales depth by
  // its positive scale); at equal depth the later vertex wins as before.
  // Every vertex inside the picture lies inside the clipped box, so the
  // owner of each pixel is kept per box cell.
  if (xMin > xMax || yMin > yMax) return stamp;
  const size_t boxWidth = static_cast<size_t>(xMax - xMin) + 1;
  m_stampOwners.assign(boxWidth * (static_cast<size_t>(yMax - yMin) + 1), kNoStampOwner);
  auto inPicture = [&](size_t i) { return xs[i] >= 0 && xs[i] < m_width && ys[i] >= 0 && ys[i] < m_height; };
  auto owner = [&](size_t i) -> uint32_t& {
    return m_stampOwners[static_cast<size_t>(ys[i] - yMin) * boxWidth + static_cast<size_t>(xs[i] - xMin)];
  };
  for (size_t i = 0; i < n; ++i) {
    if (!inPicture(i)) continue;
    uint32_t& held = owner(i);
    if (held == kNoStampOwner || !(m_projected[i].z > m_projected[held].z)) held = static_cast<uint32_t>(i);
  }
  for (size_t i = 0; i < n; ++i) {
    if (!inPicture(i) || owner(i) != i) continue;
    uint8_t* row = m_stampImage.Row(ys[i]);
    row[2 * xs[i]] = m_values[i];
    row[2 * xs[i] + 1] = stamp;
  }
  return stamp;
}

StampImageStatus CFaceModel::GetStampImage(CImageBuffer* view) const {
  if (view == nullptr) return StampImageStatus::Answered;
  view->Release();
  view->width = m_stampImage.width;
  view->height = m_stampImage.height;
  view->rowBytes = m_stampImage.rowBytes;
  view->pixels = m_stampImage.pixels;
  view->alignment = 1;
  view->borrowed = true;
  return StampImageStatus::Answered;
}
