#include "avatar/render/warp_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct LayoutResult {
  int32_t left = -1, top = -1, right = -1, bottom = -1, wrapX = 0, wrapY = 0;
};

// A mesh of the given texture coordinates, one vertex each, and its
// triangles.
struct Mesh {
  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices;

  void Add(float u, float v) { vertices.push_back(MeshVertex{0, 0, 0, 0, u, v}); }
  WarpMeshSource Source() const {
    WarpMeshSource s;
    s.vertices = vertices.data();
    s.vertexCount = static_cast<uint32_t>(vertices.size());
    s.indices = indices.data();
    s.triangleCount = static_cast<uint32_t>(indices.size() / 3);
    return s;
  }
};

class Layout {
public:
  explicit Layout(const Mesh& mesh) : m_triangles(static_cast<uint32_t>(mesh.indices.size() / 3)) {
    WarpMeshDataInit(&data);
    WarpMeshDataAllocGeometry(&data, 3 * m_triangles, m_triangles, static_cast<uint32_t>(mesh.vertices.size()));
  }
  ~Layout() { WarpMeshDataFree(&data); }
  int32_t Build(const Mesh& mesh, uint32_t width, uint32_t height) {
    const WarpMeshSource source = mesh.Source();
    return BuildTextureLayout(&data.corners, &data.triangles, &source, width, height, &result.left, &result.top,
                              &result.right, &result.bottom, &result.wrapX, &result.wrapY);
  }
  uint32_t Corner(uint32_t c) const { return static_cast<const uint32_t*>(data.corners.data)[c]; }
  const WarpTriangle& Triangle(uint32_t t) const { return static_cast<const WarpTriangle*>(data.triangles.data)[t]; }

  WarpMeshData data;
  LayoutResult result;

private:
  uint32_t m_triangles;
};

