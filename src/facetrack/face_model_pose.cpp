/*
 * Turns the six pose values into a 4 x 4 pose matrix and projects model points through it, then
 * through the image mapping that the start fit left behind. Deform builds the current vertices
 * from the adapted ones, and Project turns them into the projected vertices that GetBoundingBox
 * and the stamping read. Feature points are built the same way, from the targets plus the mode
 * offsets. The pose must be set, and the model deformed, before Project for the projected vertices
 * to match them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "facetrack/face_model.h"

namespace {

// m = m x other, row-major 4 x 4.
void MultiplyMatrix4(float m[16], const float other[16]) {
  // The product goes to a temporary because m is both input and output; writing in place would
  // read entries already overwritten.
  float out[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += m[r * 4 + k] * other[k * 4 + c];
      out[r * 4 + c] = sum;
    }
  }
  std::memcpy(m, out, sizeof(out));
}

// Post-multiplying means this turn acts on the point before everything already in m, so the last
// rotation added is the first one the point sees.
void PostRotateY(float m[16], float a) {
  float c = std::cos(a), s = std::sin(a);
  const float r[16] = {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
  MultiplyMatrix4(m, r);
}

void PostRotateX(float m[16], float a) {
  float c = std::cos(a), s = std::sin(a);
  const float r[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
  MultiplyMatrix4(m, r);
}

void PostRotateZ(float m[16], float a) {
  float c = std::cos(a), s = std::sin(a);
  const float r[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  MultiplyMatrix4(m, r);
}

// Rows 0 to 2 of m (p, w).
Vec3 TransformPoint(const float m[16], const Vec3& p, float w) {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3] * w, m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7] * w,
          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11] * w};
}

}  // namespace

bool CFaceModel::SetPose(const float pose[6]) {
  std::memcpy(m_pose, pose, sizeof(m_pose));
  RebuildMatrix();
  return true;
}

bool CFaceModel::GetPose(float pose[6]) const {
  std::memcpy(pose, m_pose, sizeof(m_pose));
  return true;
}

void CFaceModel::RebuildMatrix() {
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(m_poseMatrix, kIdentity, sizeof(m_poseMatrix));
  // pose[3] is a uniform scale; the start pose {0, 0, 0, 1, 0, 0} leaves the matrix the identity.
  const float s = m_pose[3];
  const float scale[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1};
  MultiplyMatrix4(m_poseMatrix, scale);
  // M = S Ry(pose[0]) Rx(pose[2]) Rz(pose[1]), so a point is turned about z first, then x, then y,
  // and scaled last.
  PostRotateY(m_poseMatrix, m_pose[0]);
  PostRotateX(m_poseMatrix, m_pose[2]);
  PostRotateZ(m_poseMatrix, m_pose[1]);
  // The translation is kept out of the pose matrix and shifts after projection, in picture units:
  // with a base translation of (320, 240) and pose[4] = 5, column 3 becomes 325.
  m_imageMapping[3] = m_baseTranslation[0] + m_pose[4];
  m_imageMapping[7] = m_baseTranslation[1] + m_pose[5];
}

Vec3 CFaceModel::ProjectModelPoint(const Vec3& p) const {
  Vec3 q = TransformPoint(m_poseMatrix, p, 1.0f);
  float depth = q.z + m_cameraDistance;
  // The division is guarded: a point on or behind the camera plane has no
  // projection and lands far off every picture.
  if (!(depth > 0.0f)) return {kBehindCamera, kBehindCamera, kBehindCamera};
  // Only x and y are divided by the depth; z passes on undivided, so the mapping's third row
  // scales depth, e.g. q = (40, 0, 0) with distance 400 gives x = 0.1 before mapping.
  float f = 1.0f / depth;
  return TransformPoint(m_imageMapping, Vec3{q.x * f, q.y * f, q.z}, 1.0f);
}

bool CFaceModel::ProjectPoint(float x, float y, float z, float* u, float* v) const {
  Vec3 p = ProjectModelPoint(Vec3{x, y, z});
  if (u != nullptr) *u = p.x;
  if (v != nullptr) *v = p.y;
  return true;
}

bool CFaceModel::Project() {
  // The loop stops at the shorter of the current and projected arrays; ReduceToVisibleVertices
  // resizes both to the same count.
  for (size_t i = 0; i < m_current.size() && i < m_projected.size(); ++i) m_projected[i] = ProjectModelPoint(m_current[i]);
  return true;
}

bool CFaceModel::ProjectFeatureVertices(FeatureProjection* list, uint32_t count) const {
  if (list == nullptr) return true;
  for (uint32_t i = 0; i < count; ++i) {
    // An entry with an unknown feature, or whose nearest vertex lies outside the current vertices,
    // keeps its x and y as they were.
    if (list[i].feature >= kFeaturePointCount || m_nearest[list[i].feature] >= m_current.size()) continue;
    Vec3 p = ProjectModelPoint(m_current[m_nearest[list[i].feature]]);
    list[i].x = p.x;
    list[i].y = p.y;
  }
  return true;
}

bool CFaceModel::ProjectReferencePoints(FeatureProjection* list, uint32_t count) const {
  if (list == nullptr) return true;
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i].feature >= kFeaturePointCount) continue;
    Vec3 p = ProjectModelPoint(m_reference[list[i].feature]);
    list[i].x = p.x;
    list[i].y = p.y;
  }
  return true;
}

Vec3 CFaceModel::FeaturePoint(uint32_t k) const {
  Vec3 p = m_targets[k];
  // Every mode is added here, whereas Deform adds modes 2 and 3 only to eye-mode vertices.
  for (uint32_t m = 0; m < kModeCount; ++m) p = p + ScaledVec3(m_featureModes[m][k], m_modeCoefficients[m]);
  return p;
}

bool CFaceModel::ProjectFeaturePoints(FeatureProjection* list, uint32_t count) const {
  if (list == nullptr) return true;
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i].feature >= kFeaturePointCount) continue;
    Vec3 p = ProjectModelPoint(FeaturePoint(list[i].feature));
    list[i].x = p.x;
    list[i].y = p.y;
  }
  return true;
}

bool CFaceModel::GetCounts(uint32_t out[5]) const {
  out[0] = static_cast<uint32_t>(m_base.size());
  out[1] = static_cast<uint32_t>(m_triangles.size());
  out[2] = static_cast<uint32_t>(m_edges.size());
  out[3] = static_cast<uint32_t>(m_width);
  out[4] = static_cast<uint32_t>(m_height);
  return true;
}

bool CFaceModel::GetReferencePoint(uint32_t k, float* x, float* y, float* z) const {
  if (k >= kFeaturePointCount) return false;
  *x = m_reference[k].x;
  *y = m_reference[k].y;
  *z = m_reference[k].z;
  return true;
}

bool CFaceModel::GetFeaturePoint(uint32_t k, float* x, float* y, float* z) const {
  if (k >= kFeaturePointCount) return false;
  Vec3 p = FeaturePoint(k);
  *x = p.x;
  *y = p.y;
  *z = p.z;
  return true;
}

bool CFaceModel::ResetFeatureTargets() {
  m_targets = m_reference;
  return true;
}

bool CFaceModel::SetFeatureTarget(uint32_t k, float x, float y, float z) {
  if (k >= kFeaturePointCount) return false;
  m_targets[k] = {x, y, z};
  return true;
}

bool CFaceModel::SetDeformation(uint32_t, float c0, float c1, float c23) {
  m_modeCoefficients[0] = c0;
  m_modeCoefficients[1] = c1;
  m_modeCoefficients[2] = c23;
  // A single coefficient drives modes 2 and 3 together; the first argument is ignored.
  m_modeCoefficients[3] = c23;
  return true;
}

bool CFaceModel::Deform() {
  bool moved[kFeaturePointCount];
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    // Targets are measured against the reference points, so after ResetFeatureTargets every
    // displacement is zero and only the modes move vertices.
    m_displacements[k] = m_targets[k] - m_reference[k];
    // Only a move in the picture plane counts; depth alone bends nothing.
    moved[k] = std::fabs(m_displacements[k].x) + std::fabs(m_displacements[k].y) > 0.0f;
  }
  const float* c = m_modeCoefficients;
  for (size_t i = 0; i < m_adapted.size(); ++i) {
    Vec3 p = m_adapted[i];
    // Weighted feature displacements are added only for valid feature indices that moved; modes 0
    // and 1 then apply to every vertex.
    const NeighbourWeights& w = m_featureWeights[i];
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t j = w.index[k];
      if (j < kFeaturePointCount && moved[j]) p = p + ScaledVec3(m_displacements[j], w.weight[k]);
    }
    p = p + ScaledVec3(m_modes[0][i], c[0]) + ScaledVec3(m_modes[1][i], c[1]);
    if (m_eyeMode[i] != 0) p = p + ScaledVec3(m_modes[2][i], c[2]) + ScaledVec3(m_modes[3][i], c[3]);
    m_current[i] = p;
  }
  return true;
}

bool CFaceModel::GetBoundingBox(int32_t box[4]) const {
  if (box == nullptr) return false;
  // The box starts inverted from the picture corners, so with no vertex in front of the camera it
  // stays empty: {width - 1, 0, height - 1, 0}.
  int32_t xMin = m_width - 1, xMax = 0, yMin = m_height - 1, yMax = 0;
  for (const Vec3& p : m_projected) {
    // A point behind the camera has x exactly equal to kBehindCamera, so comparing for equality
    // finds it.
    if (p.x == kBehindCamera) continue;
    int32_t x = RoundToInt32(p.x);
    int32_t y = RoundToInt32(p.y);
    xMin = std::min(xMin, x);
    xMax = std::max(xMax, x);
    yMin = std::min(yMin, y);
    yMax = std::max(yMax, y);
  }
  box[0] = std::max(xMin, 0);
  box[1] = std::min(xMax, m_width - 1);
  box[2] = std::max(yMin, 0);
  box[3] = std::min(yMax, m_height - 1);
  return true;
}

bool CFaceModel::SetCameraDistance(float d) {
  // The distance is not checked; a smaller or nonpositive one puts more points at or behind the
  // camera plane, where projection gives kBehindCamera.
  m_cameraDistance = d;
  return true;
}

bool CFaceModel::SetOption(uint32_t option) {
  m_option = option;
  return true;
}
