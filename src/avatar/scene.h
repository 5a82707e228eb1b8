// The avatar's drawable objects: named nodes with one mesh and a texture
// name each, in a tree of root nodes and their children.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avatar/morph_controller.h"
#include "avatar/render/render_device.h"
#include "imaging/imaging.h"

class CTextureList;

// A triangle mesh whose geometry lives in a device record; keeps copies of
// its arrays so it can upload them again after the device is reconfigured.
class CMesh {
public:
  explicit CMesh(CRenderDevice* device);
  virtual ~CMesh();
  CMesh(const CMesh&) = delete;
  CMesh& operator=(const CMesh&) = delete;

  virtual int32_t Draw();

  int32_t SetVertices(const MeshVertex* vertices, uint32_t count);
  // Indices are 16-bit, so one mesh can address at most 65536 vertices.
  int32_t SetTriangles(const uint16_t* indices, uint32_t count);
  int32_t Reupload();
  void ReleaseDeviceRecord();
  int32_t CreateMorphController();

  int32_t SetPosition(float x, float y, float z);
  int32_t SetRotation(float x, float y, float z);
  int32_t SetPivotOffset(float x, float y, float z);
  int32_t SetNodeRotation(float x, float y, float z);
  int32_t SetCentre(float x, float y, float z);
  int32_t SetScenePosition(float x, float y, float z);
  int32_t SetSceneRotation(float x, float y, float z);
  int32_t SetScenePivot(float x, float y, float z);
  int32_t SetScale(float x, float y, float z);
  int32_t GetPosition(float* x, float* y, float* z) const;
  int32_t GetRotation(float* x, float* y, float* z) const;
  int32_t GetPivotOffset(float* x, float* y, float* z) const;
  int32_t GetCentre(float* x, float* y, float* z) const;
  int32_t GetScenePosition(float* x, float* y, float* z) const;
  int32_t GetSceneRotation(float* x, float* y, float* z) const;
  int32_t GetScenePivot(float* x, float* y, float* z) const;
  int32_t GetScale(float* x, float* y, float* z) const;
  // Position, rotation and pivot offset as nine floats.
  int32_t GetTransformBlock(float* nine) const;
  int32_t SetTransformBlock(const float* nine);

  // The controller stays owned by m_morph, so callers must not delete it, and it lives only as
  // long as the mesh.
  CMorphController* MorphController() { return m_morph.get(); }
  // Starts null (see m_record), so callers may get null back.
  MeshRecord* Record() { return m_record; }
  const MeshRecord* Record() const { return m_record; }
  uint32_t MorphFrameCount() const { return m_frameCount; }
  void SetMorphFrameCount(uint32_t count) { m_frameCount = count; }
  // Stored as 0 or 1 in m_morphEnabled.
  void EnableMorph(bool enabled) { m_morphEnabled = enabled ? 1 : 0; }
  uint32_t VertexCount() const { return m_vertexCount; }
  uint32_t TriangleCount() const { return m_triangleCount; }
  // Returns null rather than a pointer into an empty vector, so callers can test whether any data
  // is kept.
  const MeshVertex* KeptVertices() const { return m_vertices.empty() ? nullptr : m_vertices.data(); }
  const uint16_t* KeptIndices() const { return m_indices.empty() ? nullptr : m_indices.data(); }

private:
  // Takes a pointer to one three-float member of MeshRecord, so every setter can share one body
  // and every getter the other.
  int32_t SetField(float (MeshRecord::*field)[3], float x, float y, float z);
  int32_t GetField(float (MeshRecord::*field)[3], float* x, float* y, float* z) const;

  uint32_t m_morphEnabled = 0;
  uint32_t m_frameCount = 0;
  std::unique_ptr<CMorphController> m_morph;
  // Kept outside the device, with m_vertexCount and m_triangleCount beside them, so the counts and
  // arrays can be reported without the record.
  std::vector<MeshVertex> m_vertices;
  std::vector<uint16_t> m_indices;
  uint32_t m_vertexCount = 0;
  uint32_t m_triangleCount = 0;
  CRenderDevice* m_device;
  MeshRecord* m_record = nullptr;
};