TEST(WarpData, MapTexturePointIn26_6) {
  int32_t x = 0, y = 0, minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
  ASSERT_TRUE(MapTexturePoint(0.0f, 0.0f, 256, 256, &x, &y, &minX, &maxX, &minY, &maxY));
  EXPECT_EQ(x, 16384);
  EXPECT_EQ(y, 16384);
  ASSERT_TRUE(MapTexturePoint(-0.5f, 0.25f, 256, 256, &x, &y, &minX, &maxX, &minY, &maxY));
  EXPECT_EQ(x, 8192);
  EXPECT_EQ(y, 20480);
  EXPECT_EQ(minX, 8192);
  EXPECT_EQ(maxX, 16384);
  EXPECT_EQ(minY, 16384);
  EXPECT_EQ(maxY, 20480);
  // Halves round away from zero: (u + 1) x 1 x 64 = 0.5 and -0.5.
  ASSERT_TRUE(MapTexturePoint(-1.0f + 1.0f / 128, -1.0f - 1.0f / 128, 1, 1, &x, &y, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, -1);
  EXPECT_FALSE(MapTexturePoint(std::nanf(""), 0, 256, 256, &x, &y, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(MapTexturePoint(0, 1e30f, 256, 256, &x, &y, nullptr, nullptr, nullptr, nullptr));
}

TEST(WarpData, LayoutRecordsAndRegion) {
  Mesh mesh;
  mesh.Add(0.0f, 0.0f);
  mesh.Add(0.5f, 0.0f);
  mesh.Add(0.0f, 0.5f);
  mesh.Add(0.5f, 0.5f);
  mesh.indices = {0, 1, 2, 1, 3, 2};
  Layout layout(mesh);
  ASSERT_EQ(layout.Build(mesh, 8, 8), 1);
  // Mapped x and y run from 512 to 768: texels 8 to 12, five with the extra
  // one.
  EXPECT_EQ(layout.result.left, 0);
  EXPECT_EQ(layout.result.top, 0);
  EXPECT_EQ(layout.result.right, 5);
  EXPECT_EQ(layout.result.bottom, 5);
  EXPECT_EQ(layout.result.wrapX, -8);
  EXPECT_EQ(layout.result.wrapY, -8);
  const WarpTriangle& second = layout.Triangle(1);
  EXPECT_EQ(second.vertex[0], 1);
  EXPECT_EQ(second.vertex[1], 3);
  EXPECT_EQ(second.soaOffset[1], 3);
  EXPECT_EQ(second.corner[0], 3);
  EXPECT_EQ(second.corner[2], 5);
  EXPECT_EQ(CornerX(layout.Corner(3)), 256);
  EXPECT_EQ(CornerY(layout.Corner(3)), 0);
  EXPECT_EQ(CornerX(layout.Corner(4)), 256);
  EXPECT_EQ(CornerY(layout.Corner(4)), 256);
}

TEST(WarpData, CornersInsideOneTexelGiveATwoByTwoRegion) {
  Mesh mesh;
  mesh.Add(0.03f, 0.03f);
  mesh.Add(0.05f, 0.03f);
  mesh.Add(0.03f, 0.05f);
  mesh.indices = {0, 1, 2};
  Layout layout(mesh);
  ASSERT_EQ(layout.Build(mesh, 4, 4), 1);
  EXPECT_EQ(layout.result.right, 2);
  EXPECT_EQ(layout.result.bottom, 2);
}

TEST(WarpData, LayoutRefusesWhatItCannotAddress) {
  struct Case {
    const char* what;
    float u, v;
    uint16_t index;
  };
  const Case cases[] = {
      {"vertex outside the mesh", 0.5f, 0.5f, 3},
      {"NaN coordinate", std::nanf(""), 0.5f, 2},
      {"infinite coordinate", 0.5f, std::numeric_limits<float>::infinity(), 2},
      {"huge coordinate", 1e20f, 0.5f, 2},
      {"region beyond 511 texels", 2.0f, 0.5f, 2},
  };
  for (const Case& c : cases) {
    Mesh mesh;
    mesh.Add(0.0f, 0.0f);
    mesh.Add(0.1f, 0.0f);
    mesh.Add(c.u, c.v);
    mesh.indices = {0, 1, c.index};
    Layout layout(mesh);
    EXPECT_EQ(layout.Build(mesh, 256, 256), 0) << c.what;
  }
  // Counts beyond the 16-bit records.
  Mesh big;
  big.vertices.assign(kWarpMaxVertices + 1, MeshVertex{0, 0, 0, 0, 0.1f, 0.1f});
  big.indices = {0, 1, 2};
  Layout layout(big);
  EXPECT_EQ(layout.Build(big, 4, 4), 0);
  WarpMeshSource empty;
  EXPECT_EQ(BuildTextureLayout(&layout.data.corners, &layout.data.triangles, &empty, 4, 4, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            0);
}

TEST(WarpData, TextureRegionRepeatsTheTexture) {
  // 4 x 2 texture: texel (x, y) = 10 y + x.
  std::vector<uint32_t> pixels = {0, 1, 2, 3, 10, 11, 12, 13};
  TextureRecord texture{4, 2, 32, reinterpret_cast<uint8_t*>(pixels.data())};
  AlignedImage region;
  ASSERT_NE(Image32Alloc(&region, 6, 3), 0u);
  const uint32_t* out = static_cast<const uint32_t*>(region.data);
  ASSERT_EQ(CopyTextureRegion(&region, &texture, 6, 3, region.stride, 5, 0), 1);
  const uint32_t fromColumn3[] = {3, 0, 1, 2, 3, 0};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(out[x], fromColumn3[x]) << x;
  ASSERT_EQ(CopyTextureRegion(&region, &texture, 6, 3, region.stride, -5, -1), 1);
  const uint32_t fromColumn1Row1[] = {11, 12, 13, 10, 11, 12};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(out[x], fromColumn1Row1[x]) << x;
  EXPECT_EQ(out[region.stride], 1u);  // the next row wraps to row 0
  EXPECT_EQ(out[2 * region.stride], 11u);
  // Beyond the block, or not 32-bit: nothing.
  EXPECT_EQ(CopyTextureRegion(&region, &texture, 9, 3, region.stride, 0, 0), 0);
  EXPECT_EQ(CopyTextureRegion(&region, &texture, 6, 6, region.stride, 0, 0), 0);
  texture.bitsPerPixel = 24;
  EXPECT_EQ(CopyTextureRegion(&region, &texture, 6, 3, region.stride, 0, 0), 0);
  Image32Free(&region);
}

TEST(WarpData, UniformTriangles) {
  // Region 4 x 2: column 0 is 7, the rest 9.
  AlignedImage region;
  ASSERT_NE(Image32Alloc(&region, 4, 2), 0u);
  uint32_t* pixels = static_cast<uint32_t*>(region.data);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) pixels[y * region.stride + x] = x == 0 ? 7 : 9;
  AlignedBuffer triangles, corners;
  ASSERT_NE(Record32Alloc(&triangles, 3), 0u);
  ASSERT_NE(U32ArrayAlloc(&corners, 9), 0u);
  WarpTriangle* records = static_cast<WarpTriangle*>(triangles.data);
  uint32_t* c = static_cast<uint32_t*>(corners.data);
  for (uint16_t t = 0; t < 3; ++t)
    for (uint16_t k = 0; k < 3; ++k) records[t].corner[k] = static_cast<uint16_t>(3 * t + k);
  // 0: one texel, column 0. 1: columns 0 and 1. 2: no texel row inside; it
  // is tested first (last record first), while the running colour is 0.
  const int32_t points[9][2] = {{0, 0}, {64, 0}, {0, 64}, {0, 0}, {128, 0}, {0, 64}, {70, 10}, {80, 10}, {70, 20}};
  for (int i = 0; i < 9; ++i) c[i] = PackCorner(points[i][0], points[i][1]);
  FindUniformTriangles(&triangles, 3, &corners, 9, pixels, 4, 2, region.stride);
  EXPECT_EQ(records[0].flags & WTF_UNIFORM, WTF_UNIFORM);
  EXPECT_EQ(records[0].flatColour, 7u);
  EXPECT_EQ(records[1].flags & WTF_UNIFORM, 0u);
  EXPECT_EQ(records[2].flags & WTF_UNIFORM, WTF_UNIFORM);
  EXPECT_EQ(records[2].flatColour, 0u);
  Record32Free(&triangles);
  U32ArrayFree(&corners);
  Image32Free(&region);
}

TEST(WarpData, MeshDataAndFrameState) {
  WarpMeshData data;
  WarpMeshDataInit(&data);
  EXPECT_EQ(WarpMeshDataAllocGeometry(&data, 0, 2, 4), 0u);
  const uint32_t geometry = WarpMeshDataAllocGeometry(&data, 6, 2, 5);
  EXPECT_EQ(geometry, U32ArraySize(6) + Record32Size(2) + Vec3fSoaSize(5));
  EXPECT_EQ(WarpMeshDataAllocTexture(&data, 3, 2), 64u);
  EXPECT_EQ(data.totalBytes, geometry + 64);

  WarpFrameState state;
  const uint32_t total = WarpFrameStateAlloc(&state, &data);
  EXPECT_EQ(total, WarpFrameStateSize(5, 2));
  EXPECT_EQ(state.vertexFlags.count, 8u);
  EXPECT_EQ(state.currentPoints, &state.pointsA);
  EXPECT_EQ(state.previousFlags, &state.flagsB);
  EXPECT_EQ(state.corners, &data.corners);
  EXPECT_EQ(state.textureRegion, &data.textureRegion);
  EXPECT_EQ(state.currentValid, 0u);

  // The same records inside one caller block.
  std::vector<uint8_t> block(WarpFrameStateSize(5, 2) + 64);
  uint8_t* aligned = block.data() + (64 - reinterpret_cast<uintptr_t>(block.data()) % 64) % 64;
  WarpFrameState attached;
  EXPECT_EQ(WarpFrameStateAttach(aligned, total - 1, &attached, &data), 0u);
  EXPECT_EQ(WarpFrameStateAttach(aligned, total, &attached, &data), total);
  EXPECT_EQ(attached.allocated, 0u);
  EXPECT_EQ(attached.pointsB.data, aligned + 2 * Vec3fSoaSize(5) + Vec3sSoaSize(5));
  WarpFrameStateFree(&attached);
  WarpFrameStateFree(&state);
  EXPECT_EQ(state.vertices.data, nullptr);
  WarpMeshDataFree(&data);
  EXPECT_EQ(data.totalBytes, 0u);

  std::vector<uint8_t> meshBlock(WarpMeshDataSize(3, 2, 6, 2, 5) + 64);
  uint8_t* meshAligned = meshBlock.data() + (64 - reinterpret_cast<uintptr_t>(meshBlock.data()) % 64) % 64;
  EXPECT_EQ(WarpMeshDataSize(3, 2, 6, 0, 5), 0u);
  EXPECT_EQ(WarpMeshDataAttach(meshAligned, WarpMeshDataSize(3, 2, 6, 2, 5), &data, 3, 2, 6, 2, 5),
            WarpMeshDataSize(3, 2, 6, 2, 5));
  EXPECT_EQ(data.textureRegion.data, meshAligned);
  WarpMeshDataFree(&data);
  EXPECT_EQ(WarpMeshDataAlloc(&data, 3, 2, 6, 2, 5), WarpMeshDataSize(3, 2, 6, 2, 5));
  WarpMeshDataFree(&data);
}

TEST(WarpData, CopyMeshVerticesFillsLanes) {
  MeshVertex vertices[5] = {{1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, 0}, {10, 11, 12, 0, 0, 0},
                            {13, 14, 15, 0, 0, 0}};
  MeshRecord record;
  record.vertexCount = 5;
  record.vertices = vertices;
  AlignedBuffer buffer;
  ASSERT_NE(Vec3fSoaAlloc(&buffer, 5), 0u);
  float* f = static_cast<float*>(buffer.data);
  f[13] = 99.0f;  // a spare lane of the last group
  ASSERT_EQ(CopyMeshVertices(&buffer, &record), 1);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[4], 2.0f);
  EXPECT_EQ(f[8], 3.0f);
  EXPECT_EQ(f[3], 10.0f);
  EXPECT_EQ(f[12], 13.0f);
  EXPECT_EQ(f[16], 14.0f);
  EXPECT_EQ(f[13], 0.0f);
  // A record with fewer vertices than the buffer leaves the rest zero.
  record.vertexCount = 3;
  ASSERT_EQ(CopyMeshVertices(&buffer, &record), 1);
  EXPECT_EQ(f[3], 0.0f);
  record.vertices = nullptr;
  EXPECT_EQ(CopyMeshVertices(&buffer, &record), 0);
  Vec3fSoaFree(&buffer);
}

}  // namespace
