/*
 * Checks the built-in head tables and the visibility mask. The built-in table parses into 5130
 * triangles and 2688 vertices and rewrites byte for byte. Its feature points are mesh vertices
 * that the face model can find, and the reader refuses truncated or corrupted tables. Mask words
 * hold 0 or 255 followed by a run length, or any other value as a single pixel. The tests decode
 * and re-encode that form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "facetrack/face_model.h"
#include "facetrack/head_model_data.h"
#include "facetrack/tables/head_model_table.h"
#include "facetrack/visibility_mask.h"
#include "tiny_head.h"

namespace {

TEST(HeadTablesTest, BuiltinTableRoundTripsThroughTheReader) {
  ASSERT_EQ(kHeadModelTableSize, 234872u);
  HeadModelData model;
  ASSERT_TRUE(ParseHeadModelTable(kHeadModelTable, kHeadModelTableSize, model));
  EXPECT_EQ(model.triangles.size(), 5130u);
  EXPECT_EQ(model.vertices.size(), 2688u);
  EXPECT_EQ(model.texcoords.size(), 2688u);
  EXPECT_EQ(model.gridValue, 512u);
  std::vector<uint8_t> again = WriteHeadModelTable(model);
  // Writing the parsed model back must reproduce the embedded table exactly, byte for byte.
  EXPECT_TRUE(std::equal(again.begin(), again.end(), kHeadModelTable, kHeadModelTable + kHeadModelTableSize));
}

TEST(HeadTablesTest, BuiltinFeaturePointsAreTheGivenOnes) {
  const HeadModelData& model = BuiltinHeadModel();
  EXPECT_EQ(model.features[19].base.z, -91.96f);
  EXPECT_EQ(model.features[17].base.x, -35.09f);
  EXPECT_EQ(model.features[18].base.x, 35.01f);
  EXPECT_EQ(model.features[7].mode[0].y, 6.95f);
  EXPECT_EQ(model.features[16].mode[1].y, -24.58f);
  EXPECT_EQ(model.features[11].mode[2].y, -10.58f);
  EXPECT_EQ(model.features[13].mode[3].y, -10.48f);
  EXPECT_EQ(model.features[20].mode[1].z, 20.20f);
  EXPECT_EQ(model.features[9].mode[0].x, 0.0f);
  // Every triangle's texture corners are its vertices.
  for (const HeadTriangle& t : model.triangles) ASSERT_EQ(t.vertex, t.texcoord);
}

TEST(HeadTablesTest, BuiltinHeadKeepsTheTrackerConstraints) {
  CAlignedAllocator allocator;
  FaceModelPtr model = CreateFaceModel(176, 144, &allocator);
  ASSERT_TRUE(model);
  uint32_t most = 0;
  // The largest neighbour list in the mesh must stay within 24 vertices.
  for (const VertexNeighbours& n : model->Neighbours()) most = std::max(most, n.count);
  EXPECT_LE(most, 24u);
  // The feature points are vertices of the mesh.
  for (uint32_t k = 0; k < kFeaturePointCount; ++k) {
    // NearestVertices maps feature k to a mesh vertex, whose base position must equal the
    // feature's exactly.
    const Vec3& v = model->BaseVertices()[model->NearestVertices()[k]];
    const HeadVertex& f = BuiltinHeadModel().features[k].base;
    EXPECT_EQ(v.x, f.x) << k;
    EXPECT_EQ(v.y, f.y) << k;
    EXPECT_EQ(v.z, f.z) << k;
  }
  // Eye flags mark the lid modes.
  EXPECT_EQ(model->EyeModeFlags()[model->NearestVertices()[11]], 1);
  EXPECT_EQ(model->EyeModeFlags()[model->NearestVertices()[19]], 0);
}

TEST(HeadTablesTest, ReaderRefusesMalformedTables) {
  std::vector<uint8_t> table = WriteHeadModelTable(TinyHead());
  HeadModelData out;
  ASSERT_TRUE(ParseHeadModelTable(table.data(), table.size(), out));
  // One byte short of a valid table is enough for the reader to refuse it.
  EXPECT_FALSE(ParseHeadModelTable(table.data(), table.size() - 1, out));
  EXPECT_FALSE(ParseHeadModelTable(nullptr, 0, out));
  std::vector<uint8_t> badIndex = table;
  // This offset is the first triangle's first vertex index, and 9 is a value the reader must
  // reject.
  badIndex[16 + 9 * 12] = 9;  // first triangle's first vertex
  EXPECT_FALSE(ParseHeadModelTable(badIndex.data(), badIndex.size(), out));
  std::vector<uint8_t> badFloat = table;
  const float infinity = 1e30f;
  // The first float, at offset 16, is overwritten with the huge finite value 1e30, which the
  // reader refuses.
  std::memcpy(badFloat.data() + 16, &infinity, 4);
  EXPECT_FALSE(ParseHeadModelTable(badFloat.data(), badFloat.size(), out));
  std::vector<uint8_t> badCount = table;
  // 21 records of 60 bytes (a base and four modes, each 3 floats) end the table. The 4 bytes
  // before them hold their count, and changing it to 20 no longer fits the size.
  badCount[table.size() - 21 * 60 - 4] = 20;
  EXPECT_FALSE(ParseHeadModelTable(badCount.data(), badCount.size(), out));
}

TEST(VisibilityMaskTest, BuiltinMaskDecodesOverTheFace) {
  CAlignedAllocator allocator;
  CImageBuffer mask(&allocator);
  mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
  ASSERT_TRUE(DecodeVisibilityMask(BuiltinVisibilityMaskWords(), BuiltinVisibilityMaskWordCount(), mask));
  const HeadModelData& head = BuiltinHeadModel();
  // Eyes, nose and mouth lie on the face; the rim does not.
  auto at = [&](uint32_t vertex) {
    auto tc = head.texcoords[vertex];
    // Texture coordinates are divided by 128 to give a mask pixel.
    return mask.Row(tc[1] / 128)[tc[0] / 128];
  };
  // The 21 feature vertices are the last ones of the 2688, so feature k is vertex 2688 - 21 + k.
  for (uint32_t k : {17u, 18u, 19u, 7u, 8u, 15u, 16u, 9u, 10u}) EXPECT_EQ(at(2688 - 21 + k), 255) << k;
  // The crown and the sides are off the face.
  uint32_t top = 0, side = 0;
  // Finds the highest vertex (largest y) and the leftmost one (smallest x).
  for (uint32_t i = 0; i < head.vertices.size(); ++i) {
    if (head.vertices[i].y > head.vertices[top].y) top = i;
    if (head.vertices[i].x < head.vertices[side].x) side = i;
  }
  EXPECT_EQ(at(top), 0);
  EXPECT_EQ(at(side), 0);
  EXPECT_EQ(mask.Row(0)[0], 0);
  EXPECT_EQ(mask.Row(255)[255], 0);
}

TEST(VisibilityMaskTest, RunsAndSinglePixelsRoundTrip) {
  std::vector<uint8_t> pixels(kVisibilityMaskPixels, 0);
  for (uint32_t i = 300; i < 900; ++i) pixels[i] = 255;
  pixels[900] = 201;
  pixels[901] = 7;
  std::vector<uint32_t> words = EncodeVisibilityMask(pixels.data());
  // 0 and 255 are followed by a run length (300 and 600), while 201 and 7 are single pixels
  // without a length. The final zero run covers the 902 pixels written so far subtracted from the
  // total.
  EXPECT_EQ(words, (std::vector<uint32_t>{0, 300, 255, 600, 201, 7, 0, kVisibilityMaskPixels - 902}));
  CAlignedAllocator allocator;
  CImageBuffer mask(&allocator);
  mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
  ASSERT_TRUE(DecodeVisibilityMask(words.data(), static_cast<uint32_t>(words.size()), mask));
  // The mask is 256 wide: pixel 300 is row 1, column 44, and pixel 900 is row 3, column 132.
  EXPECT_EQ(mask.Row(1)[44], 255);  // pixel 300
  EXPECT_EQ(mask.Row(3)[132], 201);  // pixel 900
  EXPECT_EQ(mask.Row(3)[133], 7);
}

TEST(VisibilityMaskTest, OverlongRunStopsAtTheLastPixelAndMissingLengthFails) {
  CAlignedAllocator allocator;
  CImageBuffer mask(&allocator);
  mask.Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
  const uint32_t overlong[] = {255, 0xFFFFFFFFu, 0, 43};
  ASSERT_TRUE(DecodeVisibilityMask(overlong, 4, mask));
  // The oversized run is cut at the last pixel instead of writing past the buffer.
  EXPECT_EQ(mask.Row(255)[255], 255);
  const uint32_t truncated[] = {200, 255};
  EXPECT_FALSE(DecodeVisibilityMask(truncated, 2, mask));
  // The single pixel 200 is already written when the missing length of 255 causes the failure.
  EXPECT_EQ(mask.Row(0)[0], 200);
  CImageBuffer wrong(&allocator);
  wrong.Create(16, 16, 4);
  // A buffer whose size differs from the mask side is refused.
  EXPECT_FALSE(DecodeVisibilityMask(overlong, 4, wrong));
}

}  // namespace
