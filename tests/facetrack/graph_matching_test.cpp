#include "facetrack/graph_matching.h"

#include <gtest/gtest.h>

#include <vector>

#include "face_pictures.h"
#include "facetrack/feature_extraction.h"
#include "facetrack/jet_extraction.h"

namespace {

class GraphMatchingTest : public ::testing::Test {
protected:
  void SetUp() override {
    cacheOwner = CreateJetResponseCache();
    cache = cacheOwner.get();
    ASSERT_NE(cache, nullptr);
    ResetJetResponseCache(cache);
    scratch = scratchBlock.Data();
  }
  void Build(const cvipl::CImage8& image, int32_t levels) {
    pyramid.Build(image, bank.kernelSize[0], 2.0f);
    pyramid.firstLevel = 0;
    pyramid.endLevel = levels;
  }
  // A graph whose node i carries, as its only bunch entry, the jet at
  // truth[i], and lies at truth[i] + (offsetX, offsetY).
  void MakeGraph(const std::vector<std::pair<float, float>>& truth, float offsetX, float offsetY) {
    graph.Create(static_cast<int32_t>(truth.size()), 0, 1);
    for (size_t i = 0; i < truth.size(); ++i) {
      CGaborJet jet;
      jet.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, truth[i].first, truth[i].second);
      graph.AddJet(static_cast<int32_t>(i), jet);
      PrepareBunchJets(&graph.nodes[i].prepared, graph.nodes[i].bunch.data(), 1);
      graph.nodes[i].x = truth[i].first + offsetX;
      graph.nodes[i].y = truth[i].second + offsetY;
    }
  }
  uint8_t Pass(float* total, int32_t step, int32_t columns, int32_t rows, int32_t grouping, float smoothing,
               uint32_t mask) {
    similarities.assign(static_cast<size_t>(graph.nodeCount), -5.0);
    MatchingPass pass;
    pass.step = step;
    pass.columns = columns;
    pass.rows = rows;
    pass.levelMask = mask;
    pass.grouping = grouping;
    pass.smoothing = smoothing;
    return Process7(pyramid, graph, bank, pass, cache, 512, total, similarities.data());
  }

  JetResponseCache cacheOwner;
  int32_t** cache = nullptr;
  CGaborKernelBank bank;
  CJetScratch scratchBlock{bank.kernelSize[0]};
  uint32_t* scratch = nullptr;
  CImagePyramid pyramid;
  CBunchGraph graph;
  std::vector<double> similarities;
};

TEST_F(GraphMatchingTest, TiesGoToTheUpperLeftAndFourColumnsAreSearchedAsFive) {
  // Every grid position looks the same on a picture that repeats every 4
  // pixels (level 0 only).
  cvipl::CImage8 image;
  facetest::PaintPeriodic(image, 128, 128);
  Build(image, 1);
  MakeGraph({{40, 40}, {60, 48}, {80, 64}}, 0, 0);
  float total = 0.0f;
  EXPECT_EQ(Pass(&total, 4, 4, 3, 1, 1.0f, 1), 0);
  EXPECT_EQ(graph.nodes[0].x, 32.0f);
  EXPECT_EQ(graph.nodes[0].y, 36.0f);
  EXPECT_EQ(graph.nodes[2].x, 72.0f);
  EXPECT_EQ(graph.nodes[2].y, 60.0f);
  EXPECT_NEAR(total, 3.0f, 1e-5);
}

TEST_F(GraphMatchingTest, GainsBelowOneHundredthAreRejected) {
  cvipl::CImage8 image;
  facetest::PaintPeriodic(image, 128, 128);
  Build(image, 1);
  MakeGraph({{40, 40}, {60, 48}, {80, 64}}, 0, 0);
  float total = 2.995f;
  EXPECT_EQ(Pass(&total, 4, 3, 3, 1, 1.0f, 1), 1);
  EXPECT_EQ(graph.nodes[0].x, 40.0f);
  EXPECT_EQ(graph.nodes[0].y, 40.0f);
  // Rejected: the total becomes that of the unmoved graph.
  EXPECT_NEAR(total, 3.0f, 1e-5);
  total = 2.98f;
  EXPECT_EQ(Pass(&total, 4, 3, 3, 1, 1.0f, 1), 0);
  EXPECT_EQ(graph.nodes[0].x, 36.0f);
}

