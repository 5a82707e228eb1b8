/*
 * Keeps a scene of named nodes, each optionally owning a mesh, and draws them through a render
 * device. CMesh holds a device mesh record and keeps copies of the vertices and indices it has
 * sent, so Reupload can send them again; an optional morph controller blends from the kept
 * vertices before each draw. CScene holds root nodes with one level of children: lookup, drawing
 * and ForEachMesh visit each root and then its direct children. DrawNode writes the scene's
 * transform into a mesh's record before the mesh draws.
 */
#include "avatar/scene.h"

#include <new>

#include "avatar/model_reader.h"
#include "avatar/name_compare.h"
#include "avatar/texture_list.h"

// ---- mesh ----

CMesh::CMesh(CRenderDevice* device) : m_device(device) {
  // A record is used only when the device creates one; it then starts from defaults with unit
  // scale, and without it every mesh call returns 7.
  if (m_device != nullptr && m_device->CreateMeshRecord(&m_record) == 0 && m_record != nullptr) {
    *m_record = MeshRecord();
    m_record->scale[0] = m_record->scale[1] = m_record->scale[2] = 1.0f;
  }
}

CMesh::~CMesh() {
  // The controller was given the record, so it is dropped before the record is released.
  m_morph.reset();
  if (m_device != nullptr && m_record != nullptr) m_device->ReleaseMeshRecord(&m_record);
}

int32_t CMesh::SetVertices(const MeshVertex* vertices, uint32_t count) {
  if (m_record == nullptr) return 7;
  if (vertices == nullptr || count == 0) return 3;
  // The count is set on the record before the upload, since the device call takes the count from
  // it.
  m_record->vertexCount = count;
  const int32_t result = m_device->SetVertices(vertices, m_record);
  if (result < 0) return 8;
  try {
    m_vertices.assign(vertices, vertices + count);
  } catch (const std::bad_alloc&) {
    return 4;
  }
  m_vertexCount = count;
  // The controller blends from the kept copy, which has just moved.
  if (m_morph && result == 0) m_morph->SetBaseVertices(m_vertices.data());
  return result;
}

int32_t CMesh::SetTriangles(const uint16_t* indices, uint32_t count) {
  if (m_record == nullptr) return 7;
  if (indices == nullptr || count == 0) return 3;
  m_record->triangleCount = count;
  const int32_t result = m_device->SetTriangles(indices, m_record);
  if (result < 0) return 9;
  try {
    // Each triangle has three indices, counted in size_t so the product cannot wrap.
    m_indices.assign(indices, indices + size_t{count} * 3);
  } catch (const std::bad_alloc&) {
    return 4;
  }
  m_triangleCount = count;
  return result;
}

int32_t CMesh::Reupload() {
  if (m_record == nullptr) return 7;
  // Only data sent before is sent again; empty copies are skipped.
  if (!m_vertices.empty()) {
    m_record->vertexCount = m_vertexCount;
    if (m_device->SetVertices(m_vertices.data(), m_record) < 0) return 8;
  }
  if (!m_indices.empty()) {
    m_record->triangleCount = m_triangleCount;
    if (m_device->SetTriangles(m_indices.data(), m_record) < 0) return 9;
  }
  return 0;
}

void CMesh::ReleaseDeviceRecord() {
  if (m_record != nullptr) m_device->ClearMeshRecord(m_record);
}

int32_t CMesh::CreateMorphController() {
  if (m_morph) return 11;
  if (m_record == nullptr) return 7;
  m_morph.reset(new (std::nothrow) CMorphController(m_device, m_record));
  if (!m_morph) return 4;
  // A result of 4 from setting the base vertices drops the controller; other results still enable
  // it.
  const int32_t result = m_morph->SetBaseVertices(KeptVertices());
  if (result == 4) {
    m_morph.reset();
    return 4;
  }
  m_morphEnabled = 1;
  return 0;
}

int32_t CMesh::Draw() {
  if (m_record == nullptr) return 7;
  // The morph is applied before the mesh draws, and a failing morph stops the draw.
  if (m_morph && m_morphEnabled) {
    const int32_t result = m_morph->Apply();
    if (result != 0) return result;
  }
  return m_device->DrawMesh(m_record);
}

int32_t CMesh::SetField(float (MeshRecord::*field)[3], float x, float y, float z) {
  if (m_record == nullptr) return 7;
  // field selects one of the record's three-float arrays, so each setter and getter below is one
  // line.
  float* f = m_record->*field;
  f[0] = x, f[1] = y, f[2] = z;
  return 0;
}

