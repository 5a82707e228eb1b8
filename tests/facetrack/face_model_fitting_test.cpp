#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "facetrack/face_model.h"
#include "facetrack/visibility_mask.h"
#include "tiny_head.h"

namespace {

class FaceModelFittingTest : public ::testing::Test {
protected:
  std::unique_ptr<CImageBuffer> Mask(uint8_t value) {
    auto mask = std::make_unique<CImageBuffer>(&allocator);
    mask->Create(kVisibilityMaskSide, kVisibilityMaskSide, 4);
    mask->Fill(value);
    return mask;
  }
  CAlignedAllocator allocator;
};

std::vector<float> Xs(const CFaceModel& m) {
  std::vector<float> xs;
  for (const Vec3& v : m.BaseVertices()) xs.push_back(v.x);
  return xs;
}

TEST_F(FaceModelFittingTest, MaskMustBe256Square) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  CImageBuffer small(&allocator);
  small.Create(128, 256, 4);
  EXPECT_FALSE(model->SetMask(&small));
  EXPECT_FALSE(model->SetMask(nullptr));
  EXPECT_EQ(model->VertexCount(), 9u);
}

TEST_F(FaceModelFittingTest, FullMaskKeepsOneVertexPerCellInCellOrder) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  auto mask = Mask(255);
  ASSERT_TRUE(model->SetMask(mask.get()));
  // Step 1: every corner of a front-facing triangle has a cell of its own;
  // cells run row by row from the lowest y.
  EXPECT_EQ(Xs(*model), (std::vector<float>{0, 10, 3, 1, 0, 10, 50, 60, 50}));
  auto empty = Mask(0);
  auto none = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(none->SetMask(empty.get()));
  EXPECT_EQ(none->VertexCount(), 0u);
}

TEST_F(FaceModelFittingTest, TexelBeyondColumn254NeverPasses) {
  HeadModelData table = TinyHead();
  table.texcoords[3] = {255 * 128, 1280};
  auto model = MakeModel(table, 100, 100, allocator);
  auto mask = Mask(255);
  ASSERT_TRUE(model->SetMask(mask.get()));
  EXPECT_EQ(model->VertexCount(), 8u);
  std::vector<float> xs = Xs(*model);
  EXPECT_EQ(std::count(xs.begin(), xs.end(), 10.0f), 1);
}

TEST_F(FaceModelFittingTest, FeatureVertexTakesTheSecondSlotOfItsCell) {
  // Feature 1 on v7 and feature 2 on v8, both in v0's 7-unit cell.
  HeadModelData table = TinyHead();
  table.features[1].base = {3, 1, 0};
  table.features[2].base = {1, 3, 0};
  auto model = MakeModel(table, 100, 100, allocator);
  model->SetOption(1);
  auto mask = Mask(255);
  ASSERT_TRUE(model->SetMask(mask.get()));
  // Cell (0, 0): v0 first, then v7 in the second slot; v8 arrives too late.
  std::vector<float> xs = Xs(*model);
  ASSERT_GE(xs.size(), 2u);
  EXPECT_EQ(xs[0], 0.0f);
  EXPECT_EQ(xs[1], 3.0f);
  EXPECT_EQ(std::count(xs.begin(), xs.end(), 1.0f), 0);
  EXPECT_EQ(model->NearestVertices()[1], 1u);
}

TEST_F(FaceModelFittingTest, SmallPictureUsesTheCoarseGrid) {
  // 70 x 70 = 4900 pixels: step 7 without the option, so v0 and v7 share a
  // cell; at 71 x 71 each keeps its own.
  HeadModelData table = TinyHead();
  table.features[1].base = {3, 1, 0};
  auto small = MakeModel(table, 70, 70, allocator);
  auto mask = Mask(255);
  ASSERT_TRUE(small->SetMask(mask.get()));
  auto large = MakeModel(table, 71, 71, allocator);
  ASSERT_TRUE(large->SetMask(mask.get()));
  EXPECT_EQ(large->VertexCount(), 9u);
  EXPECT_LT(small->VertexCount(), 9u);
  EXPECT_EQ(Xs(*small)[0], 0.0f);
  EXPECT_EQ(Xs(*small)[1], 3.0f);
}

