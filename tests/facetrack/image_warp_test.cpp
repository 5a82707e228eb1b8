/*
 * Exercises the bilinear affine warp of 8-bit images, the affine point solver, and a Bezier curve
 * fitted through points. Each warp test fills a source, sizes the destination with Create, then
 * warps. The last warp argument decides whether destination pixels that map outside the source are
 * cleared to zero or left as they were. The curve tests build knots with FitThroughPoints and read
 * segments by index through Evaluate.
 */
#include "facetrack/image_warp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each pixel gets (31x + 17y) mod 256, for example 48 at (1, 1), so neighbouring pixels differ and
// any shifted or swapped read shows up.
void Paint(cvipl::CImage8& image, int32_t w, int32_t h) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) image.Rows()[y][x] = static_cast<uint8_t>((x * 31 + y * 17) & 0xFF);
  }
}

TEST(ImageWarpTest, IdentityCopiesEveryPixelIncludingTheLastRowAndColumn) {
  cvipl::CImage8 source, destination;
  Paint(source, 13, 9);
  destination.Create(13, 9);
  // Row-major 3x3 matrix whose bottom row is the homogeneous one.
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(WarpAffineBilinear(destination, source, identity, true));
  for (int32_t y = 0; y < 9; ++y) {
    for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(destination.Rows()[y][x], source.Rows()[y][x]) << x << "," << y;
  }
}

TEST(ImageWarpTest, HalfPixelShiftInterpolatesAndOutsideIsKeptOrCleared) {
  cvipl::CImage8 source, destination;
  source.Create(4, 2);
  const uint8_t values[2][4] = {{0, 100, 200, 50}, {10, 110, 210, 60}};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 4; ++x) source.Rows()[y][x] = values[y][x];
  }
  destination.Create(5, 2);
  const uint8_t seven = 7;
  // 7 marks the pixels the warp does not write.
  destination.Fill(&seven);
  // Source to destination moves x by -0.5: destination column c reads
  // source x = c + 0.5.
  const double shift[9] = {1, 0, -0.5, 0, 1, 0, 0, 0, 1};
  WarpAffineBilinear(destination, source, shift, false);
  // (0 * 32767 + 100 * 32768 + 32768) >> 16 = 50; the last row has no row
  // below it and takes the nearest pixel.
  EXPECT_EQ(destination.Rows()[0][0], 50);
  // Column 1 reads x = 1.5, halfway between 100 and 200; column 2 reads x = 2.5, between 200 and
  // 50, giving 125.
  EXPECT_EQ(destination.Rows()[0][1], 150);
  EXPECT_EQ(destination.Rows()[0][2], 125);
  EXPECT_EQ(destination.Rows()[1][0], 10);
  // x = 3.5 lies in the last column: the pixel itself; x = 4.5 is outside.
  EXPECT_EQ(destination.Rows()[0][3], 50);
  EXPECT_EQ(destination.Rows()[0][4], 7);
  // With the last argument true, the same out-of-range pixel is cleared to 0 instead of keeping 7.
  WarpAffineBilinear(destination, source, shift, true);
  EXPECT_EQ(destination.Rows()[0][4], 0);
}

TEST(ImageWarpTest, SingularMatrixSamplesWithTheDefaultSteps) {
  cvipl::CImage8 source, destination;
  Paint(source, 6, 6);
  destination.Create(6, 6);
  // The second row is twice the first, so the linear part has determinant zero.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  WarpAffineBilinear(destination, source, singular, true);
  EXPECT_EQ(destination.Rows()[5][4], source.Rows()[5][4]);
  double x = 1.0, y = 2.0;
  // On a singular matrix the solver reports false and leaves the point as it was.
  EXPECT_FALSE(SolveAffinePoint(singular, &x, &y, 1.0));
  EXPECT_EQ(x, 1.0);
  // Maps (x, y) to (2x + 4, 4y - 8). Solving from (10, 0) gives x = (10 - 4) / 2 = 3 and y = (0 +
  // 8) / 4 = 2.
  const double m[6] = {2, 0, 4, 0, 4, -8};
  x = 10.0;
  y = 0.0;
  EXPECT_TRUE(SolveAffinePoint(m, &x, &y, 1.0));
  EXPECT_EQ(x, 3.0);
  EXPECT_EQ(y, 2.0);
  x = 10.0;
  y = 0.0;
  // With 0.0 as the last argument the translation is left out: 10 / 2 = 5 and 0 / 4 = 0.
  EXPECT_TRUE(SolveAffinePoint(m, &x, &y, 0.0));
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(y, 0.0);
}

