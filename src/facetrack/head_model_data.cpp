/*
 * Reads and writes the head model's byte table. CReader walks the buffer front to back, refusing
 * any read past its end and any float that is not finite or is beyond the coordinate limit.
 * ParseHeadModelTable reads the sections in a fixed order: header counts, vertices, triangles,
 * texture coordinates, vertex modes, feature count, then features. WriteHeadModelTable emits the
 * same order through Put. BuiltinHeadModel parses the generated table once, on first use, and
 * keeps the result.
 */
#include "facetrack/head_model_data.h"

#include <cmath>
#include <cstring>

#include "facetrack/tables/head_model_table.h"

namespace {

// Section sizes in bytes: a vertex is three floats, a triangle six 16-bit indices, a texture
// coordinate two 16-bit values, a mode set four points and a feature five points (a base and four
// modes).
constexpr uint64_t kHeaderBytes = 16;
constexpr uint64_t kVertexBytes = 12;
constexpr uint64_t kTriangleBytes = 12;
constexpr uint64_t kTexcoordBytes = 4;
constexpr uint64_t kModeBytes = 48;
constexpr uint64_t kFeatureBytes = 60;

class CReader {
public:
  CReader(const uint8_t* bytes, size_t size) : pBytes(bytes), nSize(size) {}
  bool U32(uint32_t& v) { return Take(&v, 4); }
  bool U16(uint16_t& v) { return Take(&v, 2); }
  bool F32(float& v) {
    if (!Take(&v, 4)) return false;
    return std::isfinite(v) && std::fabs(v) <= kHeadModelCoordinateLimit;
  }
  bool Point(HeadVertex& p) { return F32(p.x) && F32(p.y) && F32(p.z); }

private:
  // The tables are little-endian, as is every target we build for.
  bool Take(void* out, size_t n) {
    // Comparing against the remaining bytes cannot overflow, and nOffset never exceeds nSize.
    if (nSize - nOffset < n) return false;
    std::memcpy(out, pBytes + nOffset, n);
    nOffset += n;
    return true;
  }
  const uint8_t* pBytes;
  size_t nSize;
  size_t nOffset = 0;
};

// Appends the value's in-memory bytes, the layout the reader expects.
template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  out.insert(out.end(), raw, raw + sizeof(T));
}

void PutPoint(std::vector<uint8_t>& out, const HeadVertex& p) {
  Put(out, p.x);
  Put(out, p.y);
  Put(out, p.z);
}

}  // namespace

// Counts are widened by the 64-bit constants before multiplying, so large header counts cannot
// wrap. The 4 is the feature-count word. Example: 1 triangle, 3 vertices and 3 texture coordinates
// give 16 + 36 + 12 + 12 + 144 + 4 + 1260 = 1484.
uint64_t HeadModelTableSize(uint32_t triangles, uint32_t vertices, uint32_t texcoords) {
  return kHeaderBytes + vertices * kVertexBytes + triangles * kTriangleBytes + texcoords * kTexcoordBytes +
         vertices * kModeBytes + 4 + kFeaturePointCount * kFeatureBytes;
}

bool ParseHeadModelTable(const uint8_t* bytes, size_t size, HeadModelData& out) {
  if (bytes == nullptr) return false;
  CReader reader(bytes, size);
  uint32_t triangleCount = 0, vertexCount = 0, texcoordCount = 0, grid = 0;
  if (!reader.U32(triangleCount) || !reader.U32(vertexCount) || !reader.U32(texcoordCount) || !reader.U32(grid)) {
    return false;
  }
  // The exact size match rejects truncated or padded blocks before anything is allocated from the
  // counts.
  if (vertexCount > 65536 || texcoordCount > 65536 ||
      HeadModelTableSize(triangleCount, vertexCount, texcoordCount) != size) {
    return false;
  }
  // Filled in a local so that out stays untouched on any failure.
  HeadModelData model;
  model.gridValue = grid;
  model.vertices.resize(vertexCount);
  for (auto& v : model.vertices) {
    if (!reader.Point(v)) return false;
  }
  model.triangles.resize(triangleCount);
  for (auto& t : model.triangles) {
    uint16_t index = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      // Indices are read as 16-bit values and widened into the 32-bit triangle arrays.
      if (!reader.U16(index) || index >= vertexCount) return false;
      t.vertex[k] = index;
    }
    for (uint32_t k = 0; k < 3; ++k) {
      if (!reader.U16(index) || index >= texcoordCount) return false;
      t.texcoord[k] = index;
    }
  }
  model.texcoords.resize(texcoordCount);
  for (auto& tc : model.texcoords) {
    if (!reader.U16(tc[0]) || !reader.U16(tc[1])) return false;
  }
  model.vertexModes.resize(vertexCount);
  for (auto& modes : model.vertexModes) {
    for (auto& m : modes) {
      if (!reader.Point(m)) return false;
    }
  }
  uint32_t featureCount = 0;
  // A feature count other than 21 fails here even though the total size already matched.
  if (!reader.U32(featureCount) || featureCount != kFeaturePointCount) return false;
  for (auto& f : model.features) {
    if (!reader.Point(f.base)) return false;
    for (auto& m : f.mode) {
      if (!reader.Point(m)) return false;
    }
  }
  out = std::move(model);
  return true;
}

std::vector<uint8_t> WriteHeadModelTable(const HeadModelData& model) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(HeadModelTableSize(static_cast<uint32_t>(model.triangles.size()),
                                                     static_cast<uint32_t>(model.vertices.size()),
                                                     static_cast<uint32_t>(model.texcoords.size()))));
  Put(out, static_cast<uint32_t>(model.triangles.size()));
  Put(out, static_cast<uint32_t>(model.vertices.size()));
  Put(out, static_cast<uint32_t>(model.texcoords.size()));
  Put(out, model.gridValue);
  for (const auto& v : model.vertices) PutPoint(out, v);
  for (const auto& t : model.triangles) {
    // Indices are narrowed to 16 bits, which holds every index the reader can accept, since vertex
    // counts stop at 65536.
    for (uint32_t k = 0; k < 3; ++k) Put(out, static_cast<uint16_t>(t.vertex[k]));
    for (uint32_t k = 0; k < 3; ++k) Put(out, static_cast<uint16_t>(t.texcoord[k]));
  }
  for (const auto& tc : model.texcoords) {
    Put(out, tc[0]);
    Put(out, tc[1]);
  }
  for (size_t i = 0; i < model.vertices.size(); ++i) {
    for (uint32_t m = 0; m < kModeCount; ++m) {
      // Vertices without a mode entry get zero displacements, keeping this section at 48 bytes per
      // vertex.
      PutPoint(out, i < model.vertexModes.size() ? model.vertexModes[i][m] : HeadVertex{});
    }
  }
  Put(out, kFeaturePointCount);
  for (const auto& f : model.features) {
    PutPoint(out, f.base);
    for (const auto& m : f.mode) PutPoint(out, m);
  }
  return out;
}

const HeadModelData& BuiltinHeadModel() {
  // The lambda runs only on the first call; later calls return the same object.
  static const HeadModelData model = [] {
    HeadModelData parsed;
    // The generator checks the table with this reader, so this cannot fail
    // for the committed table; an empty model would be refused later.
    ParseHeadModelTable(kHeadModelTable, kHeadModelTableSize, parsed);
    return parsed;
  }();
  return model;
}
