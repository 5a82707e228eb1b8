/*
 * Builds the warp data of scene nodes from a node's mesh and the texture named after it in the
 * scene's texture list. BuildWarpData first drops any old data. It then checks vertex positions,
 * allocates the geometry, copies vertices, lays out texture coordinates, copies the texture
 * region, marks uniform triangles, and finally creates the frame state. The frame state is made
 * last, so its presence marks a full build. PrepareNode relies on that before setting the node
 * ready, and AddNode attaches a node only when preparation succeeds.
 */
#include "avatar/warp_scene.h"

#include <cmath>
#include <new>

#include "avatar/texture_list.h"

namespace {

// Positions beyond this are refused: the frame geometry works in f32 and
// 16-bit screen points.
constexpr float kLargestPosition = 16777216.0f;

// A missing record or vertex array counts as usable. The negated comparison also refuses NaN,
// because any comparison with NaN is false; a coordinate of 2^24 + 2 fails.
bool PositionsUsable(const MeshRecord* record) {
  if (record == nullptr || record->vertices == nullptr) return true;
  for (uint32_t i = 0; i < record->vertexCount; ++i) {
    const MeshVertex& v = record->vertices[i];
    for (float c : {v.x, v.y, v.z})
      if (!(std::fabs(c) <= kLargestPosition)) return false;
  }
  return true;
}

}  // namespace

CWarpSceneNode::CWarpSceneNode(const char* name, const char* textureName, CMesh* mesh)
    : CSceneNode(name, textureName, mesh) {}

CWarpSceneNode::~CWarpSceneNode() { ReleaseWarpData(); }

void CWarpSceneNode::ReleaseWarpData() {
  // Ready is cleared first, and the release recurses into warp children, so releasing a node drops
  // its whole subtree's data.
  m_ready = 0;
  for (auto& child : Children())
    if (auto* warp = dynamic_cast<CWarpSceneNode*>(child.get())) warp->ReleaseWarpData();
  if (m_frameState) {
    // The contents are freed before the unique_ptr deletes the struct itself.
    WarpFrameStateFree(m_frameState.get());
    m_frameState.reset();
  }
  if (m_meshData) {
    WarpMeshDataFree(m_meshData.get());
    m_meshData.reset();
  }
}

void CWarpSceneNode::BuildWarpData(const CTexture& texture) {
  // Rebuilding a node also clears the warp data of its warp children.
  ReleaseWarpData();
  m_meshData.reset(new (std::nothrow) WarpMeshData());
  // On allocation failure no frame state exists, so PrepareNode returns 4.
  if (!m_meshData) return;
  WarpMeshDataInit(m_meshData.get());
  WarpMeshData& data = *m_meshData;
  CMesh* mesh = Mesh();
  const MeshRecord* record = mesh != nullptr ? mesh->Record() : nullptr;
  const uint32_t vertices = record != nullptr ? record->vertexCount : 0;
  const uint32_t triangles = record != nullptr ? record->triangleCount : 0;
  if (!PositionsUsable(record)) {
    ReleaseWarpData();
    return;
  }
  // Three indices per triangle, for example 10 triangles gives 30. geometry records whether the
  // buffers were allocated.
  const bool geometry = WarpMeshDataAllocGeometry(&data, 3 * triangles, triangles, vertices) != 0;
  CopyMeshVertices(&data.vertices, record);

  uint32_t width = 0, height = 0, bits = 0;
  texture.GetWidth(&width);
  texture.GetHeight(&height);
  texture.GetBitsPerPixel(&bits);
  WarpMeshSource source;
  if (mesh != nullptr) {
    source.vertices = mesh->KeptVertices();
    // The counts stay 0 when the mesh keeps no source arrays.
    source.vertexCount = mesh->KeptVertices() != nullptr ? mesh->VertexCount() : 0;
    source.indices = mesh->KeptIndices();
    source.triangleCount = mesh->KeptIndices() != nullptr ? mesh->TriangleCount() : 0;
  }
  const int32_t laidOut = BuildTextureLayout(&data.corners, &data.triangles, &source, width, height, &data.layout[0],
                                             &data.layout[1], &data.layout[2], &data.layout[3], &data.wrap[0],
                                             &data.wrap[1]);
  // Buffers in place but the layout refused: geometry the path cannot draw.
  if (geometry && !laidOut) {
    ReleaseWarpData();
    return;
  }
  // The region spans the layout bounds, for example layout 16, 8, 80, 40 gives a region of 64×32.
  const uint32_t regionWidth = static_cast<uint32_t>(data.layout[2] - data.layout[0]);
  const uint32_t regionHeight = static_cast<uint32_t>(data.layout[3] - data.layout[1]);
  WarpMeshDataAllocTexture(&data, regionWidth, regionHeight);
  const TextureRecord pixels{width, height, bits, const_cast<uint8_t*>(texture.GetPixels())};
  AlignedImage& region = data.textureRegion;
  CopyTextureRegion(&region, &pixels, region.width, region.height, region.stride, data.wrap[0], data.wrap[1]);
  // The copied region is read as 32-bit texels.
  FindUniformTriangles(&data.triangles, data.triangles.count, &data.corners, data.corners.count,
                       static_cast<const uint32_t*>(region.data), region.width, region.height, region.stride);

  // Made last so that a non-null frame state means every earlier step ran.
  m_frameState.reset(new (std::nothrow) WarpFrameState());
  if (!m_frameState) {
    ReleaseWarpData();
    return;
  }
  WarpFrameStateAlloc(m_frameState.get(), &data);
}

int32_t CWarpScene::PrepareNode(CWarpSceneNode* node) {
  // A null node gets 4.
  if (node == nullptr) return 4;
  CTextureList* textures = TextureList();
  TextureNode* entry = textures != nullptr ? textures->Find(node->TextureName().c_str()) : nullptr;
  // No texture: no error, the node simply has no warp data.
  if (entry == nullptr || !entry->texture) return 0;
  node->BuildWarpData(*entry->texture);
  // A null frame state means the build failed or was refused.
  if (node->FrameState() == nullptr) return 4;
  node->SetReady();
  return 0;
}

int32_t CWarpScene::AddNode(const char* name, const char* textureName, const char* parentName, CMesh* mesh) {
  if (!NodeNamesFit(name, textureName)) return 3;
  if (FindNode(name) != nullptr) return 12;
  std::unique_ptr<CSceneNode> node;
  CWarpSceneNode* warp = new (std::nothrow) CWarpSceneNode(name, textureName, mesh);
  if (warp == nullptr) return 4;
  node.reset(warp);
  // A failed preparation becomes 4 and the node is never attached; otherwise AttachNode's result,
  // such as 10 for a missing parent, is returned.
  int32_t result = PrepareNode(warp) == 0 ? AttachNode(parentName, node) : 4;
  // On failure the caller keeps its mesh.
  if (result != 0 && node) (void)node->m_mesh.release();
  return result;
}
