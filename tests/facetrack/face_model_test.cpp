/*
 * Tests how a face model is built from a small head table and how it poses and projects.
 * Construction stores each mesh edge once with per-triangle edge indices, keeps per-vertex
 * neighbour lists, finds the vertex nearest each feature, and weights vertices by distance along
 * edges to the features. The pose and deformation tests call SetPose, SetDeformation, Deform and
 * Project in that order, then read the pose matrix, the image mapping, the bounding box and single
 * projected points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "facetrack/face_model.h"
#include "tiny_head.h"

namespace {

// Every model built in a test takes its buffers from this allocator.
class FaceModelTest : public ::testing::Test {
protected:
  CAlignedAllocator allocator;
};

TEST_F(FaceModelTest, EdgesAreStoredOnceAndIndexedPerTriangle) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  const auto& edges = model->Edges();
  ASSERT_GE(edges.size(), 5u);
  EXPECT_EQ(edges[0], (std::array<uint32_t, 2>{0, 2}));
  EXPECT_EQ(edges[1], (std::array<uint32_t, 2>{2, 1}));
  EXPECT_EQ(edges[2], (std::array<uint32_t, 2>{0, 1}));
  // The second triangle (1, 2, 3) reuses edge 1 for its pair (1, 2).
  const MeshTriangle& t = model->Triangles()[1];
  // Edge 1 was stored as (2, 1) by the first triangle, so the pair (1, 2) points back to it
  // whichever way round it runs; only edges 3 and 4 are new.
  EXPECT_EQ(t.edge[0], 1u);
  EXPECT_EQ(t.edge[1], 3u);
  EXPECT_EQ(t.edge[2], 4u);
  EXPECT_EQ(model->Edges().size(), 12u);
}

TEST_F(FaceModelTest, SharedNeighbourStandsTwice) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  const VertexNeighbours& v1 = model->Neighbours()[1];
  ASSERT_EQ(v1.count, 6u);
  // The list is not deduplicated: 0 and 2 each appear twice because each is shared by two
  // triangles around v1.
  const uint32_t expected[] = {0, 2, 2, 3, 0, 7};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(v1.neighbour[i], expected[i]) << i;
}

TEST_F(FaceModelTest, NearestVertexTieGoesToLowerIndex) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->NearestVertices()[0], 2u);
  EXPECT_EQ(model->NearestVertices()[1], 3u);
  EXPECT_EQ(model->NearestVertices()[2], 4u);
}

TEST_F(FaceModelTest, GeodesicWeightsAndUnreachedFeatures) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  // v0: feature 0 (vertex v2) 10 along the edges, feature 1 (on v3) 20,
  // features 2.. unreachable (1e8), the lowest of them first.
  const NeighbourWeights& w0 = model->FeatureWeights()[0];
  EXPECT_EQ(w0.index[0], 0u);
  EXPECT_EQ(w0.index[1], 1u);
  EXPECT_EQ(w0.index[2], 2u);
  // The weights sum to about one and the nearer feature gets the larger share; each unreachable
  // feature still gets a tiny weight of about 7e-8 instead of zero.
  EXPECT_NEAR(w0.weight[0], 0.65625f, 1e-6);
  EXPECT_NEAR(w0.weight[1], 0.34375f, 1e-6);
  EXPECT_NEAR(w0.weight[2], 7.22e-8f, 1e-10);
  // v5: features 2, 3 and 4 all 10 away; the lower indices come first.
  const NeighbourWeights& w5 = model->FeatureWeights()[5];
  EXPECT_EQ(w5.index[0], 2u);
  EXPECT_EQ(w5.index[1], 3u);
  EXPECT_EQ(w5.index[2], 4u);
  EXPECT_NEAR(w5.weight[0], 1.0f / 3.0f, 1e-6);
}

TEST_F(FaceModelTest, GeodesicDistancesFollowEdges) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  std::vector<uint32_t> visited(9);
  std::vector<float> d(9);
  // The search starts at vertex 3; vertices it never reaches keep distance 1e8 and a visited flag
  // of 0.
  GeodesicDistances(9, model->BaseVertices().data(), 3, visited.data(), d.data(), model->Neighbours().data());
  EXPECT_FLOAT_EQ(d[3], 0.0f);
  EXPECT_FLOAT_EQ(d[1], 10.0f);
  EXPECT_FLOAT_EQ(d[0], 20.0f);
  // The shortest path runs 10 to v1, then along one diagonal edge of length sqrt(50).
  EXPECT_FLOAT_EQ(d[7], 10.0f + std::sqrt(50.0f));
  EXPECT_FLOAT_EQ(d[4], 1e8f);
  EXPECT_EQ(visited[4], 0u);
}

TEST_F(FaceModelTest, OddTextureCoordinateLosesItsHalf) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  // Halving an odd coordinate truncates, so its half unit is lost.
  EXPECT_EQ(model->HalfTextureCoordinates()[1].u, 640);
  EXPECT_EQ(model->HalfTextureCoordinates()[1].v, 641);
}

TEST_F(FaceModelTest, RefusesBadSizesAndTables) {
  // A zero size, a null allocator or a triangle vertex index past the vertex table each make
  // creation return null.
  EXPECT_EQ(CreateFaceModelFrom(TinyHead(), 0, 10, &allocator), nullptr);
  EXPECT_EQ(CreateFaceModelFrom(TinyHead(), 10, 10, nullptr), nullptr);
  HeadModelData broken = TinyHead();
  broken.triangles[0].vertex[1] = 99;
  EXPECT_EQ(CreateFaceModelFrom(broken, 10, 10, &allocator), nullptr);
}

TEST_F(FaceModelTest, IdentityPoseAndQuarterTurns) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  const float identity[6] = {0, 0, 0, 1, 0, 0};
  model->SetPose(identity);
  // In the flat 4x4 matrix the diagonal sits at indices 0, 5, 10 and 15, which are exactly those
  // with i % 5 == 0.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(model->PoseMatrix()[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
  EXPECT_EQ(model->ImageMapping()[3], 0.0f);
  EXPECT_EQ(model->ImageMapping()[7], 0.0f);
  const float half = static_cast<float>(std::numbers::pi / 2);
  // Rotation about z by a quarter turn: (1, 0, 0) -> (0, -1, 0).
  const float aboutZ[6] = {0, half, 0, 1, 0, 0};
  model->SetPose(aboutZ);
  // m points into the model's own matrix, so after each later SetPose it shows the new values
  // without being fetched again.
  const float* m = model->PoseMatrix();
  // Entries 0, 4 and 8 hold the image of the x axis.
  EXPECT_NEAR(m[0], 0.0f, 1e-6);
  EXPECT_NEAR(m[4], -1.0f, 1e-6);
  EXPECT_NEAR(m[8], 0.0f, 1e-6);
  // Rotation about y: (1, 0, 0) -> (0, 0, -1).
  const float aboutY[6] = {half, 0, 0, 1, 0, 0};
  model->SetPose(aboutY);
  EXPECT_NEAR(m[0], 0.0f, 1e-6);
  EXPECT_NEAR(m[4], 0.0f, 1e-6);
  EXPECT_NEAR(m[8], -1.0f, 1e-6);
  // Translation goes into the image mapping only.
  const float moved[6] = {0, 0, 0, 1, 7, -3};
  model->SetPose(moved);
  EXPECT_EQ(model->ImageMapping()[3], 7.0f);
  EXPECT_EQ(model->ImageMapping()[7], -3.0f);
}

TEST_F(FaceModelTest, SetDeformationSharesTheEyeCoefficient) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  // Modes 2 and 3 both take the last argument, and the first argument shows up in none of the four
  // coefficients.
  model->SetDeformation(99, 1, 2, 3);
  EXPECT_EQ(model->ModeCoefficient(0), 1.0f);
  EXPECT_EQ(model->ModeCoefficient(1), 2.0f);
  EXPECT_EQ(model->ModeCoefficient(2), 3.0f);
  EXPECT_EQ(model->ModeCoefficient(3), 3.0f);
}

TEST_F(FaceModelTest, BoundingBoxOfVerticesLeftOfThePicture) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  model->ResetFeatureTargets();
  model->Deform();
  const float left[6] = {0, 0, 0, 1, -50, 20};
  model->SetPose(left);
  model->Project();
  int32_t box[4];
  // With the pose shifted 50 to the left, the left edge is clamped to column 0; passing null for
  // the output returns false.
  ASSERT_TRUE(model->GetBoundingBox(box));
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(box[2], 20);
  EXPECT_EQ(box[3], 20);
  EXPECT_FALSE(model->GetBoundingBox(nullptr));
}

TEST_F(FaceModelTest, PointBehindTheCameraIsOffThePicture) {
  auto model = MakeModel(TinyHead(), 100, 100, allocator);
  ASSERT_TRUE(model);
  float u = 0, v = 0;
  // Projection divides by z + 400, so z = -400 or anything further back gives kBehindCamera. With
  // the unit mapping, (40, 80, 0) gives 40 / 400 = 0.1 and 80 / 400 = 0.2.
  model->ProjectPoint(0, 0, -400, &u, &v);
  EXPECT_EQ(u, kBehindCamera);
  EXPECT_EQ(v, kBehindCamera);
  model->ProjectPoint(0, 0, -500, &u, &v);
  EXPECT_EQ(u, kBehindCamera);
  model->ProjectPoint(40, 80, 0, &u, &v);
  EXPECT_FLOAT_EQ(u, 0.1f);
  EXPECT_FLOAT_EQ(v, 0.2f);
}

}  // namespace
