/*
 * Checks the feature-location steps on synthetic textures: eye-based alignment of the working
 * image, circular windowing, matching against a bunch graph, initial graph geometry and the jet
 * response cache. GraphOfPicture builds a model graph by running the alignment, window, pyramid
 * and jet calls on one picture with the eyes already on their targets (211, 281) and (301, 281).
 * FastExtractFeatures on that same picture should then match it exactly. The fixture fills 54
 * nodes of key points as x, y pairs, and only the eye nodes 0 and 9 carry probability 1. The cache
 * has to be reset before the first jet extraction.
 */
#include "facetrack/feature_extraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "face_pictures.h"
#include "facetrack/image_pyramid.h"
#include "facetrack/image_warp.h"
#include "facetrack/jet_extraction.h"

namespace {

using GraphPtr = std::unique_ptr<CBunchGraph>;

TEST(PrepareImageAndPointsTest, EyesAtTheirTargetsGiveTheIdentity) {
  cvipl::CImage8 source, working;
  facetest::PaintTexture(source, 512, 512);
  working.Create(512, 512);
  // Both eyes already sit on the target positions, so no movement is needed and the transform
  // should be the identity.
  float lx = 211, ly = 281, rx = 301, ry = 281;
  float transform[6];
  // Two x, y pairs, matching the count 2 passed below; under the identity they must come back
  // bit-for-bit unchanged.
  double points[4] = {10.5, 20.25, 400, 3};
  PrepareImageAndPoints(source.Data(), 512, 512, source.Stride(), working.Data(), 512, 512, working.Stride(), &lx,
                        &ly, &rx, &ry, transform, points, 2);
  EXPECT_EQ(lx, 211.0f);
  EXPECT_EQ(ry, 281.0f);
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(transform[i], identity[i]) << i;
  EXPECT_EQ(points[0], 10.5);
  EXPECT_EQ(points[1], 20.25);
  // Every pixel is compared, so the working image must be an exact copy and not a resampled one.
  for (int32_t y = 0; y < 512; ++y) {
    for (int32_t x = 0; x < 512; ++x) ASSERT_EQ(working.Rows()[y][x], source.Rows()[y][x]);
  }
}

TEST(PrepareImageAndPointsTest, ReversedEyesTurnThePictureHalfRound) {
  cvipl::CImage8 source, working;
  facetest::PaintTexture(source, 512, 512);
  working.Create(512, 512);
  const uint8_t grey = 128;
  // Pre-filling with grey shows afterwards which working pixels received no source pixel.
  working.Fill(&grey);
  // The eyes are swapped, so the left eye at 301 must land on 211. That is a half-turn about the
  // eye midpoint (256, 281): x' = 512 - x and y' = 562 - y, and 301 maps to 211 while 281 maps to
  // 281.
  float lx = 301, ly = 281, rx = 211, ry = 281;
  float transform[6];
  double point[2] = {301, 281};
  PrepareImageAndPoints(source.Data(), 512, 512, source.Stride(), working.Data(), 512, 512, working.Stride(), &lx,
                        &ly, &rx, &ry, transform, point, 1);
  EXPECT_EQ(lx, 211.0f);
  EXPECT_EQ(ly, 281.0f);
  EXPECT_EQ(point[0], 211.0);
  EXPECT_EQ(point[1], 281.0);
  // Working (x, y) shows source (512 - x, 562 - y); beyond the source the
  // working image keeps its grey.
  EXPECT_EQ(working.Rows()[300][100], source.Rows()[262][412]);
  // Row 100, column 7 reads source column 512 - 7 = 505 and row 562 - 100 = 462.
  EXPECT_EQ(working.Rows()[100][7], source.Rows()[462][505]);
  // Row 10 would read source row 552, which lies past the last row 511, so the grey fill remains.
  EXPECT_EQ(working.Rows()[10][0], 128);
  // The 2x3 row-major affine [-1 0 512; 0 -1 562] is its own inverse, so it maps in either
  // direction.
  EXPECT_EQ(transform[0], -1.0f);
  EXPECT_EQ(transform[2], 512.0f);
  EXPECT_EQ(transform[5], 562.0f);
}

// The window is centred at (256, 256) with size 512. Pixels closer than the inner circle are kept,
// pixels in the band are blended toward the disc mean, and pixels beyond the outer radius are set
// to that mean.
TEST(CircularWindowTest, FadesTheBandAndSetsTheOutsideToTheMean) {
  cvipl::CImage8 image;
  image.Create(512, 512);
  const uint8_t level = 100;
  image.Fill(&level);
  uint8_t* const* rows = image.Rows();
  rows[256][456] = 200;  // 200 from the centre: inside the band
  rows[356][256] = 150;  // 100 from the centre: inside the inner circle
  rows[0][0] = 7;        // beyond the outer radius
  rows[256][6] = 0;      // exactly 250 from the centre: weight almost 0
  // The mean of the disc of radius 256 stays 100 (+100, +50, -100).
  ApplyCircularWindow(image.Data(), 512, 512, image.Stride(), 256, 256, 512);
  EXPECT_EQ(rows[356][256], 150);
  EXPECT_EQ(rows[0][0], 100);
  // 200 is pulled part of the way toward the mean 100 and becomes 159, a weight of about 0.59 on
  // its own deviation.
  EXPECT_EQ(rows[256][456], 159);
  EXPECT_EQ(rows[256][6], 100);
  // An untouched pixel at the centre equals the mean, so it stays 100.
  EXPECT_EQ(rows[256][256], 100);
}

// A graph of the built-in layout whose only jets are those of the given
// picture at the layout's positions with the eyes on their targets.
void GraphOfPicture(const cvipl::CImage8& picture, CBunchGraph* graph) {
  // The built-in layout supplies node positions and edges. Layout coordinates plus (178, 120) give
  // working-image positions; for example, node 9 at (123, 161) lands on the right-eye target (301,
  // 281).
  GraphPtr builtin = CreateBuiltinBunchGraph();
  cvipl::CImage8 working;
  working.Create(512, 512);
  const uint8_t grey = 128;
  working.Fill(&grey);
  float lx = 211, ly = 281, rx = 301, ry = 281;
  float transform[6];
  PrepareImageAndPoints(picture.Data(), 512, 512, picture.Stride(), working.Data(), 512, 512, working.Stride(), &lx,
                        &ly, &rx, &ry, transform, nullptr, 0);
  ApplyCircularWindow(working.Data(), 512, 512, working.Stride(), 256, 256, 512);
  CGaborKernelBank bank;
  CImagePyramid pyramid;
  // The pyramid border comes from the Gabor kernel size, and each level is reduced by a factor of
  // 2.0.
  pyramid.Build(working, bank.kernelSize[0], 2.0f);
  // endLevel is exclusive, so jets are taken from levels 0 to 3.
  pyramid.endLevel = 4;
  const JetResponseCache owner = CreateJetResponseCache();
  int32_t** cache = owner.get();
  // Every entry is marked as not computed (-1), so no stale responses reach the first extraction.
  ResetJetResponseCache(cache);
  CJetScratch scratch(bank.kernelSize[0]);
  // Depth 1 gives each node room for exactly one bunch jet.
  graph->Create(builtin->nodeCount, builtin->edgeCount, 1);
  for (int32_t i = 0; i < graph->nodeCount; ++i) {
    graph->nodes[i].x = builtin->nodes[i].x;
    graph->nodes[i].y = builtin->nodes[i].y;
    CGaborJet jet;
    jet.ExtractAtLevels(cache, 512, scratch.Data(), &pyramid, &bank, builtin->nodes[i].x + 178,
                        builtin->nodes[i].y + 120);
    graph->AddJet(i, jet);
    // Prepares the node from its single freshly added jet; the matcher reads this prepared form.
    PrepareBunchJets(&graph->nodes[i].prepared, graph->nodes[i].bunch.data(), 1);
  }
  // Edges are copied unchanged, so the model keeps the layout's topology.
  for (int32_t e = 0; e < graph->edgeCount; ++e) graph->edges[e] = builtin->edges[e];
}

class FastExtractFeaturesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Seed 7 fixes the texture, so the model graph and the searched picture are the same image.
    facetest::PaintTexture(picture, 512, 512, 7);
    GraphOfPicture(picture, &model);
    cacheOwner = CreateJetResponseCache();
    cache = cacheOwner.get();
    ResetJetResponseCache(cache);
    user = CreateEmptyGraph();
    // 54 nodes times 2 coordinates; only the eye nodes 0 and 9 are filled in, at indices 0/1 and
    // 18/19.
    keyPoints.assign(108, 0.0);
    probabilities.assign(54, 0.0);
    keyPoints[0] = 211;
    keyPoints[1] = 281;
    keyPoints[18] = 301;
    keyPoints[19] = 281;
    probabilities[0] = 1.0;
    probabilities[9] = 1.0;
  }
  // Runs the extractor on the fixture picture with the given point count and graph, writing into
  // the shared cache and user graph.
  int32_t Run(int32_t count, const CBunchGraph* graph) {
    return FastExtractFeatures(picture.Data(), 512, 512, picture.Stride(), keyPoints.data(), probabilities.data(),
                               count, 0, graph, cache, user.get());
  }

  cvipl::CImage8 picture;
  CBunchGraph model;
  JetResponseCache cacheOwner;
  int32_t** cache = nullptr;
  GraphPtr user;
  std::vector<double> keyPoints;
  std::vector<double> probabilities;
};

