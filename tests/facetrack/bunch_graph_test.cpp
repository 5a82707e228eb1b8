/*
 * Tests CBunchGraph against the built-in model tables and small hand-made graphs. Loading fills
 * node positions, edges and per-node bunches of jets, and each bunch is also held in a prepared
 * form that must equal what PrepareBunchJets computes from the jets. CopyFrom changes depth by
 * truncating or padding bunches and sets width and height to the node extent plus one. Shift and
 * Scale move nodes through RoundGraphPosition, and bad models or indexes are refused or ignored.
 */
#include "facetrack/bunch_graph.h"

#include <gtest/gtest.h>

#include <memory>

#include "facetrack/feature_extraction.h"
#include "facetrack/tables/bunch_graph_table.h"

namespace {

using GraphPtr = std::unique_ptr<CBunchGraph>;

TEST(BunchGraphTest, BuiltinModelLoads) {
  GraphPtr graph = CreateBuiltinBunchGraph();
  ASSERT_EQ(graph->nodeCount, 54);
  ASSERT_EQ(graph->edgeCount, 21);
  EXPECT_EQ(graph->depth, 100);
  EXPECT_EQ(graph->width, 156.0f);
  EXPECT_EQ(graph->height, 187.0f);
  EXPECT_EQ(graph->centerX, 78.0f);
  EXPECT_EQ(graph->centerY, 94.0f);
  // Node 22 lies at x 0, node 27 at x 156, node 51 at y 0 and node 20 at y 187, the extremes that
  // give width and height.
  const float positions[][3] = {{0, 33, 161}, {9, 123, 161}, {22, 0, 180}, {20, 16, 187}, {51, 77, 0},
                                {27, 156, 180}, {46, 62, 63}, {31, 78, 92}};
  for (const auto& p : positions) {
    float x = -1.0f, y = -1.0f;
    graph->GetNodePosition(static_cast<int32_t>(p[0]), &x, &y);
    EXPECT_EQ(x, p[1]);
    EXPECT_EQ(y, p[2]);
  }
  int32_t from = -1, to = -1;
  // Edge 20 joins nodes 13 and 17.
  graph->GetEdge(20, &from, &to);
  EXPECT_EQ(from, 13);
  EXPECT_EQ(to, 17);
  // Edges store differences of node coordinates; 33 and 161 are node 0's position.
  EXPECT_EQ(graph->edges[0].dx, 14.0f - 33.0f);
  EXPECT_EQ(graph->edges[0].dy, 159.0f - 161.0f);
  for (int32_t i = 0; i < 54; ++i) {
    ASSERT_EQ(graph->nodes[i].bunch.size(), 100u);
    ASSERT_EQ(graph->nodes[i].prepared.count, 100u);
    EXPECT_EQ(graph->nodes[i].bunch[99].realLevelMask, 15u);
  }
  // Jets and prepared coefficients come from the same table entries.
  EXPECT_EQ(graph->nodes[5].bunch[7].im[3], kBunchGraphCoefficients[(5 * 100 + 7) * 32 + 16 + 3]);
  EXPECT_EQ(graph->nodes[5].prepared.coefficients[7 * 32 + 16 + 3], graph->nodes[5].bunch[7].im[3]);
  EXPECT_EQ(graph->nodes[53].prepared.normInv[99 * 4 + 2], kBunchGraphNormInv[(53 * 100 + 99) * 4 + 2]);
}

TEST(BunchGraphTest, TrainedTablesAgreeWithTheirJets) {
  // Magnitudes, norms and doubled parts are the prepared form of the jets.
  GraphPtr graph = CreateBuiltinBunchGraph();
  BunchJetSet set;
  // AllocBunchJetSet returns a nonzero size on success; the one set is reused for all three nodes
  // and freed once at the end.
  ASSERT_GT(AllocBunchJetSet(&set, 100), 0u);
  for (int32_t node : {0, 26, 53}) {
    ASSERT_EQ(PrepareBunchJets(&set, graph->nodes[node].bunch.data(), 100), 1u);
    const BunchJetSet& stored = graph->nodes[node].prepared;
    // Exact equality per jet: 16 magnitudes, 4 normInv values and 32 doubled coefficients.
    for (int32_t i = 0; i < 100 * 16; ++i) ASSERT_EQ(stored.magnitudes[i], set.magnitudes[i]);
    for (int32_t i = 0; i < 100 * 4; ++i) ASSERT_EQ(stored.normInv[i], set.normInv[i]);
    for (int32_t i = 0; i < 100 * 32; ++i) ASSERT_EQ(stored.doubledCoefficients[i], set.doubledCoefficients[i]);
    // Real faces: no jet of the matched entries is empty.
    for (int32_t e = 0; e < 20; ++e) EXPECT_LT(set.normInv[e * 4], 1.0f);
  }
  FreeBunchJetSet(&set);
}

TEST(BunchGraphTest, CopyWithDepthTwentyAndShiftOntoTheEyes) {
  GraphPtr builtin = CreateBuiltinBunchGraph();
  CBunchGraph graph;
  // Depth 20 keeps the first 20 of the 100 jets per node.
  graph.CopyFrom(*builtin, 20, true);
  EXPECT_EQ(graph.depth, 20);
  EXPECT_EQ(graph.nodes[7].bunch.size(), 20u);
  EXPECT_EQ(graph.nodes[7].prepared.count, 20u);
  EXPECT_EQ(graph.nodes[7].prepared.coefficients[19 * 32 + 5], builtin->nodes[7].bunch[19].re[5]);
  EXPECT_EQ(graph.centerX, 78.0f);
  EXPECT_EQ(graph.centerY, 94.0f);
  // Width and height become the node extent plus one, 157 and 188, while the centre stays at 78,
  // 94.
  EXPECT_EQ(graph.width, 157.0f);
  EXPECT_EQ(graph.height, 188.0f);
  // Shift adds 178 to x and 120 to y: node 0 moves from (33, 161) to (211, 281) and node 9 from
  // (123, 161) to (301, 281).
  graph.Shift(178.0f, 120.0f);
  EXPECT_EQ(graph.nodes[0].x, 211.0f);
  EXPECT_EQ(graph.nodes[0].y, 281.0f);
  EXPECT_EQ(graph.nodes[9].x, 301.0f);
  EXPECT_EQ(graph.nodes[9].y, 281.0f);
}

TEST(BunchGraphTest, CopyPadsShortBunchesWithTheirLastJet) {
  CBunchGraph source;
  source.Create(2, 0, 3);
  CGaborJet jet;
  jet.re[0] = 42;
  source.AddJet(0, jet);
  CBunchGraph copy;
  copy.CopyFrom(source, 20, true);
  // A request for 20 gives 3: the copy takes no more than the source's depth.
  EXPECT_EQ(copy.depth, 3);
  ASSERT_EQ(copy.nodes[0].bunch.size(), 3u);
  // Node 0 had one jet, so each padded slot repeats it, in the prepared coefficients too.
  EXPECT_EQ(copy.nodes[0].bunch[2].re[0], 42);
  EXPECT_EQ(copy.nodes[0].prepared.coefficients[2 * 32], 42);
  // A node without jets gets zero jets.
  EXPECT_EQ(copy.nodes[1].bunch[0].re[0], 0);
  // Copying onto itself keeps the graph.
  copy.CopyFrom(copy, 2, false);
  EXPECT_EQ(copy.depth, 2);
  EXPECT_EQ(copy.nodes[0].prepared.coefficients[32], 42);
}

TEST(BunchGraphTest, RoundingAddsJustOverAHalf) {
  // RoundGraphPosition is trunc(v + 0.50001): 2.49999 gives 3.0 and so 3, while 2.4999 gives
  // 2.99991 and so 2.
  EXPECT_EQ(RoundGraphPosition(2.49999), 3.0f);
  EXPECT_EQ(RoundGraphPosition(2.4999), 2.0f);
  CBunchGraph graph;
  graph.Create(1, 0, 0);
  graph.Shift(2.49999f, 0.0f);
  EXPECT_EQ(graph.nodes[0].x, 2.0f);  // the f32 argument is a little below 2.49999
  graph.Shift(0.5f, -0.5f);
  // x is 2 + 0.5 + 0.50001 = 3.00001, so 3; y is −0.5 + 0.50001, truncated to 0.
  EXPECT_EQ(graph.nodes[0].x, 3.0f);
  EXPECT_EQ(graph.nodes[0].y, 0.0f);
}

TEST(BunchGraphTest, ScaleAboutACentreOutsideTheGraphDoesNothing) {
  GraphPtr builtin = CreateBuiltinBunchGraph();
  CBunchGraph graph;
  graph.CopyFrom(*builtin, 1, false);
  // A centre left of x 0, then one at y 189 past the copied height of 188, lies outside the graph,
  // so neither call moves a node.
  graph.Scale(-1.0f, 50.0f, 2.0f, 2.0f);
  graph.Scale(50.0f, 189.0f, 2.0f, 2.0f);
  EXPECT_EQ(graph.nodes[9].x, 123.0f);
  EXPECT_EQ(graph.nodes[51].y, 0.0f);
  // About the eye midpoint, twice as high: the chin drops by 161 rows to
  // -161, which the rounding (trunc(v + 0.50001)) takes to -160.
  graph.Scale(78.0f, 161.0f, 1.0f, 2.0f);
  EXPECT_EQ(graph.nodes[51].y, -160.0f);
  EXPECT_EQ(graph.nodes[0].y, 161.0f);
  // The lowest node, at 187, goes to 161 + 2 × 26 = 213 and the top to −160, so the height is 213
  // + 160 + 1.
  EXPECT_EQ(graph.height, 213.0f + 160.0f + 1.0f);
}

TEST(BunchGraphTest, BadModelsAndIndexesAreRefused) {
  CBunchGraph graph;
  const float tooMany[3] = {5000.0f, 0.0f, 1.0f};
  // The model starts with a node count, an edge count and a third value; 5000 nodes is refused.
  EXPECT_FALSE(graph.LoadFromMemory(tooMany, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Two nodes at (0, 0) and (1, 1), and an edge to node 2, which does not exist.
  const float badEdge[3 + 4 + 2] = {2.0f, 1.0f, 0.0f, 0, 0, 1, 1, 0.0f, 2.0f};
  EXPECT_FALSE(graph.LoadFromMemory(badEdge, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(graph.nodeCount, 0);
  const float good[3 + 4 + 2] = {2.0f, 1.0f, 0.0f, 5, 7, 1, 9, 0.0f, 1.0f};
  ASSERT_TRUE(graph.LoadFromMemory(good, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Nodes (5, 7) and (1, 9) are moved so the smallest x and y become 0, giving (4, 0) and (0, 2).
  EXPECT_EQ(graph.nodes[0].x, 4.0f);
  EXPECT_EQ(graph.nodes[1].y, 2.0f);
  float x = -3.0f, y = -3.0f;
  graph.GetNodePosition(2, &x, &y);
  // Indexes 2, −1 and 7 are out of range and must change nothing; only GetNodePosition's untouched
  // outputs are checked.
  graph.SetNodePosition(-1, 1.0f, 1.0f);
  graph.AddJet(7, CGaborJet());
  EXPECT_EQ(x, -3.0f);
  EXPECT_EQ(y, -3.0f);
}

}  // namespace