// A tree node that owns its children and its mesh through unique_ptr, so destroying a node
// destroys its whole subtree. m_parent is a plain back-pointer, left null unless a friend class
// sets it.
class CSceneNode {
public:
  CSceneNode(const char* name, const char* textureName, CMesh* mesh);
  virtual ~CSceneNode();

  const std::string& Name() const { return m_name; }
  const std::string& TextureName() const { return m_textureName; }
  CMesh* Mesh() { return m_mesh.get(); }
  CSceneNode* Parent() const { return m_parent; }
  // Direct children, first child first.
  std::vector<std::unique_ptr<CSceneNode>>& Children() { return m_children; }

private:
  // Both scene classes link parents and children directly through these private fields.
  friend class CScene;
  friend class CWarpScene;
  CSceneNode* m_parent = nullptr;
  std::vector<std::unique_ptr<CSceneNode>> m_children;
  std::string m_name;
  std::string m_textureName;
  std::unique_ptr<CMesh> m_mesh;
};

// Holds the root nodes and one position, rotation and scale that apply to the whole scene.
class CScene {
public:
  explicit CScene(CRenderDevice* device) : m_device(device) {}
  virtual ~CScene() = default;
  CScene(const CScene&) = delete;
  CScene& operator=(const CScene&) = delete;

  // Takes the mesh on success.
  virtual int32_t AddNode(const char* name, const char* textureName, const char* parentName, CMesh* mesh);
  virtual int32_t Draw();

  int32_t SetTextureList(CTextureList* list);
  int32_t LoadModel(CMemoryBlock* stream, const char* name);
  // The result points into the tree and owns nothing.
  CSceneNode* FindNode(const char* name);
  // Takes the node by reference to a unique_ptr, so on success it can move ownership out of the
  // caller's pointer.
  int32_t AttachNode(const char* parentName, std::unique_ptr<CSceneNode>& node);
  int32_t DrawNode(CSceneNode* node);
  int32_t ReuploadAll();
  int32_t ReleaseAllRecords();
  void SetPosition(float x, float y, float z) { Set(m_position, x, y, z); }
  void SetRotation(float x, float y, float z) { Set(m_rotation, x, y, z); }
  void SetScale(float x, float y, float z) { Set(m_scale, x, y, z); }
  int32_t SetPivot(float, float, float) { return 2; }
  void GetPosition(float* x, float* y, float* z) const { Get(m_position, x, y, z); }
  void GetRotation(float* x, float* y, float* z) const { Get(m_rotation, x, y, z); }
  void GetScale(float* x, float* y, float* z) const { Get(m_scale, x, y, z); }
  int32_t RemoveNode(CSceneNode* node);
  // A node's name (required) and texture name fit their fields.
  static bool NodeNamesFit(const char* name, const char* textureName);
  CRenderDevice* Device() { return m_device; }
  CTextureList* TextureList() { return m_textureList; }
  std::vector<std::unique_ptr<CSceneNode>>& Roots() { return m_roots; }

private:
  static void Set(float* field, float x, float y, float z) { field[0] = x, field[1] = y, field[2] = z; }
  static void Get(const float* field, float* x, float* y, float* z);
  template <typename Action>
  int32_t ForEachMesh(Action action);

  // Position, rotation and pivot start at zero and scale at one, so a new scene starts with an
  // identity transform.
  float m_position[3] = {};
  float m_rotation[3] = {};
  float m_pivot[3] = {};
  std::vector<std::unique_ptr<CSceneNode>> m_roots;  // newest first
  CRenderDevice* m_device;
  CTextureList* m_textureList = nullptr;
  float m_scale[3] = {1, 1, 1};
};