TEST_F(FaceModelFittingTest, StampCounterRunsTo255AndClearsWithTheFill) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  model->ResetFeatureTargets();
  model->Deform();
  const float pose[6] = {0, 0, 0, 1, 20, 30};
  model->SetPose(pose);
  model->Project();
  const uint8_t fill = 7;
  EXPECT_EQ(model->StampVertices(&fill, nullptr), 1);
  EXPECT_EQ(model->StampImage().Row(0)[0], 7);
  for (int i = 2; i < 255; ++i) model->StampVertices(&fill, nullptr);
  const uint8_t other = 9;
  EXPECT_EQ(model->StampVertices(&other, nullptr), 255);
  EXPECT_EQ(model->StampImage().Row(0)[0], 7);
  EXPECT_EQ(model->StampVertices(&other, nullptr), 1);
  EXPECT_EQ(model->StampImage().Row(0)[0], 9);
}

TEST_F(FaceModelFittingTest, StampRoundsAndSkipsWhatLiesOutside) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  model->ResetFeatureTargets();
  model->Deform();
  // v0 projects to (-1.2, 5): x + 0.5 = -0.7 truncates to column 0.
  const float pose[6] = {0, 0, 0, 1, -1.2f, 5};
  model->SetPose(pose);
  model->Project();
  const uint8_t fill = 0;
  int32_t box[4];
  uint8_t stamp = model->StampVertices(&fill, box);
  EXPECT_EQ(model->StampImage().Row(5)[1], stamp);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[2], 5);
  // At -1.5 the vertex lies outside and nothing is written in its row.
  auto other = MakeModel(TinyHead(), 100, 100, allocator);
  other->ResetFeatureTargets();
  other->Deform();
  const float further[6] = {0, 0, 0, 1, -1.5f, 5};
  other->SetPose(further);
  other->Project();
  uint8_t second = other->StampVertices(&fill, nullptr);
  EXPECT_NE(other->StampImage().Row(5)[1], second);
}

TEST_F(FaceModelFittingTest, NearestVertexStampsAPixelSharedWithAHiddenOne) {
  // Vertices 4 and 5 sample different columns (projected x 0.9 and 1.2 at
  // y 10 truncate to 0 and 1) and stamp the same pixel (both round to 1).
  // The nearer one (smaller z) must be stamped whichever comes first; at
  // equal depth the later one keeps the pixel.
  const Vec3 at09Near{360, 0, 0}, at12Far{600, 0, 100}, at12Near{480, 0, 0};
  struct Case {
    Vec3 first, second;
    uint8_t expected;
  };
  const Case cases[] = {
      {at09Near, at12Far, 11},
      {at12Far, at09Near, 11},
      {at09Near, at12Near, 22},
      {at12Near, at09Near, 11},
  };
  CImageBuffer picture(&allocator);
  picture.Create(100, 100, 4);
  picture.Fill(0);
  picture.Row(10)[0] = 11;
  picture.Row(10)[1] = 22;
  for (const Case& c : cases) {
    // Before a start fit every vertex rests at the origin: mode 0 at
    // weight 1 places the two.
    HeadModelData table = TinyHead();
    table.vertexModes[4][0] = {c.first.x, c.first.y, c.first.z};
    table.vertexModes[5][0] = {c.second.x, c.second.y, c.second.z};
    auto model = MakeModel(table, 100, 100, allocator);
    model->ResetFeatureTargets();
    model->SetDeformation(0, 1, 0, 0);
    model->Deform();
    const float pose[6] = {0, 0, 0, 1, 0, 10};
    model->SetPose(pose);
    model->Project();
    model->SampleVertices(&picture);
    ASSERT_EQ(model->VertexValues()[4], c.first.x == 360 ? 11 : 22);
    const uint8_t fill = 0;
    int32_t box[4];
    EXPECT_EQ(model->StampVertices(&fill, box), 1);
    EXPECT_EQ(model->StampImage().Row(10)[2], c.expected);
    EXPECT_EQ(model->StampImage().Row(10)[3], 1);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], 1);
  }
}

TEST_F(FaceModelFittingTest, SamplingTruncatesTheProjection) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  model->ResetFeatureTargets();
  model->Deform();
  const float pose[6] = {0, 0, 0, 1, 3.9f, 2.1f};
  model->SetPose(pose);
  model->Project();
  CImageBuffer picture(&allocator);
  picture.Create(100, 100, 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) picture.Row(y)[x] = static_cast<uint8_t>(x + 10 * y);
  }
  model->SampleVertices(&picture);
  EXPECT_EQ(model->VertexValues()[0], 23);
}

