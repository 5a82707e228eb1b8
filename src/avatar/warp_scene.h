// A scene for the warp path: adding a node builds its warp data from its
// mesh and texture, so the device's DrawWarpPair can draw it. Drawing the
// scene itself is the same as drawing a CScene.
#pragma once

#include <cstdint>
#include <memory>

#include "avatar/render/warp_data.h"
#include "avatar/scene.h"

class CTexture;

class CWarpSceneNode : public CSceneNode {
public:
  CWarpSceneNode(const char* name, const char* textureName, CMesh* mesh);
  ~CWarpSceneNode() override;
  CWarpSceneNode(const CWarpSceneNode&) = delete;
  CWarpSceneNode& operator=(const CWarpSceneNode&) = delete;

  // Builds the mesh data and frame state from the node's mesh and the
  // texture. Allocation failures leave empty buffers, which draw nothing;
  // geometry the warp path cannot address (a corner's vertex outside the
  // mesh, more vertices or triangles than its 16-bit records reach, texture
  // coordinates that are not finite or span more than 511 texels, positions
  // that are not finite or beyond 2^24) leaves no warp data at all.
  void BuildWarpData(const CTexture& texture);
  // Drops the warp data of this node and its subtree; not ready afterwards.
  void ReleaseWarpData();

  WarpFrameState* FrameState() { return m_frameState.get(); }
  WarpMeshData* MeshData() { return m_meshData.get(); }
  bool Ready() const { return m_ready != 0; }
  void SetReady() { m_ready = 1; }

private:
  std::unique_ptr<WarpFrameState> m_frameState;
  std::unique_ptr<WarpMeshData> m_meshData;
  uint8_t m_ready = 0;
};

class CWarpScene : public CScene {
public:
  explicit CWarpScene(CRenderDevice* device) : CScene(device) {}

  // 0, 3 for a missing or overlong name, 12 for a name in use, 4 when
  // memory runs out or the warp data cannot be built, 10 for a missing
  // parent. On failure the mesh stays the caller's.
  int32_t AddNode(const char* name, const char* textureName, const char* parentName, CMesh* mesh) override;
  // 0: built and ready, or no texture of the node's name (no warp data);
  // 4: no frame state could be made.
  int32_t PrepareNode(CWarpSceneNode* node);
};
