/*
 * Loads models that testmodel::WriteModel builds, from memory through CScene::LoadModel, and
 * checks what ends up in the scene. A good file yields a Body root with a Head child, their
 * texture names, and morph targets named by frame index. Positions are recentred on the bounding
 * box, and a vertex is split wherever its faces give it different (u, v). Bad input is refused
 * with a status code. 10 means a missing head frame or a missing section, 16 a broken count, index
 * or duplicate, and 3 no block at all. A refused load leaves no Body node behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "avatar/model_reader.h"
#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "support/model_builder.h"

namespace {

using testmodel::FrameEntry;
using testmodel::Mesh;

// One triangle at the given offset, one frame moving its first vertex.
Mesh SmallMesh(float offset) {
  // The bounding box is (o..o+2, o..o+4, 0..2), so the centre is (o+1, o+2, 1); SmallMesh(10)
  // centres on (11, 12, 1) and its first vertex recentres to (-1, -2, -1).
  Mesh m;
  m.AddVertex(offset, offset, 0);
  m.AddVertex(offset + 2, offset, 0);
  m.AddVertex(offset, offset + 4, 2);
  const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  m.AddFacing(0, 1, 2, uv[0], uv[1], uv[2]);
  m.frames.push_back({FrameEntry{0, offset + 1, offset, 0}});
  return m;
}

// A cube whose corners carry a different (u, v) on each of their faces.
Mesh Cube() {
  Mesh m;
  // Bits 0, 1 and 2 of the index choose -1 or +1 for x, y and z, so corner 0 is (-1, -1, -1).
  for (int i = 0; i < 8; ++i) m.AddVertex(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f);
  const uint16_t faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (int f = 0; f < 6; ++f) {
    float uv[4][2];
    // Each face has its own u range (0.1 * face plus 0.01 per corner), so each corner gets three
    // distinct (u, v) from its three faces: 8 corners become 24 vertices.
    for (int k = 0; k < 4; ++k) uv[k][0] = 0.1f * f + 0.01f * k, uv[k][1] = 0.5f;
    const uint16_t* q = faces[f];
    m.triangles.push_back({{q[0], q[1], q[2]}, {uv[0][0], uv[0][1], uv[1][0], uv[1][1], uv[2][0], uv[2][1]}});
    m.triangles.push_back({{q[0], q[2], q[3]}, {uv[0][0], uv[0][1], uv[2][0], uv[2][1], uv[3][0], uv[3][1]}});
  }
  // The cube is centred on the origin, so this frame moves corner 0 by exactly -1 in x after
  // recentring.
  m.frames.push_back({FrameEntry{0, -2, -1, -1}});
  return m;
}

class ModelReader : public ::testing::Test {
protected:
  int32_t Load(const std::vector<uint8_t>& bytes) {
    // The file name passed with the block is fixed, so every test loads under the same name.
    CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return scene.LoadModel(&block, "model.faf");
  }
  CMesh* Node(const char* name) {
    CSceneNode* node = scene.FindNode(name);
    return node == nullptr ? nullptr : node->Mesh();
  }
  // Members are constructed in declaration order, so the device exists before the scene that draws
  // through it.
  CSoftwareRenderDevice device{0, 0};
  CScene scene{&device};
};

TEST_F(ModelReader, LoadsBodyAndHeadWithTexturesAndFrames) {
  Mesh body = SmallMesh(10);
  // Three identical frames should give targets "0", "1" and "2" and a frame count of 3; there is
  // no "3".
  body.frames.push_back(body.frames[0]);
  body.frames.push_back(body.frames[0]);
  ASSERT_EQ(Load(testmodel::WriteModel(body, SmallMesh(0), "shirt", "face")), 0);
  ASSERT_NE(Node("Body"), nullptr);
  ASSERT_NE(Node("Head"), nullptr);
  EXPECT_EQ(scene.FindNode("Head")->Parent(), scene.FindNode("Body"));
  EXPECT_EQ(scene.FindNode("Body")->TextureName(), "shirt");
  EXPECT_EQ(scene.FindNode("Head")->TextureName(), "face");
  CMorphController* morph = Node("Body")->MorphController();
  for (const char* name : {"0", "1", "2"}) EXPECT_NE(morph->FindTarget(name), nullptr) << name;
  EXPECT_EQ(morph->FindTarget("3"), nullptr);
  EXPECT_EQ(Node("Body")->MorphFrameCount(), 3u);
}

TEST_F(ModelReader, RecentresOnTheBoundingBoxAndKeepsTheVertexOrder) {
  ASSERT_EQ(Load(testmodel::WriteModel(SmallMesh(10), SmallMesh(0))), 0);
  CMesh* body = Node("Body");
  float x, y, z;
  ASSERT_EQ(body->GetCentre(&x, &y, &z), 0);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 12);
  EXPECT_EQ(z, 1);
  ASSERT_EQ(body->VertexCount(), 3u);
  const MeshVertex* v = body->KeptVertices();
  EXPECT_EQ(v[0].x, -1);
  EXPECT_EQ(v[0].y, -2);
  EXPECT_EQ(v[2].z, 1);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  // The frame's position is recentred too: weight 1 lands the vertex at
  // (11, 10, 0) - centre.
  ASSERT_EQ(body->MorphController()->SetWeight("0", "c", 1.0f), 0);
  ASSERT_EQ(body->MorphController()->Apply(), 0);
  EXPECT_EQ(body->Record()->vertices[0].x, 0);
  EXPECT_EQ(body->Record()->vertices[0].y, -2);
}

TEST_F(ModelReader, SplitsSeamVerticesAndMovesEveryCopy) {
  ASSERT_EQ(Load(testmodel::WriteModel(SmallMesh(0), Cube())), 0);
  CMesh* head = Node("Head");
  ASSERT_EQ(head->VertexCount(), 24u);
  ASSERT_EQ(head->MorphController()->SetWeight("0", "c", 1.0f), 0);
  ASSERT_EQ(head->MorphController()->Apply(), 0);
  // Corner 0 (-1,-1,-1) goes to (-2,-1,-1) in all three copies.
  int moved = 0;
  for (uint32_t i = 0; i < 24; ++i) moved += head->Record()->vertices[i].x == -2;
  EXPECT_EQ(moved, 3);
}

TEST_F(ModelReader, HeaderCountZeroMeansTheBodyFramesCarryTheirOwn) {
  // The final false writes a zero frame count in the header; the body's target "0" must still
  // appear.
  ASSERT_EQ(Load(testmodel::WriteModel(SmallMesh(0), SmallMesh(0), "b", "h", false)), 0);
  EXPECT_NE(Node("Body")->MorphController()->FindTarget("0"), nullptr);
}

TEST_F(ModelReader, HeadWithoutFramesIsRefused) {
  Mesh head = SmallMesh(0);
  head.frames.clear();
  // A head with no frames fails the load with 10, and nothing of the body is kept either.
  EXPECT_EQ(Load(testmodel::WriteModel(SmallMesh(0), head)), 10);
  EXPECT_EQ(Node("Body"), nullptr);
}

// Offsets into a model of two SmallMesh meshes, header count 1.
constexpr size_t kBodyV = 276, kBodyT = kBodyV + 4 + 36, kBodyIndex = kBodyT + 4, kBodyFrames = kBodyT + 4 + 30;
// The 36 bytes after the vertex count fit three vertices of three floats. The 30 after the
// triangle count fit one triangle's three 16-bit indices and six uv floats. kFrameVertex is the
// first entry's vertex index, just past the frame's entry count.
constexpr size_t kFrameVertex = kBodyFrames + 4;

// memcpy writes at any byte offset, with no alignment needed, in the host's byte order.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

TEST_F(ModelReader, BrokenCountsAndIndicesAreRefused) {
  const std::vector<uint8_t> good = testmodel::WriteModel(SmallMesh(0), SmallMesh(0));
  ASSERT_EQ(Load(good), 0);
  // Each case patches one field. For example, 0x40000000 vertices at 12 bytes each is 3 * 2^32,
  // which wraps to 0 in 32 bits. 0x8000 as a signed 16-bit index is -32768.
  const struct {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
  } cases[] = {
      {"no vertices", [](std::vector<uint8_t>& b) { PutU32(b, kBodyV, 0); }},
      {"vertex count past the block", [](std::vector<uint8_t>& b) { PutU32(b, kBodyV, 1000); }},
      {"vertex count of 32-bit overflow", [](std::vector<uint8_t>& b) { PutU32(b, kBodyV, 0x40000000); }},
      {"triangle count past the block", [](std::vector<uint8_t>& b) { PutU32(b, kBodyT, 0x7FFFFFFF); }},
      {"no triangles", [](std::vector<uint8_t>& b) { PutU32(b, kBodyT, 0); }},
      {"index past the vertices", [](std::vector<uint8_t>& b) { PutU16(b, kBodyIndex, 3); }},
      {"negative index", [](std::vector<uint8_t>& b) { PutU16(b, kBodyIndex + 2, 0x8000); }},
      {"frame count past the block", [](std::vector<uint8_t>& b) { PutU32(b, 12, 0x10000000); }},
      {"entry count past the block", [](std::vector<uint8_t>& b) { PutU32(b, kBodyFrames, 0x20000000); }},
      {"frame vertex past the vertices", [](std::vector<uint8_t>& b) { PutU16(b, kFrameVertex, 7); }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    // A fresh scene per case, so a node from an earlier load cannot satisfy or spoil the check.
    CScene fresh(&device);
    CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(fresh.LoadModel(&block, "model.faf"), 16) << c.what;
    EXPECT_EQ(fresh.FindNode("Body"), nullptr) << c.what;
  }
}

TEST_F(ModelReader, EveryTruncationIsRefused) {
  const std::vector<uint8_t> good = testmodel::WriteModel(SmallMesh(0), Cube());
  // Every prefix, from empty up to one byte short of the full file, must be refused.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    CScene fresh(&device);
    CMemoryBlockRef block(cut.data(), static_cast<uint32_t>(cut.size()));
    ASSERT_NE(fresh.LoadModel(&block, "model.faf"), 0) << n;
  }
  // A null block fails with 3 before anything is read.
  EXPECT_EQ(scene.LoadModel(nullptr, "x"), 3);
}

TEST_F(ModelReader, FrameListingAVertexTwiceIsRefused) {
  Mesh head = SmallMesh(0);
  // Duplicating the first entry lists vertex 0 twice in one frame, which fails with 16.
  head.frames[0].push_back(head.frames[0][0]);
  EXPECT_EQ(Load(testmodel::WriteModel(SmallMesh(0), head)), 16);
}

TEST_F(ModelReader, TooManyTextureVariantsAreRefused) {
  Mesh head;
  for (int i = 0; i < 3; ++i) head.AddVertex(static_cast<float>(i), static_cast<float>(i * i), 0);
  // Vertex 0 gets a different u in every triangle; vertices 1 and 2 always keep (0, 0). With 256
  // triangles, vertex 0 has 256 variants, and that load is refused.
  for (int t = 0; t < 256; ++t) {
    const float u = static_cast<float>(t) / 256;
    head.triangles.push_back({{0, 1, 2}, {u, 0, 0, 0, 0, 0}});
  }
  head.frames.push_back({FrameEntry{0, 0, 0, 0}});
  EXPECT_EQ(Load(testmodel::WriteModel(SmallMesh(0), head)), 16);
  head.triangles.pop_back();
  CScene fresh(&device);
  const std::vector<uint8_t> bytes = testmodel::WriteModel(SmallMesh(0), head);
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // With 255 triangles, u = 0 matches the shared (0, 0), and the other 254 values each add a copy:
  // 3 + 254 vertices.
  ASSERT_EQ(fresh.LoadModel(&block, "model.faf"), 0);
  EXPECT_EQ(fresh.FindNode("Head")->Mesh()->VertexCount(), 3u + 254);
}

TEST_F(ModelReader, SeekFindsTheSections) {
  const std::vector<uint8_t> bytes = testmodel::WriteModel(SmallMesh(0), SmallMesh(0));
  CMemoryBlockRef block(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CAvatarModelReader reader;
  ASSERT_EQ(reader.ReadAll("model.faf", &scene, &block), 0);
  // After ReadAll the reader can still seek to named sections. A read just past "BodyAnims" or
  // "HeadAnims" yields the frame's entry count, and an unknown name gives 10.
  EXPECT_EQ(reader.Seek("BodyAnims"), 0);
  uint32_t count = 0;
  EXPECT_EQ(reader.Read(&count, 4, nullptr), 0);
  EXPECT_EQ(count, 1u);  // the frame's entry count
  EXPECT_EQ(reader.Seek("HeadAnims"), 0);
  EXPECT_EQ(reader.Read(&count, 4, nullptr), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(reader.Seek("Tail"), 10);
  float maximum[3], minimum[3];
  // With no points, the bounds stay at their starting values: a maximum of -1000 and a minimum of
  // 1000.
  ComputeBounds(nullptr, 0, maximum, minimum);
  EXPECT_EQ(maximum[0], -1000);
  EXPECT_EQ(minimum[2], 1000);
}

}  // namespace