TEST_F(GraphMatchingTest, OwnOffsetModeMovesEachNodeToItsMatch) {
  cvipl::CImage8 image;
  facetest::PaintTexture(image, 256, 256);
  Build(image, 4);
  const std::vector<std::pair<float, float>> truth = {{100, 100}, {140, 104}, {120, 150}};
  MakeGraph(truth, 4, -4);
  float total = 0.0f;
  EXPECT_EQ(Pass(&total, 4, 3, 3, 1, 1.0f, 15), 0);
  for (size_t i = 0; i < truth.size(); ++i) {
    EXPECT_EQ(graph.nodes[i].x, truth[i].first);
    EXPECT_EQ(graph.nodes[i].y, truth[i].second);
    // Accepted: the similarities at the moved positions.
    EXPECT_NEAR(similarities[i], 1.0, 1e-5);
  }
  EXPECT_NEAR(total, 3.0f, 1e-4);
  // Nothing left to gain: rejected, the similarities where the nodes are.
  EXPECT_EQ(Pass(&total, 4, 3, 3, 1, 1.0f, 15), 1);
  EXPECT_NEAR(similarities[1], 1.0, 1e-5);
}

TEST_F(GraphMatchingTest, EqualWeightsMoveTheGroupByItsMeanOffset) {
  cvipl::CImage8 image;
  facetest::PaintTexture(image, 256, 256);
  Build(image, 4);
  MakeGraph({{100, 100}, {140, 104}, {120, 150}}, -4, 0);
  float total = 0.0f;
  EXPECT_EQ(Pass(&total, 4, 3, 3, 1, 0.0f, 15), 0);
  EXPECT_EQ(graph.nodes[0].x, 100.0f);
  EXPECT_EQ(graph.nodes[2].x, 120.0f);
  EXPECT_EQ(graph.nodes[2].y, 150.0f);
}

TEST_F(GraphMatchingTest, ANodeWithoutAPositiveScoreTakesThePlainMean) {
  cvipl::CImage8 image;
  facetest::PaintTexture(image, 256, 256);
  Build(image, 4);
  MakeGraph({{100, 100}, {140, 104}, {120, 150}}, 4, 0);
  // Node 2's bunch is a zero jet: nothing scores above 0 there, so its best
  // is the first grid position (-4, -4) and it moves by the rounded mean
  // (-12 / 3, -4 / 3) of the group's offsets.
  CGaborJet zero;
  PrepareBunchJets(&graph.nodes[2].prepared, &zero, 1);
  float total = 0.0f;
  EXPECT_EQ(Pass(&total, 4, 3, 3, 1, 1.0f, 15), 0);
  EXPECT_EQ(graph.nodes[0].x, 100.0f);
  EXPECT_EQ(graph.nodes[2].x, 120.0f);
  EXPECT_EQ(graph.nodes[2].y, 149.0f);
  EXPECT_EQ(similarities[2], 0.0);
}

TEST_F(GraphMatchingTest, AGroupOfOneNodeNeverMoves) {
  cvipl::CImage8 image;
  facetest::PaintTexture(image, 512, 512);
  Build(image, 4);
  std::vector<std::pair<float, float>> truth;
  for (int32_t i = 0; i < 36; ++i) truth.push_back({60.0f + 10 * (i % 6), 60.0f + 12 * (i / 6)});
  MakeGraph(truth, 4, 0);
  float total = 0.0f;
  // Grouping 2: nodes 0-34 and node 35 alone.
  EXPECT_EQ(Pass(&total, 4, 3, 3, 2, 1.0f, 15), 0);
  EXPECT_EQ(graph.nodes[34].x, truth[34].first);
  EXPECT_EQ(graph.nodes[35].x, truth[35].first + 4);
}

TEST_F(GraphMatchingTest, GridPositionsOutsideThePictureScoreZero) {
  cvipl::CImage8 image;
  facetest::PaintTexture(image, 64, 64);
  Build(image, 4);
  MakeGraph({{30, 30}, {34, 30}}, 0, 0);
  graph.nodes[1].x = -100.0f;
  float total = 0.0f;
  Pass(&total, 4, 3, 3, 1, 1.0f, 15);
  EXPECT_EQ(similarities[1], 0.0);
}

TEST(GraphMatchingWeightTest, DistanceAndSimilarityWeight) {
  // p = 0.25 (B = -3), halfway to the farthest node of a group 30 apart:
  // 0.6 / (0.8 (1 + 0.5 (30 / 3 - 1) e^-1.5)).
  EXPECT_FLOAT_EQ(DistanceSimilarityWeight(0.6f, 0.8f, 15.0f, 30.0f, 0.25f), 0.37423548f);
  // The node itself weighs 1; the farthest weighs 3 MaxSim(q) / (MaxSim(m) dmax).
  EXPECT_FLOAT_EQ(DistanceSimilarityWeight(0.8f, 0.8f, 0.0f, 30.0f, 0.25f), 1.0f);
  EXPECT_FLOAT_EQ(DistanceSimilarityWeight(0.5f, 0.8f, 30.0f, 30.0f, 0.25f), 3.0f * 0.5f / (0.8f * 30.0f));
}

}  // namespace
