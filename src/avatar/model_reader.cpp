/*
 * Parses the little-endian model block in a fixed order: header, body mesh, body morph frames,
 * head mesh, head morph frames, checking every read against the block's size. ReadMesh gives each
 * file vertex one vertex per distinct texture pair it appears with, and records the copies in
 * m_seams. ReadMorphFrames then uses that table to move every copy, so for each mesh it must
 * follow ReadMesh before ReadAll clears the table. Seek walks the same layout to stop at a named
 * section without building any meshes.
 */
#include "avatar/model_reader.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "avatar/name_compare.h"
#include "avatar/scene.h"

namespace {
// Returned for any read past the end of the block and for any broken limit.
constexpr int32_t kShortData = 16;
// Three 16-bit indices followed by three (u, v) float pairs: 6 + 24 bytes.
constexpr uint32_t kTriangleBytes = 30;
// A 16-bit vertex index followed by x, y and z floats.
constexpr uint32_t kFrameEntryBytes = 14;

float ToFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
uint16_t ToU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// Because the start values are -1000 and 1000, a maximum never drops below -1000 and a minimum
// never rises above 1000. If every x is -2000, the x maximum stays -1000.
void ComputeBounds(const float* points, uint32_t count, float* maximum, float* minimum) {
  for (int k = 0; k < 3; ++k) {
    maximum[k] = -1000.0f;
    minimum[k] = 1000.0f;
  }
  for (uint32_t i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      const float value = points[3 * i + k];
      if (value > maximum[k]) maximum[k] = value;
      if (value < minimum[k]) minimum[k] = value;
    }
}

int32_t CAvatarModelReader::Read(void* destination, uint32_t count, uint32_t* out) {
  if (out != nullptr) *out = 0;
  if (m_stream == nullptr || m_stream->ConstData() == nullptr) return kShortData;
  const uint32_t size = m_stream->Size();
  // The check is written as a subtraction so that position plus count cannot overflow. On failure
  // nothing is copied or consumed, and a null destination just skips bytes.
  if (m_position > size || count > size - m_position) return kShortData;
  if (destination != nullptr) std::memcpy(destination, m_stream->ConstData() + m_position, count);
  m_position += count;
  if (out != nullptr) *out = count;
  return 0;
}

int32_t CAvatarModelReader::ReadU32(uint32_t* value) {
  uint8_t bytes[4];
  const int32_t result = Read(bytes, 4, nullptr);
  if (result != 0) return result;
  *value = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  return 0;
}

int32_t CAvatarModelReader::SetPosition(uint32_t position) {
  // The end of the block counts as a valid position.
  if (m_stream == nullptr || position > m_stream->Size()) return kShortData;
  m_position = position;
  return 0;
}

int32_t CAvatarModelReader::SkipMesh() {
  uint32_t v = 0, t = 0;
  // These limits keep v * 12 and t * 30 within 32 bits.
  if (ReadU32(&v) != 0 || v > kMaxVertices || Read(nullptr, v * 12, nullptr) != 0) return kShortData;
  if (ReadU32(&t) != 0 || t > UINT32_MAX / kTriangleBytes || Read(nullptr, t * kTriangleBytes, nullptr) != 0)
    return kShortData;
  return 0;
}

int32_t CAvatarModelReader::SkipFrames(uint32_t count) {
  for (uint32_t f = 0; f < count; ++f) {
    uint32_t n = 0;
    if (ReadU32(&n) != 0 || n > UINT32_MAX / kFrameEntryBytes || Read(nullptr, n * kFrameEntryBytes, nullptr) != 0)
      return kShortData;
  }
  return 0;
}

int32_t CAvatarModelReader::Seek(const char* section) {
  if (section == nullptr || m_stream == nullptr) return 3;
  // Each section is reached by skipping every section before it. The body frame count sits at
  // header byte 12, because body frames carry no count of their own, so it is read there and the
  // position restored. An unknown name gives 10.
  if (SameName("Header", section)) return SetPosition(0);
  if (SetPosition(kHeaderBytes) != 0) return kShortData;
  if (SameName("Body", section)) return 0;
  uint32_t bodyFrames = 0;
  {
    const uint32_t saved = m_position;
    if (SetPosition(12) != 0 || ReadU32(&bodyFrames) != 0) return kShortData;
    m_position = saved;
  }
  if (SkipMesh() != 0) return kShortData;
  if (SameName("BodyAnims", section)) return 0;
  if (SkipFrames(bodyFrames) != 0) return kShortData;
  if (SameName("Head", section)) return 0;
  if (SkipMesh() != 0) return kShortData;
  if (SameName("HeadAnims", section)) return 0;
  return 10;
}

// The first (u, v) met for a file vertex keeps the file index, and each later distinct pair takes
// the next free index, compared by exact float equality. With 100 file vertices, vertex 4 at (0.1,
// 0.2) stays 4, and vertex 4 at (0.5, 0.2) becomes 100.
int32_t CAvatarModelReader::SplitVertex(int32_t* index, float u, float v) {
  const int32_t k = *index;
  if (k < 0 || static_cast<uint32_t>(k) >= m_seams.size()) return kShortData;
  SeamEntry& entry = m_seams[static_cast<uint32_t>(k)];
  for (const Variant& variant : entry.variants)
    if (variant.u == u && variant.v == v) {
      *index = variant.vertex;
      return 0;
    }
  if (entry.variants.size() >= kMaxVariants) return kShortData;
  uint32_t vertex = static_cast<uint32_t>(k);
  if (!entry.variants.empty()) {
    // Keeps every index below kMaxVertices so it fits the 16-bit triangle and frame fields.
    if (m_nextFree >= kMaxVertices) return kShortData;
    vertex = m_nextFree++;
  }
  entry.variants.push_back(Variant{static_cast<uint16_t>(vertex), u, v});
  *index = static_cast<int32_t>(vertex);
  return 0;
}

int32_t CAvatarModelReader::ReadMesh(CMesh* mesh) {
  uint32_t vertexCount = 0;
  if (ReadU32(&vertexCount) != 0 || vertexCount == 0 || vertexCount > kMaxVertices) return kShortData;
  std::vector<float> positions(size_t{vertexCount} * 3);
  if (Read(positions.data(), vertexCount * 12, nullptr) != 0) return kShortData;
  float maximum[3], minimum[3], centre[3];
  ComputeBounds(positions.data(), vertexCount, maximum, minimum);
  // The centre is the midpoint of the bounds: x from 2 to 10 gives 6, and a vertex at x 10 is then
  // stored as 4.
  for (int k = 0; k < 3; ++k) centre[k] = (maximum[k] - minimum[k]) * 0.5f + minimum[k];

  uint32_t triangleCount = 0;
  if (ReadU32(&triangleCount) != 0 || triangleCount == 0) return kShortData;
  // Every triangle must lie inside the block before anything is allocated.
  if (triangleCount > (m_stream->Size() - m_position) / kTriangleBytes) return kShortData;
  std::vector<uint16_t> indices(size_t{triangleCount} * 3);
  // Per-mesh state: each file vertex starts with no copies, and new copies are numbered after the
  // file vertices.
  m_seams.assign(vertexCount, SeamEntry{});
  m_nextFree = vertexCount;
  const uint8_t* data = m_stream->ConstData();
  for (uint32_t t = 0; t < triangleCount; ++t) {
    // Triangles are read straight from the block rather than through Read, relying on the size
    // check above.
    const uint8_t* p = data + m_position;
    for (int c = 0; c < 3; ++c) {
      // Read as signed 16 bits: anything at or above 32768 is negative.
      int32_t index = static_cast<int16_t>(ToU16(p + 2 * c));
      if (index < 0 || static_cast<uint32_t>(index) >= vertexCount) return kShortData;
      const float u = ToFloat(p + 6 + 8 * c), v = ToFloat(p + 10 + 8 * c);
      const int32_t result = SplitVertex(&index, u, v);
      if (result != 0) return result;
      indices[size_t{t} * 3 + c] = static_cast<uint16_t>(index);
    }
    m_position += kTriangleBytes;
  }

  // A file vertex used by no triangle has no copy, so its slot stays zeroed. Every copy gets the
  // centred position, 0xFFFFFFFF and its own (u, v).
  std::vector<MeshVertex> vertices(m_nextFree, MeshVertex{0, 0, 0, 0, 0, 0});
  for (uint32_t k = 0; k < vertexCount; ++k)
    for (const Variant& variant : m_seams[k].variants)
      vertices[variant.vertex] = MeshVertex{positions[3 * k] - centre[0], positions[3 * k + 1] - centre[1],
                                            positions[3 * k + 2] - centre[2], 0xFFFFFFFFu, variant.u, variant.v};
  int32_t result = mesh->SetVertices(vertices.data(), m_nextFree);
  if (result != 0) return result;
  result = mesh->SetTriangles(indices.data(), triangleCount);
  // The centre is set even when SetTriangles fails, and SetTriangles' result is what is returned.
  mesh->SetCentre(centre[0], centre[1], centre[2]);
  return result;
}

int32_t CAvatarModelReader::ReadMorphFrames(CMesh* mesh, uint32_t count) {
  CMorphController* morph = mesh->MorphController();
  if (morph == nullptr) return 7;
  // A count read from the stream must be non-zero; a count of 0 there gives 10.
  if (count == 0) {
    if (ReadU32(&count) != 0) return kShortData;
    if (count == 0) return 10;
  }
  // Each frame takes at least its entry count.
  if (count > (m_stream->Size() - m_position) / 4) return kShortData;
  mesh->SetMorphFrameCount(count);
  float centre[3];
  mesh->GetCentre(&centre[0], &centre[1], &centre[2]);
  const uint32_t meshVertices = mesh->VertexCount();
  // A frame can move at most as many vertices as the mesh has, and this buffer is reused for every
  // frame.
  std::vector<MorphRecord> records(meshVertices);
  // Frame number each file vertex was last listed in: a vertex listed twice
  // in one frame is refused.
  std::vector<uint32_t> listedIn(m_seams.size(), UINT32_MAX);
  const uint8_t* data = m_stream->ConstData();
  for (uint32_t f = 0; f < count; ++f) {
    uint32_t n = 0;
    if (ReadU32(&n) != 0 || n > (m_stream->Size() - m_position) / kFrameEntryBytes) return kShortData;
    uint32_t used = 0;
    for (uint32_t e = 0; e < n; ++e) {
      const uint8_t* p = data + m_position;
      m_position += kFrameEntryBytes;
      const int32_t k = static_cast<int16_t>(ToU16(p));
      if (k < 0 || static_cast<uint32_t>(k) >= m_seams.size() || listedIn[k] == f) return kShortData;
      listedIn[k] = f;
      const float x = ToFloat(p + 2) - centre[0], y = ToFloat(p + 6) - centre[1], z = ToFloat(p + 10) - centre[2];
      // Every copy of a split vertex moves; a vertex of no triangle has no
      // copy and is skipped.
      for (const Variant& variant : m_seams[k].variants) {
        if (used >= records.size()) return kShortData;
        records[used++] = MorphRecord{variant.vertex, x, y, z};
      }
    }
    // Frames that move nothing add no target, yet names follow the frame number, so names can
    // skip: an empty frame 1 leaves targets "0" and "2".
    if (used == 0) continue;
    const std::string name = std::to_string(f);
    const int32_t result = morph->AddTarget(name.c_str(), records.data(), used);
    if (result != 0) return result;
  }
  return 0;
}

// The name argument is not used. m_seams is cleared after each part, whether that part succeeded
// or not.
int32_t CAvatarModelReader::ReadAll(const char*, CScene* scene, CMemoryBlock* stream) {
  if (scene == nullptr || stream == nullptr) return 3;
  m_stream = stream;
  m_position = 0;
  uint8_t header[kHeaderBytes];
  if (Read(header, kHeaderBytes, nullptr) != 0) return kShortData;
  m_bodyFrameCount = uint32_t{header[12]} | (uint32_t{header[13]} << 8) | (uint32_t{header[14]} << 16) |
                     (uint32_t{header[15]} << 24);
  // Four texture names of up to 64 bytes each start at byte 20. A name that fills its field has no
  // terminator, which is why strnlen is used.
  for (int k = 0; k < 4; ++k) {
    const char* field = reinterpret_cast<const char*>(header + 20 + 64 * k);
    m_textureNames[k].assign(field, strnlen(field, 64));
  }
  // An allocation failure anywhere while building either mesh gives 4.
  try {
    std::unique_ptr<CMesh> body(new CMesh(scene->Device()));
    std::unique_ptr<CMesh> head(new CMesh(scene->Device()));
    // The head passes 0 so that its frame count is read from the stream.
    const struct {
      CMesh* mesh;
      uint32_t frames;
    } parts[2] = {{body.get(), m_bodyFrameCount}, {head.get(), 0}};
    for (const auto& part : parts) {
      int32_t result = ReadMesh(part.mesh);
      if (result == 0) result = part.mesh->CreateMorphController();
      if (result == 0) result = ReadMorphFrames(part.mesh, part.frames);
      m_seams.clear();
      if (result != 0) return result;
    }
    int32_t result = scene->AddNode("Body", m_textureNames[0].c_str(), nullptr, body.get());
    // The scene takes the mesh only on success. A result of 12 for the body is let through: the
    // body mesh is then freed here, and the head is still added under "Body".
    if (result == 0)
      (void)body.release();
    else if (result != 12)
      return result;
    result = scene->AddNode("Head", m_textureNames[1].c_str(), "Body", head.get());
    if (result == 0) (void)head.release();
    return result;
  } catch (const std::bad_alloc&) {
    m_seams.clear();
    return 4;
  }
}