TEST_F(FastExtractFeaturesTest, FindsTheFaceItsGraphWasMadeFrom) {
  // A return of 1 means the match was accepted. Since the alignment is the identity, the reported
  // points are in picture coordinates equal to working ones.
  ASSERT_EQ(Run(54, &model), 1);
  EXPECT_EQ(keyPoints[0], 211.0);
  EXPECT_EQ(keyPoints[1], 281.0);
  EXPECT_EQ(keyPoints[18], 301.0);
  // Node 51 sits at layout (77, 0) and comes back shifted by (178, 120).
  EXPECT_EQ(keyPoints[2 * 51], 77.0 + 178.0);
  EXPECT_EQ(keyPoints[2 * 51 + 1], 0.0 + 120.0);
  EXPECT_NEAR(probabilities[0], 1.0, 1e-4);
  // Every node reports the same probability, so the first and last are compared.
  EXPECT_EQ(probabilities[0], probabilities[53]);
  // The user graph: the model's geometry with this face's jets.
  ASSERT_EQ(user->nodeCount, 54);
  EXPECT_EQ(user->edgeCount, 21);
  EXPECT_EQ(user->depth, 1);
  // User graph nodes keep layout coordinates (123 for the right eye), not the working position
  // 301.
  EXPECT_EQ(user->nodes[9].x, 123.0f);
  ASSERT_EQ(user->nodes[9].bunch.size(), 1u);
  EXPECT_EQ(user->nodes[9].bunch[0].re[5], model.nodes[9].bunch[0].re[5]);
  // The prepared coefficients of a one-jet bunch equal that jet's real parts.
  EXPECT_EQ(user->nodes[9].prepared.coefficients[5], model.nodes[9].bunch[0].re[5]);
  EXPECT_EQ(user->edges[20].to, 17);
}

