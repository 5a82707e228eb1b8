/*
 * Tests the figure drawing of CPainter and CGrayPainter and the path builders beneath it: lines,
 * rectangles, circles and arcs, Bezier segments and node paths. Each test either draws into a
 * TestPicture and reads pixels back, or calls a builder (BuildCirclePath, BuildArcPath,
 * FlattenBezier, BuildBezierPath) on a PathRecord buffer and compares the count it returns with
 * the matching count function. NaN, infinite or oversized input is expected to give 0 or -1 and
 * leave the picture untouched. A painter keeps its colour, fill and transparency settings between
 * calls, so each test sets them before drawing.
 */
#include "imaging/draw/figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imaging/cv_error.h"
#include "imaging/draw/draw_test_support.h"

namespace {

TEST(Figures, EqualLineEndsSetTheNearestPixel) {
  TestPicture24 picture(10, 10, 50, 50, 50);
  CPainter painter(&picture.image);
  // SetColor takes red, green, blue, while the buffer stores blue first, so byte 0 reads 3 and
  // byte 2 reads 1.
  painter.SetColor(1, 2, 3);
  painter.SetTransparency(100);
  // A zero-length line at (3.2, 4.7) sets only pixel (3, 5), with the full colour even at
  // transparency 100.
  EXPECT_EQ(painter.DrawLine(3.2, 4.7, 3.2, 4.7), 1);
  EXPECT_EQ(picture.At(3, 5)[0], 3);
  EXPECT_EQ(picture.At(3, 5)[2], 1);
  EXPECT_EQ(picture.Changed(50, 50, 50), 1);
}

TEST(Figures, LinesNeverFillRectanglesFillOnTheColourPainterOnly) {
  TestPicture24 plain(20, 20), filled(20, 20);
  CPainter a(&plain.image), b(&filled.image);
  b.SetFilled(1);
  // Both painters get the same settings and line. They differ only in SetFilled, so identical
  // pixels show that a line is never filled.
  for (CPainter* p : {&a, &b}) {
    p->SetColor(255, 255, 255);
    p->SetFillColor(0, 0, 200);
    EXPECT_EQ(p->DrawLine(2, 3, 15, 12), 1);
  }
  EXPECT_EQ(plain.Pixels(), filled.Pixels());

  TestPicture24 rectangle(20, 20);
  CPainter c(&rectangle.image);
  // The interior takes the fill colour and the four sides at x 3 and 15 and y 3 and 12 take the
  // pen colour. Byte 0 is blue and byte 1 is green.
  c.SetFilled(1);
  c.SetFillColor(0, 0, 200);
  c.SetColor(255, 255, 255);
  EXPECT_EQ(c.DrawRectangle(3, 3, 15, 12), 1);
  EXPECT_EQ(rectangle.At(9, 8)[0], 200);  // blue inside
  EXPECT_EQ(rectangle.At(3, 8)[1], 255);  // the left side stroked
  EXPECT_EQ(rectangle.At(15, 8)[1], 255);
  EXPECT_EQ(rectangle.At(9, 3)[1], 255);
  EXPECT_EQ(rectangle.At(9, 12)[1], 255);

  TestPicture8 gray(20, 20);
  CGrayPainter g(&gray.image);
  // With the same calls, the gray painter leaves the interior at 0 and strokes only the sides.
  g.SetFilled(1);
  g.SetFillColor(200);
  g.SetColor(255);
  EXPECT_EQ(g.DrawRectangle(3, 3, 15, 12), 1);
  EXPECT_EQ(gray.At(9, 8), 0);
  EXPECT_EQ(gray.At(3, 8), 255);
  EXPECT_EQ(gray.At(9, 12), 255);
}

TEST(Figures, ArcPointCounts) {
  std::vector<PathRecord> records(kCirclePathRecords);
  // The first record holds the count and the start point, at radius 2 to the right of the centre.
  // Record 16 repeats it and closes the ring.
  ASSERT_EQ(BuildCirclePath(records.data(), kCirclePathRecords, 10, 10, 12, 10), 17);
  EXPECT_EQ(records[0].count, 17);
  EXPECT_EQ(records[0].x, 12.0);
  EXPECT_EQ(records[0].y, 10.0);
  EXPECT_EQ(records[16].x, records[0].x);
  EXPECT_EQ(records[16].y, records[0].y);
  // Small radii give 16 segments for a full turn. Radius 100 gives 160 segments, and the ellipse
  // with radii 100 and 50 gets the same 161 points.
  EXPECT_EQ(ArcPointCount(64 / M_PI, 64 / M_PI, 0, 360), 17);
  EXPECT_EQ(ArcPointCount(100, 100, 0, 360), 161);
  EXPECT_EQ(BuildArcPath(records.data(), kCirclePathRecords, 0, 0, 100, 50, 0, 360), 161);
  // The end angle turns past the start.
  EXPECT_EQ(ArcPointCount(2, 2, 90, 0), 13);  // 90 to 360 degrees
  // The count scales with the span: 90 degrees gives 4 segments and 5 points, 270 degrees gives 12
  // segments and 13 points.
  EXPECT_EQ(ArcPointCount(2, 2, 0, 90), 5);
  // A buffer too small for the points and the end record writes nothing.
  EXPECT_EQ(BuildArcPath(records.data(), 17, 0, 0, 2, 2, 0, 360), 0);
  // 17 points need 18 records, one more for the end record.
  EXPECT_EQ(BuildArcPath(records.data(), 18, 0, 0, 2, 2, 0, 360), 17);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN, an overflowing radius or an overflowing angle gives -1. A negative radius counts like a
  // positive one.
  EXPECT_EQ(ArcPointCount(nan, 2, 0, 360), -1);
  EXPECT_EQ(ArcPointCount(2, 2, 0, nan), -1);
  EXPECT_EQ(ArcPointCount(1e300, 1e300, 0, 360), -1);
  EXPECT_EQ(ArcPointCount(2, 2, 0, -1e300), -1);
  EXPECT_EQ(ArcPointCount(-2, -2, 0, 360), 17);
}

TEST(Figures, CirclesOfAnySignAndSize) {
  TestPicture24 positive(30, 30), negative(30, 30);
  CPainter a(&positive.image), b(&negative.image);
  a.SetColor(255, 0, 0);
  b.SetColor(255, 0, 0);
  // Radius 2 and radius -2 must give identical pixels: a ring through (17, 15) with more than 12
  // pixels set and an empty centre.
  a.DrawCircle(15, 15, 2.0);
  b.DrawCircle(15, 15, -2.0);
  EXPECT_EQ(positive.Pixels(), negative.Pixels());
  EXPECT_EQ(positive.At(17, 15)[2], 255);  // on the ring
  EXPECT_EQ(positive.At(15, 15)[2], 0);    // the centre stays clear
  EXPECT_GT(positive.Changed(0, 0, 0), 12);

  // A ring larger than the default buffer still draws; sizes beyond the
  // bound and NaN draw nothing.
  TestPicture24 big(30, 30);
  CPainter c(&big.image);
  c.SetColor(255, 0, 0);
  // The ring's left edge lies at x 10 on row 15, inside the 30-pixel picture.
  c.DrawCircle(-5990, 15, 6000);
  EXPECT_EQ(big.At(10, 15)[2], 255);
  TestPicture24 none(30, 30);
  CPainter d(&none.image);
  d.SetColor(255, 0, 0);
  // A radius of 1e300, a NaN radius and an infinite centre each leave every pixel black.
  d.DrawCircle(15, 15, 1e300);
  d.DrawCircle(15, 15, std::numeric_limits<double>::quiet_NaN());
  d.DrawCircle(std::numeric_limits<double>::infinity(), 15, 3);
  EXPECT_EQ(none.Changed(0, 0, 0), 0);
}

TEST(Figures, BezierSamplesFollowTheSpread) {
  // A cubic from (0, 0) to (spread, 0) with both control points at height spread. FlattenBezier
  // overwrites the records in place with the sampled points and stores the count in the first
  // record. It returns the count that BezierSegmentPoints predicts.
  auto segment = [](double spread) {
    std::vector<PathRecord> r(1000);
    r[0] = PathRecord{0, 0, 1, 0, 0};
    r[1] = PathRecord{spread / 3, spread, 1, 0, 0};
    r[2] = PathRecord{2 * spread / 3, spread, 1, 0, 0};
    r[3] = PathRecord{spread, 0, 1, 0, 0};
    const int32_t expected = BezierSegmentPoints(4, r.data());
    const int32_t written = FlattenBezier(4, r.data());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(r[0].count, written);
    EXPECT_EQ(r[written - 1].x, spread);  // ends exactly on the last point
    EXPECT_EQ(r[0].x, 0.0);
    return written;
  };
  // Spread 7 gives 5 points, spread 10 gives 9 and spread 1000 gives 801.
  EXPECT_EQ(segment(7), 5);
  EXPECT_EQ(segment(10), 9);
  EXPECT_EQ(segment(1000), 801);
  // Binomial(k, n) is n choose k: 4 choose 2 is 6, and k greater than n gives 0.
  EXPECT_EQ(Binomial(2, 4), 6.0);
  EXPECT_EQ(Binomial(0, 3), 1.0);
  EXPECT_EQ(Binomial(5, 3), 0.0);
  PathRecord r[4] = {};
  // An order of 0 or one above kMaxBezierOrder writes nothing.
  EXPECT_EQ(FlattenBezier(0, r), 0);
  EXPECT_EQ(FlattenBezier(kMaxBezierOrder + 1, r), 0);
  r[1].x = std::numeric_limits<double>::quiet_NaN();
  r[2].y = 1e300;
  // NaN and 1e300 control points still yield 801, the same count as spread 1000.
  EXPECT_EQ(BezierSegmentPoints(4, r), 801);
}

// A single node at (10, 10) with its out handle at (30, 0) and its in handle at (30, 20). The path
// is left open.
CBezierPath Loop() {
  CBezierPath path;
  CBezierNode n;
  n.x = 10;
  n.y = 10;
  n.outX = 30;
  n.outY = 0;
  n.inX = 30;
  n.inY = 20;
  path.nodes.push_back(n);
  return path;
}

TEST(Figures, BezierPaths) {
  CBezierPath loop = Loop();
  std::vector<PathRecord> records(kBezierPathRecords);
  // A single open node has no segment, so the builder returns 0. Closing the path makes a segment
  // from the node back to itself.
  EXPECT_EQ(BuildBezierPath(loop, records.data(), kBezierPathRecords), 0);  // one open node
  loop.closed = 1;
  const int32_t count = BuildBezierPath(loop, records.data(), kBezierPathRecords);
  EXPECT_EQ(count, BezierPathPointCount(loop));
  EXPECT_EQ(count, 21);  // spread 20: 5 steps of 4 samples, and the end
  // A buffer of exactly count records is refused, just as 17 records were refused for 17 arc
  // points.
  EXPECT_EQ(BuildBezierPath(loop, records.data(), count), 0);

  TestPicture24 picture(40, 30);
  CPainter painter(&picture.image);
  painter.SetColor(0, 255, 0);
  // An empty path and an open single node both draw nothing. The closed loop passes through its
  // node at (10, 10).
  painter.DrawBezierPath(CBezierPath());
  EXPECT_EQ(picture.Changed(0, 0, 0), 0);
  CBezierPath open = Loop();
  painter.DrawBezierPath(open);
  EXPECT_EQ(picture.Changed(0, 0, 0), 0);
  painter.DrawBezierPath(loop);
  EXPECT_GT(picture.Changed(0, 0, 0), 20);
  EXPECT_EQ(picture.At(10, 10)[1], 255);

  // Two nodes: one segment, twice as many with the path closed.
  CBezierPath two;
  two.nodes.resize(2);
  // Node 0 stays at the origin with zero handles. Node 1 and its in handle move to x 10, a spread
  // of 10 that gives 9 points.
  two.nodes[1].x = two.nodes[1].inX = 10;
  EXPECT_EQ(BezierPathPointCount(two), 9);
  two.closed = 1;
  EXPECT_EQ(BezierPathPointCount(two), 18);
}

TEST(Figures, NodeAccessOutsideTheListRaises) {
  CBezierPath path = Loop();
  EXPECT_EQ(&path.Node(0), &path.nodes[0]);
  // Node accepts only indexes 0 up to size - 1. Each index here must throw cv::Error with code
  // 4098, and ADD_FAILURE records any index that returns normally.
  for (int32_t index : {-1, 1, 100}) {
    try {
      path.Node(index);
      ADD_FAILURE() << index;
    } catch (const cv::Error& e) {
      EXPECT_EQ(e.Code(), 4098);
    }
  }
}

TEST(Figures, BadCoordinatesAnswerWithoutDrawing) {
  TestPicture24 picture(20, 20);
  CPainter painter(&picture.image);
  painter.SetColor(255, 255, 255);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN or infinite coordinates make the call return 0.
  EXPECT_EQ(painter.DrawLine(nan, 1, 5, 5), 0);
  EXPECT_EQ(painter.DrawRectangle(1, 1, 5, std::numeric_limits<double>::infinity()), 0);
  // Finite but huge coordinates are accepted with 1. Both figures still leave every pixel
  // unchanged.
  EXPECT_EQ(painter.DrawLine(-1e300, -1e300, 1e300, 1e300), 1);
  EXPECT_EQ(painter.DrawRectangle(-1e12, -1e12, 1e12, 1e12), 1);
  EXPECT_EQ(picture.Changed(0, 0, 0), 0);  // the rectangle's sides lie far outside
  painter.SetLineWidth(nan);
  // A NaN line width also makes DrawLine return 0.
  EXPECT_EQ(painter.DrawLine(1, 1, 5, 5), 0);
}

}  // namespace
