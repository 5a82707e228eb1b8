// The software device's warp entry: two warp nodes per frame through the
// frame geometry, the span rasteriser and the dirty-rectangle compositor.
#include <cstring>

#include "avatar/render/device_math.h"
#include "avatar/render/software_device.h"
#include "avatar/render/warp_geometry.h"
#include "avatar/render/warp_raster.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kFarDepth = 0x7fffffff;
constexpr float kWarpDepthBias = 1.0f;
constexpr float kWarpDepthScale = -4000.0f;

}  // namespace

// The warp path works with column vectors (p' = M p, translation in the last
// column), unlike the device's mesh path.
void CSoftwareRenderDevice::SetupWarpCamera(float side) {
  // Scale x and y by 8.7 s, then move 200 units away (points divide by z).
  Matrix4x4 away, scale;
  MakeTranslation(&away, 0.0f, 0.0f, 200.0f);
  MakeMatrixFrom3x3(&scale, 8.7f * side, 0.0f, 0.0f, 0.0f, 8.7f * side, 0.0f, 0.0f, 0.0f, 1.0f);
  MatrixProductInto(&m_warpCamera, &away, &scale);
}

int32_t CSoftwareRenderDevice::BuildWarpMatrix(const MeshRecord* record, Matrix4x4* out) const {
  if (record == nullptr || out == nullptr) return RR_NULL_ARGUMENT;
  // W S T(-pivot) Q T(position + pivot) T(-(scene position + centre)), with
  // y of the last translation not negated; Q is the device's rotation
  // matrix taken as it is.
  Matrix4x4 step, product;
  MakeMatrixFrom3x3(&step, record->scale[0], 0.0f, 0.0f, 0.0f, record->scale[1], 0.0f, 0.0f, 0.0f, record->scale[2]);
  MatrixProductInto(&product, &m_warpCamera, &step);
  MakeTranslation(&step, -record->pivotOffset[0], -record->pivotOffset[1], -record->pivotOffset[2]);
  MatrixProductInto(&product, &product, &step);
  RotationYXZ(&step, -record->rotation[1], -record->rotation[0], -record->rotation[2]);
  MatrixProductInto(&product, &product, &step);
  MakeTranslation(&step, record->position[0] + record->pivotOffset[0], record->position[1] + record->pivotOffset[1],
                  record->position[2] + record->pivotOffset[2]);
  MatrixProductInto(&product, &product, &step);
  MakeTranslation(&step, -(record->scenePosition[0] + record->centre[0]), record->scenePosition[1] + record->centre[1],
                  -(record->scenePosition[2] + record->centre[2]));
  MatrixProductInto(out, &product, &step);
  return RR_OK;
}

int32_t CSoftwareRenderDevice::DrawWarpPair(WarpFrameState* first, const MeshRecord* firstMesh,
                                            WarpFrameState* second, const MeshRecord* secondMesh, uint32_t variant) {
  // A form the processor-feature point does not offer is never run.
  variant &= DispatchFeatureWord();
  // The warp path composes whole frames; a frame drawn by bands has none.
  if (m_bandRows != 0) return RR_NO_BUFFERS;
  uint32_t* colour = reinterpret_cast<uint32_t*>(m_frameInfo.colour);
  if (first == nullptr || firstMesh == nullptr || second == nullptr || secondMesh == nullptr) {
    const TextureRecord* background = m_frameInfo.background;
    if (colour != nullptr && background != nullptr && background->pixels != nullptr &&
        background->width == m_renderWidth && background->height == m_renderHeight)
      std::memcpy(colour, background->pixels, m_frameInfo.colourBytes);
    return RR_NULL_ARGUMENT;
  }
  if (colour == nullptr || m_frameInfo.depth == nullptr) return RR_NO_BUFFERS;
  const uint32_t width = m_renderWidth, height = m_renderHeight;
  WarpFrameState* states[2] = {first, second};
  const MeshRecord* meshes[2] = {firstMesh, secondMesh};
  for (int n = 0; n < 2; ++n) CopyMeshVertices(&states[n]->vertices, meshes[n]);
  for (int n = 0; n < 2; ++n) {
    WarpFrameState* state = states[n];
    Matrix4x4 transform;
    BuildWarpMatrix(meshes[n], &transform);
    // Both arrays were made for the same vertex count.
    if (state->transformed.count != state->vertices.count) continue;
    const float* in = static_cast<const float*>(state->vertices.data);
    float* out = static_cast<float*>(state->transformed.data);
    if (variant & WV_SSE)
      TransformVerticesSse(out, in, &transform, state->vertices.count);
    else
      TransformVerticesScalar(out, in, &transform, state->vertices.count);
  }
  for (WarpFrameState* state : states) {
    ProjectVertices(state, static_cast<float>(width / 2), static_cast<float>(height / 2), kWarpDepthBias,
                    kWarpDepthScale, variant);
    ComputeTriangleVisibility(state, width, height, 0, 0, width, height);
    ComputeVisibleBounds(state, width, height, 0, 0, width, height);
    ComputeDirtyRect(state, width, height, 0, 0, width, height);
  }
  ComposeWarpFrame(second, first, m_frameInfo.background, width, height, colour, m_frameInfo.depth, kFarDepth, 1,
                   m_frameInfo.backgroundColor);
  WarpSwapFrames(first);
  WarpSwapFrames(second);
  return RR_OK;
}