TEST(BezierCurveTest, StraightPointsGiveTheMiddles) {
  CPointList points;
  points.Append(CPoint2D(0, 0));
  points.Append(CPoint2D(10, 0));
  points.Append(CPoint2D(20, 0));
  CBezierCurve curve;
  curve.FitThroughPoints(points);
  // Three points give two segments, one between each neighbouring pair.
  EXPECT_EQ(curve.SegmentCount(), 2);
  CPoint2D p;
  ASSERT_TRUE(curve.Evaluate(0, 0.5, p));
  EXPECT_NEAR(p.x, 5.0, 1e-12);
  EXPECT_NEAR(p.y, 0.0, 1e-12);
  ASSERT_TRUE(curve.Evaluate(1, 0.5, p));
  EXPECT_NEAR(p.x, 15.0, 1e-12);
  CPoint2D untouched(-1, -1);
  // Segment indexes outside 0 to SegmentCount() - 1 return false and leave the output point
  // unchanged.
  EXPECT_FALSE(curve.Evaluate(2, 0.5, untouched));
  EXPECT_FALSE(curve.Evaluate(-1, 0.5, untouched));
  EXPECT_EQ(untouched.x, -1.0);
}

TEST(BezierCurveTest, InnerHandlesFollowTheLineThroughTheNeighbours) {
  CPointList points;
  points.Append(CPoint2D(0, 0));
  points.Append(CPoint2D(10, 10));
  points.Append(CPoint2D(20, 0));
  CBezierCurve curve;
  curve.FitThroughPoints(points);
  const CCurveKnot& inner = curve.Knots().At(1);
  // The line through the inner knot's neighbours (0, 0) and (20, 0) is horizontal, so its handles
  // lie along x. Each handle is a third of the distance sqrt(10² + 10²) to a neighbour, about
  // 4.714. The end handles reach a third of the 10-pixel x extent of their chords.
  const double h = std::sqrt(200.0) / 3.0;
  EXPECT_NEAR(inner.incoming.x, 10.0 - h, 1e-12);
  EXPECT_NEAR(inner.incoming.y, 10.0, 1e-12);
  EXPECT_NEAR(inner.outgoing.x, 10.0 + h, 1e-12);
  EXPECT_NEAR(inner.outgoing.y, 10.0, 1e-12);
  EXPECT_NEAR(curve.Knots().At(0).outgoing.x, 10.0 / 3.0, 1e-12);
  EXPECT_NEAR(curve.Knots().At(2).incoming.x, 20.0 - 10.0 / 3.0, 1e-12);
}

TEST(BezierCurveTest, ASinglePointAndBadIndexesRaiseTheIndexError) {
  CPointList points;
  points.Append(CPoint2D(1, 1));
  CBezierCurve curve;
  try {
    curve.FitThroughPoints(points);
    FAIL() << "no error";
  } catch (const cvipl::Error& e) {
    EXPECT_EQ(e.Code(), cvipl::kErrArrayIndex);
  }
  EXPECT_THROW(points.At(1), cvipl::Error);
  EXPECT_THROW(points.At(-1), cvipl::Error);
  CBezierCurve empty;
  // An empty list raises nothing and leaves SegmentCount at -1, unlike a single point.
  empty.FitThroughPoints(CPointList());
  EXPECT_EQ(empty.SegmentCount(), -1);
}

}  // namespace