TEST_F(FastExtractFeaturesTest, FewerPointsThanNodesOutputOnlyThose) {
  // Sentinels just past the first 20 points and 20 probabilities detect any write beyond count.
  keyPoints[40] = -7.0;
  probabilities[20] = -7.0;
  ASSERT_EQ(Run(20, &model), 1);
  EXPECT_EQ(keyPoints[2 * 19], 34.0 + 178.0);
  EXPECT_EQ(keyPoints[40], -7.0);
  EXPECT_EQ(probabilities[20], -7.0);
  // The total covers all 54 nodes and is shared out over the 20 points.
  EXPECT_NEAR(probabilities[19], 54.0 / 20.0, 1e-4);
  EXPECT_EQ(user->nodeCount, 54);
  EXPECT_EQ(user->edgeCount, 21);
  EXPECT_EQ(user->nodes[19].bunch.size(), 1u);
  // Jets are stored only for the first count nodes; node 20 gets an empty bunch.
  EXPECT_EQ(user->nodes[20].bunch.size(), 0u);
}

TEST_F(FastExtractFeaturesTest, WithoutAUserGraphTheMatchIsNotReported) {
  FastExtractFeatures(picture.Data(), 512, 512, picture.Stride(), keyPoints.data(), probabilities.data(), 54, 0,
                      &model, cache, nullptr);
  // Points stay in working coordinates, probabilities are the similarities.
  EXPECT_NEAR(probabilities[30], 1.0, 1e-4);
}

// A different seed gives an unrelated texture, so the match is rejected with 0 and every
// probability is cleared.
TEST_F(FastExtractFeaturesTest, AnotherFaceIsNotAccepted) {
  cvipl::CImage8 other;
  facetest::PaintTexture(other, 512, 512, 99);
  CBunchGraph otherModel;
  GraphOfPicture(other, &otherModel);
  EXPECT_EQ(Run(54, &otherModel), 0);
  for (double p : probabilities) EXPECT_EQ(p, 0.0);
}

// Each case below returns -1: eye probability zero, NaN or 1e-8, a null graph, count 9 (fewer than
// node 9's index plus one), or a null image.
TEST_F(FastExtractFeaturesTest, AbsentEyesOrGraphAnswerMinusOneAndTouchNothing) {
  probabilities[9] = 0.0;
  EXPECT_EQ(Run(54, &model), -1);
  probabilities[9] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Run(54, &model), -1);
  probabilities[9] = 1.0;
  probabilities[0] = 1e-8;
  EXPECT_EQ(Run(54, &model), -1);
  probabilities[0] = 1.0;
  EXPECT_EQ(Run(54, nullptr), -1);
  EXPECT_EQ(Run(9, &model), -1);
  EXPECT_EQ(FastExtractFeatures(nullptr, 512, 512, 512, keyPoints.data(), probabilities.data(), 54, 0, &model, cache,
                                user.get()),
            -1);
  // After all the -1 returns, the inputs still hold their original values.
  EXPECT_EQ(keyPoints[0], 211.0);
  EXPECT_EQ(probabilities[0], 1.0);
  // Both eyes on one spot, or far beyond any picture: no transform.
  keyPoints[18] = 211;
  // A degenerate eye pair returns 0 and leaves the probabilities alone, unlike the mismatch case,
  // which clears them.
  EXPECT_EQ(Run(54, &model), 0);
  EXPECT_EQ(probabilities[0], 1.0);
  // Eye coordinates of 1e9 or infinity must also be refused without arithmetic on the result.
  keyPoints[18] = 1e9;
  EXPECT_EQ(Run(54, &model), 0);
  keyPoints[18] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Run(54, &model), 0);
  EXPECT_EQ(keyPoints[0], 211.0);
}

