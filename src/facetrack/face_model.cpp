/*
 * Builds a head model sized to a picture from a table of vertices, mode offsets, triangles,
 * texture coordinates and feature points. CreateFaceModel passes the built-in table to
 * CreateFaceModelFrom, which checks the size and allocator, constructs the model and runs Build.
 * Build validates the table's indices and allocates the stamp and texture images. It then copies
 * the per-vertex data and derives the edges and neighbour lists. Finally it runs GeodesicDistances
 * once from each feature point's nearest vertex and gives every vertex NearestThreeWeights over
 * those distances.
 */
#include "facetrack/face_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <queue>
#include <unordered_map>

namespace {

// Distance left on any vertex the search never reaches; as a weight it gives 1 / (1e8 + 1), so
// such a feature point counts for almost nothing.
constexpr float kUnreached = 1.0e8f;

// Pictures beyond this side are refused: the stamp image is 2 x width bytes
// a row and every per-pixel array must stay well inside 32 bits.
constexpr int32_t kMaxPictureSide = 8192;

Vec3 ToVec3(const HeadVertex& v) { return {v.x, v.y, v.z}; }

}  // namespace

// Truncates toward zero and saturates: 3.9 gives 3, -3.9 gives -3, NaN or anything at or below
// -2^31 gives INT32_MIN, anything at or above 2147483647 gives INT32_MAX.
int32_t TruncToInt32(double value) {
  if (std::isnan(value)) return std::numeric_limits<int32_t>::min();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// Rounds half away from zero before truncating: 2.5 becomes 3.0 and gives 3, -2.5 becomes -3.0 and
// gives -3.
int32_t RoundToInt32(double value) { return TruncToInt32(value >= 0.0 ? value + 0.5 : value - 0.5); }

// Keeps best[] sorted by insertion; for distances {4, 1, 1, 0} it holds {0}, {1, 0}, {1, 2, 0},
// then {3, 1, 2}, with weights 1, 0.5, 0.5 over a total of 2, giving 0.5, 0.25, 0.25.
NeighbourWeights NearestThreeWeights(const float* distances, uint32_t count) {
  // Selection of the three smallest with strict comparisons keeps the lower
  // index first among equal distances, as a stable sort would.
  uint32_t best[3] = {0, 0, 0};
  uint32_t found = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t slot = found;
    while (slot > 0 && distances[i] < distances[best[slot - 1]]) --slot;
    // A slot of 3 means the distance is not below the current third best, so it is not kept.
    if (slot >= 3) continue;
    // Shifts the larger entries down one place; once three are held, the old third falls off the
    // end.
    for (uint32_t k = std::min(found, 2u); k > slot; --k) best[k] = best[k - 1];
    best[slot] = i;
    found = std::min(found + 1, 3u);
  }
  NeighbourWeights w;
  double inverse[3];
  double total = 0.0;
  for (uint32_t k = 0; k < 3; ++k) {
    // Adding 1 keeps the inverse finite at distance 0, so a vertex lying on a feature point weighs
    // 1 before normalising.
    inverse[k] = 1.0 / (static_cast<double>(distances[best[k]]) + 1.0);
    total += inverse[k];
  }
  for (uint32_t k = 0; k < 3; ++k) {
    w.index[k] = best[k];
    w.weight[k] = static_cast<float>(inverse[k] / total);
  }
  return w;
}

// Dijkstra over the neighbour lists, with edge lengths taken as Euclidean distances in double and
// stored as float. It always returns true; a source out of range leaves every vertex at
// kUnreached.
bool GeodesicDistances(uint32_t count, const Vec3* positions, uint32_t source, uint32_t* visited,
                       float* distances, const VertexNeighbours* neighbours) {
  for (uint32_t i = 0; i < count; ++i) {
    distances[i] = kUnreached;
    visited[i] = 0;
  }
  if (source >= count) return true;
  distances[source] = 0.0f;
  // A heap of (distance, index) pops the smallest distance and, among equal
  // ones, the lowest index: the same order as a linear search for the
  // minimum, at a fraction of the cost. Stale entries are skipped.
  using Entry = std::pair<float, uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  heap.push({0.0f, source});
  while (!heap.empty()) {
    auto [d, u] = heap.top();
    heap.pop();
    // A vertex is pushed again each time its distance drops, so only the entry matching its final
    // distance is expanded.
    if (visited[u] != 0 || d != distances[u]) continue;
    visited[u] = 1;
    const VertexNeighbours& nb = neighbours[u];
    // Caps the count at the list capacity, so a count beyond it never reads past the array.
    uint32_t entries = std::min(nb.count, kMaxNeighbourEntries);
    for (uint32_t e = 0; e < entries; ++e) {
      uint32_t v = nb.neighbour[e];
      // Neighbour ids outside the vertex range are ignored rather than indexed.
      if (v >= count || visited[v] != 0) continue;
      double dx = static_cast<double>(positions[v].x) - positions[u].x;
      double dy = static_cast<double>(positions[v].y) - positions[u].y;
      double dz = static_cast<double>(positions[v].z) - positions[u].z;
      double candidate = static_cast<double>(distances[u]) + std::sqrt(dx * dx + dy * dy + dz * dz);
      if (candidate < distances[v]) {
        distances[v] = static_cast<float>(candidate);
        heap.push({distances[v], v});
      }
    }
  }
  return true;
}