int32_t CMesh::GetField(float (MeshRecord::*field)[3], float* x, float* y, float* z) const {
  if (m_record == nullptr) return 7;
  if (x == nullptr || y == nullptr || z == nullptr) return 3;
  const float* f = m_record->*field;
  *x = f[0], *y = f[1], *z = f[2];
  return 0;
}

int32_t CMesh::SetPosition(float x, float y, float z) { return SetField(&MeshRecord::position, x, y, z); }
int32_t CMesh::SetRotation(float x, float y, float z) { return SetField(&MeshRecord::rotation, x, y, z); }
int32_t CMesh::SetPivotOffset(float x, float y, float z) { return SetField(&MeshRecord::pivotOffset, x, y, z); }
int32_t CMesh::SetNodeRotation(float x, float y, float z) { return SetField(&MeshRecord::nodeRotation, x, y, z); }
int32_t CMesh::SetCentre(float x, float y, float z) { return SetField(&MeshRecord::centre, x, y, z); }
int32_t CMesh::SetScenePosition(float x, float y, float z) { return SetField(&MeshRecord::scenePosition, x, y, z); }
int32_t CMesh::SetSceneRotation(float x, float y, float z) { return SetField(&MeshRecord::sceneRotation, x, y, z); }
int32_t CMesh::SetScenePivot(float x, float y, float z) { return SetField(&MeshRecord::scenePivot, x, y, z); }
int32_t CMesh::SetScale(float x, float y, float z) { return SetField(&MeshRecord::scale, x, y, z); }
int32_t CMesh::GetPosition(float* x, float* y, float* z) const { return GetField(&MeshRecord::position, x, y, z); }
int32_t CMesh::GetRotation(float* x, float* y, float* z) const { return GetField(&MeshRecord::rotation, x, y, z); }
int32_t CMesh::GetPivotOffset(float* x, float* y, float* z) const {
  return GetField(&MeshRecord::pivotOffset, x, y, z);
}
int32_t CMesh::GetCentre(float* x, float* y, float* z) const { return GetField(&MeshRecord::centre, x, y, z); }
int32_t CMesh::GetScenePosition(float* x, float* y, float* z) const {
  return GetField(&MeshRecord::scenePosition, x, y, z);
}
int32_t CMesh::GetSceneRotation(float* x, float* y, float* z) const {
  return GetField(&MeshRecord::sceneRotation, x, y, z);
}
int32_t CMesh::GetScenePivot(float* x, float* y, float* z) const { return GetField(&MeshRecord::scenePivot, x, y, z); }
int32_t CMesh::GetScale(float* x, float* y, float* z) const { return GetField(&MeshRecord::scale, x, y, z); }

// Nine floats in order: position, rotation, pivot offset, three each.
int32_t CMesh::GetTransformBlock(float* nine) const {
  if (m_record == nullptr) return 7;
  if (nine == nullptr) return 3;
  for (int k = 0; k < 3; ++k) {
    nine[k] = m_record->position[k];
    nine[3 + k] = m_record->rotation[k];
    nine[6 + k] = m_record->pivotOffset[k];
  }
  return 0;
}

int32_t CMesh::SetTransformBlock(const float* nine) {
  if (m_record == nullptr) return 7;
  if (nine == nullptr) return 3;
  for (int k = 0; k < 3; ++k) {
    m_record->position[k] = nine[k];
    m_record->rotation[k] = nine[3 + k];
    m_record->pivotOffset[k] = nine[6 + k];
  }
  return 0;
}

// ---- nodes ----

CSceneNode::CSceneNode(const char* name, const char* textureName, CMesh* mesh)
    : m_name(name), m_textureName(textureName != nullptr ? textureName : ""), m_mesh(mesh) {}

CSceneNode::~CSceneNode() = default;

// ---- scene ----

namespace {
constexpr size_t kNodeNameField = 255;
}

void CScene::Get(const float* field, float* x, float* y, float* z) {
  // Null outputs are skipped, so a caller may ask for only some axes.
  if (x != nullptr) *x = field[0];
  if (y != nullptr) *y = field[1];
  if (z != nullptr) *z = field[2];
}

int32_t CScene::SetTextureList(CTextureList* list) {
  if (list == nullptr) return 3;
  m_textureList = list;
  return 0;
}