TEST_F(FaceModelFittingTest, StartFitNeedsThreeToTwentyOnePairs) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  FeatureProjection pairs[22] = {};
  for (uint32_t k = 0; k < 22; ++k) pairs[k] = {k % 21, static_cast<float>(k), static_cast<float>(2 * k)};
  EXPECT_FALSE(model->PoseFromCorrespondences(pairs, 2));
  EXPECT_FALSE(model->PoseFromCorrespondences(pairs, 22));
  EXPECT_EQ(model->ImageMapping()[0], 1.0f);
  EXPECT_EQ(model->ImageMapping()[3], 0.0f);
}

// Picture positions of the built-in feature points 17, 18 and 15 under a
// similarity (scale 250 per unit of x / (z + 400), turned 0.1 rad, centred
// at (88, 72)).
const FeatureProjection kSimilarPairs[3] = {{17, 61.08848f, 85.99688f}, {18, 111.53676f, 91.05860f},
                                           {15, 91.23645f, 39.74349f}};

// The built-in head, started from three pairs: the paired feature points
// land on their targets and every vertex follows those three.
TEST_F(FaceModelFittingTest, ThreePairsReprojectOntoTheirTargets) {
  FaceModelPtr model = CreateFaceModel(176, 144, &allocator);
  ASSERT_TRUE(model);
  const FeatureProjection* pairs = kSimilarPairs;
  ASSERT_TRUE(model->PoseFromCorrespondences(pairs, 3));
  EXPECT_NEAR(model->ImageMapping()[0], 248.75f, 0.01f);
  float pose[6];
  model->GetPose(pose);
  EXPECT_EQ(pose[3], 1.0f);
  FeatureProjection check[3] = {{17, 0, 0}, {18, 0, 0}, {15, 0, 0}};
  model->ProjectFeaturePoints(check, 3);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(check[j].x, pairs[j].x, 1e-3) << j;
    EXPECT_NEAR(check[j].y, pairs[j].y, 1e-3) << j;
  }
  for (const NeighbourWeights& w : model->CorrespondenceWeights()) {
    std::array<uint32_t, 3> index = {w.index[0], w.index[1], w.index[2]};
    std::sort(index.begin(), index.end());
    ASSERT_EQ(index, (std::array<uint32_t, 3>{0, 1, 2}));
  }
  // The base translation went into the image mapping.
  const float start[6] = {0, 0, 0, 1, 0, 0};
  float before = model->ImageMapping()[3];
  model->SetPose(start);
  EXPECT_EQ(model->ImageMapping()[3], before);
}

TEST_F(FaceModelFittingTest, TargetsThatDifferOnlyInDepthBendNothing) {
  FaceModelPtr model = CreateFaceModel(176, 144, &allocator);
  ASSERT_TRUE(model);
  FeatureProjection pairs[3] = {{17, 70.0f, 80.0f}, {18, 101.0f, 82.0f}, {15, 86.0f, 55.0f}};
  ASSERT_TRUE(model->PoseFromCorrespondences(pairs, 3));
  float x, y, z;
  model->GetReferencePoint(15, &x, &y, &z);
  model->SetFeatureTarget(15, x, y, z + 5.0f);
  model->Deform();
  for (size_t i = 0; i < model->VertexCount(); ++i) {
    ASSERT_EQ(model->CurrentVertices()[i].x, model->AdaptedVertices()[i].x);
    ASSERT_EQ(model->CurrentVertices()[i].y, model->AdaptedVertices()[i].y);
  }
  model->SetFeatureTarget(15, x + 2.0f, y, z);
  model->Deform();
  EXPECT_NE(model->CurrentVertices()[model->NearestVertices()[15]].x, model->AdaptedVertices()[model->NearestVertices()[15]].x);
  model->ResetFeatureTargets();
  model->SetDeformation(0, 0, 0, 0);
  model->Deform();
  for (size_t i = 0; i < model->VertexCount(); ++i) ASSERT_EQ(model->CurrentVertices()[i].x, model->AdaptedVertices()[i].x);
}

TEST_F(FaceModelFittingTest, DegenerateStartFitChangesNothing) {
  FaceModelPtr model = CreateFaceModel(176, 144, &allocator);
  ASSERT_TRUE(model);
  FeatureProjection same[3] = {{17, 50.0f, 50.0f}, {18, 50.0f, 50.0f}, {15, 50.0f, 50.0f}};
  EXPECT_FALSE(model->PoseFromCorrespondences(same, 3));
  EXPECT_EQ(model->ImageMapping()[0], 1.0f);
}

}  // namespace