TEST(InitialGeometryTest, MouthScalingAndBrowCurvesWithEveryPoint) {
  GraphPtr builtin = CreateBuiltinBunchGraph();
  CBunchGraph graph;
  // One jet slot per node; the geometry test never reads jets.
  graph.CopyFrom(*builtin, 1, false);
  // With every probability at 1, every point takes part in the fit.
  std::vector<double> points(108), probabilities(54, 1.0);
  for (int32_t i = 0; i < 54; ++i) {
    points[2 * i] = builtin->nodes[i].x + 178;
    points[2 * i + 1] = builtin->nodes[i].y + 120;
  }
  // The mouth twice as far below the eyes as in the model; the first brow
  // arched higher in its middle.
  for (int32_t i : {36, 39, 41, 42, 44, 47}) points[2 * i + 1] = 281 - 2 * (161 - builtin->nodes[i].y);
  points[2 * 20 + 1] += 6.0;
  uint8_t fitted = 0;
  // (256, 281) is the midpoint of the two eye targets.
  SetUpInitialGraphGeometry(&graph, 256, 281, points.data(), probabilities.data(), 54, &fitted);
  EXPECT_EQ(fitted, 1);
  EXPECT_EQ(graph.nodes[0].x, 211.0f);
  EXPECT_EQ(graph.nodes[0].y, 281.0f);
  // Chin: 161 rows below the eyes scaled to -161, rounded to -160, then
  // shifted by 120 to -40 and rounded again (trunc(v + 0.50001)).
  EXPECT_EQ(graph.nodes[51].y, -39.0f);
  // Node 20 follows its own point: layout 187, plus the shift 120, plus the extra 6.
  EXPECT_EQ(graph.nodes[20].y, 187.0f + 120.0f + 6.0f);
  CPointList brow;
  for (int32_t i : {18, 20, 22}) brow.Append(CPoint2D(points[2 * i], points[2 * i + 1]));
  CBezierCurve curve;
  // The reference curve goes through the brow points of nodes 18, 20 and 22. Node 19 must sit
  // exactly at the curve's parameter 0.5.
  curve.FitThroughPoints(brow);
  CPoint2D middle;
  curve.Evaluate(0, 0.5, middle);
  EXPECT_EQ(graph.nodes[19].x, static_cast<float>(middle.x));
  EXPECT_EQ(graph.nodes[19].y, static_cast<float>(middle.y));
  EXPECT_GT(graph.nodes[19].y, graph.nodes[18].y);

  // The engine's call: only the eyes; the graph is only shifted.
  CBunchGraph shifted;
  shifted.CopyFrom(*builtin, 1, false);
  std::vector<double> eyesOnly(54, 0.0);
  eyesOnly[0] = eyesOnly[9] = 1.0;
  // With only the eyes marked, no fit is made (fitted 0). Nodes are simply shifted by (178, 120):
  // the chin ends at 0 + 120 and node 20 at 187 + 120.
  SetUpInitialGraphGeometry(&shifted, 256, 281, points.data(), eyesOnly.data(), 54, &fitted);
  EXPECT_EQ(fitted, 0);
  EXPECT_EQ(shifted.nodes[51].y, 120.0f);
  EXPECT_EQ(shifted.nodes[20].y, 307.0f);
}

TEST(JetResponseCacheTest, ResetMarksEveryEntryNotComputed) {
  const JetResponseCache owner = CreateJetResponseCache();
  int32_t** cache = owner.get();
  ASSERT_NE(cache, nullptr);
  // The cache holds 16 planes. Plane 0 holds 512 * 512 * 2 entries and plane 15 holds 64 * 64 * 2;
  // both ends must read -1.
  ResetJetResponseCache(cache);
  EXPECT_EQ(cache[0][0], -1);
  EXPECT_EQ(cache[0][512 * 512 * 2 - 1], -1);
  EXPECT_EQ(cache[15][64 * 64 * 2 - 1], -1);
  // Releasing a null cache must be harmless.
  ReleaseJetResponseCache(nullptr);
}

}  // namespace