int32_t CScene::LoadModel(CMemoryBlock* stream, const char* name) {
  if (stream == nullptr || name == nullptr) return 3;
  CAvatarModelReader reader;
  return reader.ReadAll(name, this, stream);
}

CSceneNode* CScene::FindNode(const char* name) {
  if (name == nullptr) return nullptr;
  // Only roots and their direct children are searched, so a node deeper down is never found.
  for (auto& root : m_roots) {
    if (SameName(root->m_name, name)) return root.get();
    for (auto& child : root->m_children)
      if (SameName(child->m_name, name)) return child.get();
  }
  return nullptr;
}

int32_t CScene::AttachNode(const char* parentName, std::unique_ptr<CSceneNode>& node) {
  if (!node) return 3;
  try {
    if (parentName == nullptr) {
      // New nodes go to the front, so they are drawn and found before older ones.
      m_roots.insert(m_roots.begin(), std::move(node));
      return 0;
    }
    CSceneNode* parent = FindNode(parentName);
    if (parent == nullptr) return 10;
    node->m_parent = parent;
    parent->m_children.insert(parent->m_children.begin(), std::move(node));
  } catch (const std::bad_alloc&) {
    return 4;
  }
  return 0;
}

bool CScene::NodeNamesFit(const char* name, const char* textureName) {
  return name != nullptr && NameFits(name, kNodeNameField) &&
         (textureName == nullptr || NameFits(textureName, kNodeNameField));
}

int32_t CScene::AddNode(const char* name, const char* textureName, const char* parentName, CMesh* mesh) {
  if (!NodeNamesFit(name, textureName)) return 3;
  if (FindNode(name) != nullptr) return 12;
  if (parentName != nullptr && FindNode(parentName) == nullptr) return 10;
  std::unique_ptr<CSceneNode> node(new (std::nothrow) CSceneNode(name, textureName, mesh));
  if (!node) return 4;
  const int32_t result = AttachNode(parentName, node);
  // On failure the caller keeps its mesh.
  if (result != 0 && node) (void)node->m_mesh.release();
  return result;
}

int32_t CScene::DrawNode(CSceneNode* node) {
  if (node == nullptr || !node->m_mesh) return 3;
  CMesh* mesh = node->m_mesh.get();
  MeshRecord* record = mesh->Record();
  if (record == nullptr) return 7;
  for (int k = 0; k < 3; ++k) {
    record->scenePosition[k] = m_position[k];
    record->scenePivot[k] = m_pivot[k];
    record->sceneRotation[k] = m_rotation[k];
    // The runtime sets the mesh's rotation before every draw; it turns the
    // node, and the scene's rotation turns the placed mesh.
    record->nodeRotation[k] = record->rotation[k];
    record->rotation[k] = m_rotation[k];
    record->scale[k] *= m_scale[k];
  }
  if (m_textureList != nullptr) m_textureList->Select(node->m_textureName.c_str());
  return mesh->Draw();
}

int32_t CScene::Draw() {
  for (auto& root : m_roots) {
    int32_t result = DrawNode(root.get());
    if (result != 0) return result;
    for (auto& child : root->m_children) result = DrawNode(child.get());
    if (result != 0) return result;
  }
  return 0;
}

template <typename Action>
int32_t CScene::ForEachMesh(Action action) {
  int32_t last = 0;
  for (auto& root : m_roots) {
    if (root->m_mesh) last = action(root->m_mesh.get());
    for (auto& child : root->m_children)
      if (child->m_mesh) last = action(child->m_mesh.get());
  }
  return last;
}

int32_t CScene::ReuploadAll() {
  // The result is the last mesh's, so an earlier failure is not reported.
  return ForEachMesh([](CMesh* mesh) { return mesh->Reupload(); });
}

int32_t CScene::ReleaseAllRecords() {
  ForEachMesh([](CMesh* mesh) {
    mesh->ReleaseDeviceRecord();
    return 0;
  });
  return 0;
}

int32_t CScene::RemoveNode(CSceneNode* node) {
  if (node == nullptr) return 3;
  auto take = [node](std::vector<std::unique_ptr<CSceneNode>>& list) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->get() == node) {
        // Erasing destroys the node, together with its children and its mesh.
        list.erase(it);
        return true;
      }
    return false;
  };
  if (take(m_roots)) return 0;
  for (auto& root : m_roots)
    if (take(root->m_children)) return 0;
  return 10;
}