CFaceModel::CFaceModel(int32_t width, int32_t height, CAlignedAllocator* allocator)
    : m_pAllocator(allocator), m_width(width), m_height(height), m_stampImage(allocator), m_textureImage(allocator) {}

CFaceModel::~CFaceModel() = default;

std::unique_ptr<CFaceModel> CreateFaceModel(int32_t width, int32_t height, CAlignedAllocator* allocator) {
  const HeadModelData& table = BuiltinHeadModel();
  return CreateFaceModelFrom(table, width, height, allocator);
}

std::unique_ptr<CFaceModel> CreateFaceModelFrom(const HeadModelData& table, int32_t width, int32_t height,
                                                CAlignedAllocator* allocator) {
  // Returns null for a missing allocator, a side outside 1 to 8192, a failed allocation or a table
  // that Build rejects.
  if (allocator == nullptr || width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return nullptr;
  }
  // With nothrow new, a memory shortage gives null here instead of an exception.
  std::unique_ptr<CFaceModel> model(new (std::nothrow) CFaceModel(width, height, allocator));
  if (model == nullptr || !model->Build(table)) return nullptr;
  return model;
}

bool CFaceModel::Build(const HeadModelData& table) {
  const auto vertexCount = static_cast<uint32_t>(table.vertices.size());
  // Checks every index before any allocation, so a rejected table leaves nothing half built.
  if (vertexCount == 0 || table.vertexModes.size() != vertexCount) return false;
  for (const auto& t : table.triangles) {
    for (uint32_t k = 0; k < 3; ++k) {
      if (t.vertex[k] >= vertexCount || t.texcoord[k] >= table.texcoords.size()) return false;
    }
  }

  // 1. Images and row tables; a model without them must not be used.
  m_stampImage.Create(2 * m_width, m_height, 4);
  // Twice as wide as it is tall, like the stamp image.
  m_textureImage.Create(2 * kVisibilityMaskSide, kVisibilityMaskSide, 4);
  if (m_stampImage.pixels == nullptr || m_textureImage.pixels == nullptr) return false;
  m_stampImage.Fill(0);
  m_textureImage.Fill(0);
  m_pStampRows = std::make_unique<CImageRows>(m_stampImage);
  m_pTextureRows = std::make_unique<CImageRows>(m_textureImage);
  if (m_pStampRows->Rows() == nullptr || m_pTextureRows->Rows() == nullptr) return false;

  // 2-3. Per-vertex arrays from the table.
  m_base.resize(vertexCount);
  m_adapted.assign(vertexCount, Vec3{});
  m_current.assign(vertexCount, Vec3{});
  m_projected.assign(vertexCount, Vec3{});
  for (auto& mode : m_modes) mode.assign(vertexCount, Vec3{});
  m_correspondenceWeights.assign(vertexCount, NeighbourWeights{});
  m_featureWeights.assign(vertexCount, NeighbourWeights{});
  m_records.assign(vertexCount, VertexRecord{});
  m_values.assign(vertexCount, 0);
  m_eyeMode.assign(vertexCount, 0);
  for (uint32_t i = 0; i < vertexCount; ++i) {
    m_base[i] = ToVec3(table.vertices[i]);
    for (uint32_t m = 0; m < kModeCount; ++m) m_modes[m][i] = ToVec3(table.vertexModes[i][m]);
    const Vec3& m2 = m_modes[2][i];
    const Vec3& m3 = m_modes[3][i];
    // Marks with 1 each vertex that mode 2 or mode 3 moves at all (any nonzero component), and 0
    // otherwise.
    float eye = std::fabs(m2.x) + std::fabs(m2.y) + std::fabs(m2.z) + std::fabs(m3.x) + std::fabs(m3.y) +
                std::fabs(m3.z);
    m_eyeMode[i] = eye > 0.0f ? 1 : 0;
  }
  m_triangles.resize(table.triangles.size());
  for (size_t t = 0; t < table.triangles.size(); ++t) {
    for (uint32_t k = 0; k < 3; ++k) {
      m_triangles[t].vertex[k] = table.triangles[t].vertex[k];
      m_triangles[t].texcoord[k] = table.triangles[t].texcoord[k];
    }
    // Every triangle starts out visible.
    m_triangles[t].visible = 1;
  }
  m_texcoords.resize(table.texcoords.size());
  m_halfTexcoords.resize(table.texcoords.size());
  for (size_t i = 0; i < table.texcoords.size(); ++i) {
    m_texcoords[i] = {table.texcoords[i][0], table.texcoords[i][1]};
    m_halfTexcoords[i] = {m_texcoords[i].u / 2, m_texcoords[i].v / 2};
  }

  // 4. Feature points.
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    m_featureBase[k] = ToVec3(table.features[k].base);
    for (uint32_t m = 0; m < kModeCount; ++m) m_featureModes[m][k] = ToVec3(table.features[k].mode[m]);
  }

  // 5. Edges, each once in order of first use, and neighbour lists (one
  // entry per shared triangle, at most 64 a vertex).
  m_neighbours.assign(vertexCount, VertexNeighbours{});
  m_edges.clear();
  std::unordered_map<uint64_t, uint32_t> edgeIndex;
  // Puts the smaller index first, so (7, 3) and (3, 7) both give 3 << 32 | 7 and a shared edge is
  // stored once.
  auto key = [](uint32_t a, uint32_t b) {
    return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
  };
  auto addNeighbour = [&](uint32_t v, uint32_t n) {
    VertexNeighbours& nb = m_neighbours[v];
    if (nb.count < kMaxNeighbourEntries) nb.neighbour[nb.count++] = n;
  };
  for (auto& t : m_triangles) {
    // The three edges are taken in the order 0-1, 1-2, 0-2, and t.edge[e] holds the index into
    // m_edges of the e-th.
    const uint32_t pairs[3][2] = {{t.vertex[0], t.vertex[1]}, {t.vertex[1], t.vertex[2]}, {t.vertex[0], t.vertex[2]}};
    for (uint32_t e = 0; e < 3; ++e) {
      auto [it, added] = edgeIndex.try_emplace(key(pairs[e][0], pairs[e][1]), static_cast<uint32_t>(m_edges.size()));
      if (added) m_edges.push_back({pairs[e][0], pairs[e][1]});
      t.edge[e] = it->second;
    }
    // A vertex shared by several triangles lists the same neighbour more than once; in
    // GeodesicDistances the repeats only cost extra checks. Entries beyond the capacity are
    // dropped without notice.
    addNeighbour(t.vertex[0], t.vertex[1]);
    addNeighbour(t.vertex[0], t.vertex[2]);
    addNeighbour(t.vertex[1], t.vertex[0]);
    addNeighbour(t.vertex[1], t.vertex[2]);
    addNeighbour(t.vertex[2], t.vertex[0]);
    addNeighbour(t.vertex[2], t.vertex[1]);
  }

  // 6. Nearest base vertex of each feature point, the first on ties.
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    double best = std::numeric_limits<double>::infinity();
    for (uint32_t i = 0; i < vertexCount; ++i) {
      double dx = static_cast<double>(m_base[i].x) - m_featureBase[k].x;
      double dy = static_cast<double>(m_base[i].y) - m_featureBase[k].y;
      double dz = static_cast<double>(m_base[i].z) - m_featureBase[k].z;
      double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      // The strict comparison keeps the lowest-index vertex when distances tie.
      if (d < best) {
        best = d;
        m_nearest[k] = i;
      }
    }
  }

  // 7-8. Geodesic distances from each feature point's vertex, then each
  // vertex's three nearest feature points.
  std::vector<float> distances(static_cast<size_t>(kFeaturePointCount) * vertexCount);
  std::vector<uint32_t> visited(vertexCount);
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    GeodesicDistances(vertexCount, m_base.data(), m_nearest[k], visited.data(),
                      distances.data() + static_cast<size_t>(k) * vertexCount, m_neighbours.data());
  }
  // Gathers vertex i's distance to each feature point from the rows, for its three-nearest
  // weighting.
  float perVertex[kFeaturePointCount];
  for (uint32_t i = 0; i < vertexCount; ++i) {
    for (uint32_t k = 0; k < kFeaturePointCount; ++k) perVertex[k] = distances[static_cast<size_t>(k) * vertexCount + i];
    m_featureWeights[i] = NearestThreeWeights(perVertex, kFeaturePointCount);
  }
  return true;
}
