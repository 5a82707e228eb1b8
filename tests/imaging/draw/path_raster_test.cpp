/*
 * Tests the path rasteriser. A PathRecord array, whose first record carries the figure's count,
 * kind and mode and whose kind-0 record ends it, goes through NormalizePath to PathVertex codes
 * (released with AlignedFree). BuildEdgeList then turns those into chains sorted by their top
 * (released with DestroyEdgeList). FillPath and FillPathGray run the same steps and blend the fill
 * and pen coverage into the image rows, as PainterSettings and GrayPainterSettings direct. The
 * tests cover coverage falloff, blend arithmetic, rejected input, single points, transparency,
 * anti-aliasing, the closing of open figures, chain order, fill rules and extreme sizes.
 */
#include "imaging/draw/path_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imaging/aligned_memory.h"
#include "imaging/draw/draw_test_support.h"

namespace {

// A one-figure path over the points, ended by a kind-0 record.
std::vector<PathRecord> Path(const std::vector<std::pair<double, double>>& points, int32_t kind = 2,
                             int32_t mode = 0) {
  std::vector<PathRecord> path;
  // Every point gets the same per-point fields. The first record is then overwritten with the
  // figure's count, kind and mode. Kind 2 is an open figure that NormalizePath closes, while kind
  // 3 is already closed.
  for (const auto& [x, y] : points) path.push_back(PathRecord{x, y, 1, 1, 0});
  path.push_back(PathRecord{0, 0, 0, 0, 0});
  path[0].count = static_cast<int32_t>(points.size());
  path[0].kind = kind;
  path[0].mode = mode;
  return path;
}

// Pen coverage of the pixel at (x, y) for a horizontal line through y =
// lineY, with half width hw.
double PenAt(double lineY, double hw, int32_t x, int32_t y) {
  std::vector<PathRecord> path = Path({{0, lineY}, {20, lineY}});
  PathVertex* vertices = NormalizePath(path.data());
  EdgeList* list = BuildEdgeList(vertices);
  AlignedFree(vertices);
  double pen = -1;
  // Coverage is asked for the single line, with a half width of hw and pixel (x, y). The -1 start
  // value would show if nothing were written.
  PixelCoverage(list, hw, 0, 2, x, y, &pen);
  DestroyEdgeList(list);
  return pen;
}

TEST(PathRaster, PenCoverageFadesFromThreeQuartersToOneAndAQuarter) {
  // With hw 0.5, coverage is full within distance 0.25 and none at 1.25. In between, the values
  // equal (1.25 - d) squared: 0.75 gives 0.25 and 1.0 gives 0.0625.
  EXPECT_EQ(PenAt(0.25, 0.5, 5, 0), 1.0);    // within 0.25
  EXPECT_EQ(PenAt(0.25, 0.5, 5, 1), 0.25);   // 0.75 away
  EXPECT_EQ(PenAt(0.0, 0.5, 5, 1), 0.0625);  // 1.0 away
  EXPECT_EQ(PenAt(-0.25, 0.5, 5, 1), 0.0);   // 1.25 away
  // Line width 0 still strokes.
  EXPECT_EQ(PenAt(0.25, 0.0, 5, 0), 1.0);
  EXPECT_EQ(PenAt(-0.5, 0.0, 5, 0), 0.0625);
  EXPECT_EQ(PenAt(-0.75, 0.0, 5, 0), 0.0);
  // Rows scan a chain from hw + 0.5 above its top, so the faint end of the
  // band above a horizontal outline is not drawn.
  EXPECT_EQ(PenAt(0.5, 0.0, 5, 0), 0.0);
}

TEST(PathRaster, BlendWorkedExample) {
  const uint8_t pen[3] = {200, 200, 200}, pixel[3] = {100, 100, 100};
  // A third argument of 127.5 out of 255 keeps half of each: 200 x 0.5 + 100 x 0.5 = 150.
  const CColor24 out = BlendColor(pen, pixel, 127.5, 0);
  EXPECT_EQ(out.b, 150);
  EXPECT_EQ(out.r, 150);
  EXPECT_EQ(BlendGray(200, 100, 127.5, 0), 150);
  // 0 yields the pen value, 255 yields the pixel, and a fourth argument of 255 drives the result
  // to 0.
  EXPECT_EQ(BlendGray(200, 100, 0, 0), 200);
  EXPECT_EQ(BlendGray(200, 100, 255, 0), 100);
  EXPECT_EQ(BlendGray(200, 100, 255, 255), 0);
}

TEST(PathRaster, EmptyAndRefusedPaths) {
  TestPicture24 picture(10, 10, 50, 50, 50);
  PainterSettings settings;
  CCanvas canvas(&picture.image);
  std::vector<PathRecord> path = Path({{1, 1}, {8, 8}});
  path[0].count = 0;
  // A figure with no points is a success that draws nothing.
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  // Kinds 1 and 11 to 14 are refused: FillPath returns 0 and NormalizePath returns null.
  for (int32_t kind : {1, 11, 12, 13, 14}) {
    path = Path({{1, 1}, {8, 8}}, kind);
    EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 0) << kind;
    EXPECT_EQ(NormalizePath(path.data()), nullptr);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf, -inf}) {
    path = Path({{1, 1}, {bad, 8}});
    EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 0);
  }
  settings.lineWidth = nan;
  path = Path({{1, 1}, {8, 8}});
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 0);
  settings.lineWidth = 1;
  // A null path or a null image also returns 0.
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, nullptr), 0);
  EXPECT_EQ(FillPath(canvas.Rows(), nullptr, &settings, path.data()), 0);
  // All points within 1e-6 of each other: nothing to draw.
  path = Path({{3, 3}, {3 + 5e-7, 3}, {3, 3 - 5e-7}});
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  EXPECT_EQ(picture.Changed(50, 50, 50), 0);
}

TEST(PathRaster, SinglePointSetsTheNearestPixelHalvesRoundingDown) {
  TestPicture24 picture(10, 10, 50, 50, 50);
  PainterSettings settings;
  settings.pen[0] = 7;
  settings.transparency = 200;  // ignored for a point
  CCanvas canvas(&picture.image);
  // A single point picks the nearest pixel with halves rounding down: x 2.5 gives column 2 and x
  // 2.51 gives column 3. Pen byte 0 is the blue byte.
  std::vector<PathRecord> path = Path({{2.5, 4.0}});
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  EXPECT_EQ(picture.At(2, 4)[0], 7);
  path = Path({{2.51, 6.0}});
  FillPath(canvas.Rows(), &picture.image, &settings, path.data());
  EXPECT_EQ(picture.At(3, 6)[0], 7);
  // These points round to pixels outside the 10 x 10 picture, or overflow. Each returns 1 and
  // changes nothing, so only the two earlier pixels differ.
  for (auto [x, y] : {std::pair{-0.6, 1.0}, {9.6, 1.0}, {1.0, 1e300}, {-1e300, 2.0}}) {
    path = Path({{x, y}});
    EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  }
  EXPECT_EQ(picture.Changed(50, 50, 50), 2);
}

TEST(PathRaster, TransparencyAndAntiAliasing) {
  // A horizontal open line at y 4.25 with the default width. Row 4 gets full coverage and row 5
  // gets 0.25.
  std::vector<PathRecord> path = Path({{1, 4.25}, {8, 4.25}});
  PainterSettings settings;
  settings.pen[1] = 200;

  TestPicture24 opaque(10, 10, 100, 100, 100);
  CCanvas canvasA(&opaque.image);
  FillPath(canvasA.Rows(), &opaque.image, &settings, path.data());
  EXPECT_EQ(opaque.At(4, 4)[1], 200);  // coverage 1 takes the colour exactly
  EXPECT_EQ(opaque.At(4, 4)[0], 0);
  EXPECT_EQ(opaque.At(4, 5)[1], 125);  // coverage 0.25: 200 x 0.25 + 100 x 0.75
  // Blue starts at 100 and the pen's blue is 0, so 100 x 0.75 gives 75.
  EXPECT_EQ(opaque.At(4, 5)[0], 75);

  // The open line's closing piece is filled but never stroked: one blend.
  TestPicture24 half(10, 10, 100, 100, 100);
  CCanvas canvasB(&half.image);
  settings.transparency = 128;
  FillPath(canvasB.Rows(), &half.image, &settings, path.data());
  // 99.6 + 50.2 + 0.5 = 150.3, which truncates to 150.
  EXPECT_EQ(half.At(4, 4)[1], 150);  // 200 x 127 / 255 + 100 x 128 / 255 + 0.5
  // Transparency 255 leaves every pixel as it was.
  settings.transparency = 255;
  TestPicture24 clear(10, 10, 100, 100, 100);
  CCanvas canvasC(&clear.image);
  FillPath(canvasC.Rows(), &clear.image, &settings, path.data());
  EXPECT_EQ(clear.Changed(100, 100, 100), 0);

  settings.transparency = 0;
  settings.antiAlias = 0;
  TestPicture24 sharp(10, 10, 100, 100, 100);
  CCanvas canvasD(&sharp.image);
  FillPath(canvasD.Rows(), &sharp.image, &settings, path.data());
  EXPECT_EQ(sharp.At(4, 5)[1], 100);
  // Without anti-aliasing only full coverage paints, so row 5 keeps its 100.
  EXPECT_EQ(sharp.Changed(100, 100, 100), 8);  // row 4, columns 1 to 8
}

TEST(PathRaster, NormalizeClosesOpenFiguresOnly) {
  std::vector<PathRecord> line = Path({{1, 1}, {5, 3}});
  PathVertex* v = NormalizePath(line.data());
  ASSERT_NE(v, nullptr);
  // The open line starts with a closed-start code. A closing vertex repeats the last point (x 5)
  // before the line back to the first point (x 1).
  const int32_t lineCodes[] = {kVertexStartClosed, kVertexLineTo, kVertexClosing, kVertexLineTo, kVertexEnd};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i].code, lineCodes[i]) << i;
  EXPECT_EQ(v[2].x, 5.0);
  EXPECT_EQ(v[3].x, 1.0);
  AlignedFree(v);

  // A kind-3 figure that returns to its start gets a plain start code and no closing vertex.
  std::vector<PathRecord> rectangle = Path({{1, 1}, {5, 1}, {5, 4}, {1, 4}, {1, 1}}, 3);
  v = NormalizePath(rectangle.data());
  const int32_t rectangleCodes[] = {kVertexStart, kVertexLineTo, kVertexLineTo, kVertexLineTo, kVertexLineTo,
                                    kVertexEnd};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].code, rectangleCodes[i]) << i;
  AlignedFree(v);

  // Repeated points are dropped but still count towards the figure.
  std::vector<PathRecord> repeats = Path({{1, 1}, {1, 1 + 1e-7}, {4, 4}, {4, 4}});
  // The point 1e-7 away from the first and the repeated (4, 4) are dropped, so vertex 1 is (4, 4)
  // and vertex 2 already closes the figure.
  v = NormalizePath(repeats.data());
  EXPECT_EQ(v[1].x, 4.0);
  EXPECT_EQ(v[2].code, kVertexClosing);
  AlignedFree(v);
}

TEST(PathRaster, EdgeListSplitsRunsByDirectionAndSortsByTop) {
  // A V: down from (0, 0) to (2, 4), up to (4, 1), closed back to the start.
  std::vector<PathRecord> path = Path({{0, 0}, {2, 4}, {4, 1}});
  PathVertex* vertices = NormalizePath(path.data());
  EdgeList* list = BuildEdgeList(vertices);
  AlignedFree(vertices);
  ASSERT_NE(list, nullptr);
  // The three pieces give three chains. Each chain stores its points from top to bottom and
  // remembers in down whether it was walked downward.
  ASSERT_EQ(list->count, 3);
  // (0,0)-(2,4) down; (2,4)-(4,1) walked up, reversed; the closing piece
  // (4,1)-(0,0) walked up, reversed.
  EXPECT_EQ(list->chains[0].ytop, 0.0);
  EXPECT_EQ(list->chains[0].down, 1);
  EXPECT_EQ(list->chains[0].closing, 0);
  EXPECT_EQ(list->chains[1].ytop, 0.0);
  // The closing chain, reversed, runs from (0, 0) to (4, 1), so its second x, points[2], is 4.
  EXPECT_EQ(list->chains[1].points[2], 4.0);
  EXPECT_EQ(list->chains[1].down, 0);
  EXPECT_EQ(list->chains[1].closing, 1);
  EXPECT_EQ(list->chains[2].ytop, 1.0);
  EXPECT_EQ(list->chains[2].ybottom, 4.0);
  EXPECT_EQ(list->chains[2].xmin, 2.0);
  EXPECT_EQ(list->chains[2].xmax, 4.0);
  // A fresh chain starts with a lastRow of -1.
  EXPECT_EQ(list->chains[2].lastRow, -1.0);
  // RemoveEdge returns the remaining count and shifts the later chains down. Index 7 is past the
  // end and removes nothing.
  EXPECT_EQ(RemoveEdge(list, 0), 2);
  EXPECT_EQ(list->chains[0].closing, 1);
  EXPECT_EQ(RemoveEdge(list, 7), 2);
  DestroyEdgeList(list);

  double points[6] = {1, 2, 3, 4, 5, 6};
  // The points are reversed as (x, y) pairs: (1, 2), (3, 4), (5, 6) becomes (5, 6), (3, 4), (1,
  // 2).
  ReversePoints(points, 3);
  EXPECT_EQ(points[0], 5.0);
  EXPECT_EQ(points[1], 6.0);
  EXPECT_EQ(points[5], 2.0);
  EXPECT_EQ(TransformScale(2, 0, 0, 2), 2.0);
  // The scale is the square root of the absolute determinant: 1 x 4 - 2 x 3 = -2 gives the square
  // root of 2, and 2 x 2 gives 2.
  EXPECT_EQ(TransformScale(1, 2, 3, 4), std::sqrt(2.0));
}

TEST(PathRaster, ChainOrderHasATolerance) {
  double a[4] = {5, 1, 6, 2}, b[4] = {3, 1 + 5e-7, 4, 3}, c[4] = {3, 1 + 2e-6, 4, 3};
  EdgeChain ca{}, cb{}, cc{};
  ca.points = a;
  cb.points = b;
  cc.points = c;
  // A y difference of 5e-7 counts as equal, so x 3 < 5 decides. A difference of 2e-6 counts, so y
  // decides. The order is strict: no chain is less than itself.
  EXPECT_TRUE(cb < ca);  // y within the tolerance: x decides
  EXPECT_FALSE(ca < cb);
  EXPECT_TRUE(ca < cc);
  EXPECT_FALSE(ca < ca);
}

// A five-pointed star drawn in one stroke: its centre is wound twice.
std::vector<PathRecord> Pentagram(double cx, double cy, double r) {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 5; ++i) {
    // Each point steps 144 degrees from the top. Joining them in turn crosses the lines and winds
    // the centre twice.
    const double angle = -M_PI / 2 + i * 4 * M_PI / 5;
    points.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
  }
  return Path(points, 10, 2);
}

TEST(PathRaster, NonzeroFillsTheTwiceWoundCentreEvenOddDoesNot) {
  PainterSettings settings;
  settings.fill[2] = 255;
  settings.lineWidth = 0.2;
  std::vector<PathRecord> star = Pentagram(20, 20, 18);
  TestPicture24 nonzero(40, 40);
  CCanvas a(&nonzero.image);
  ASSERT_EQ(FillPath(a.Rows(), &nonzero.image, &settings, star.data()), 1);
  // The default fill rule 0 fills every area wound at least once, including the centre. Rule 1
  // leaves the twice-wound centre empty.
  EXPECT_EQ(nonzero.At(20, 20)[2], 255);
  EXPECT_EQ(nonzero.At(20, 5)[2], 255);  // a point of the star
  EXPECT_EQ(nonzero.At(2, 2)[2], 0);

  settings.fillRule = 1;
  TestPicture24 evenOdd(40, 40);
  CCanvas b(&evenOdd.image);
  FillPath(b.Rows(), &evenOdd.image, &settings, star.data());
  EXPECT_EQ(evenOdd.At(20, 20)[2], 0);
  EXPECT_EQ(evenOdd.At(20, 5)[2], 255);
}

TEST(PathRaster, HugeCoordinatesAndWidthsStayInsideTheImage) {
  TestPicture24 picture(16, 12, 1, 1, 1);
  CCanvas canvas(&picture.image);
  PainterSettings settings;
  settings.pen[0] = 200;
  // Coordinates of 1e300 and 3e9 are accepted with 1.
  std::vector<PathRecord> path = Path({{-1e300, 5}, {1e300, 6}}, 2, 2);
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  path = Path({{-3e9, -3e9}, {3e9, 3e9}, {-3e9, 3e9}}, 10, 2);
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  // A width of 1e300 covers all 16 x 12 pixels with the pen colour. A negative width is still
  // accepted.
  settings.lineWidth = 1e300;
  path = Path({{3, 3}, {4, 4}});
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  EXPECT_EQ(picture.Changed(200, 0, 0), 0);  // the widest pen covers everything
  settings.lineWidth = -4;
  EXPECT_EQ(FillPath(canvas.Rows(), &picture.image, &settings, path.data()), 1);
}

TEST(PathRaster, GrayTwinBlendsOneByte) {
  TestPicture8 picture(10, 10, 100);
  CGrayCanvas canvas(&picture.image);
  GrayPainterSettings settings;
  settings.pen = 200;
  std::vector<PathRecord> path = Path({{1, 4.25}, {8, 4.25}});
  // The gray path gives the same numbers as the colour path: 200 on row 4 and 125 = 200 x 0.25 +
  // 100 x 0.75 on row 5.
  ASSERT_EQ(FillPathGray(canvas.Rows(), &picture.image, &settings, path.data()), 1);
  EXPECT_EQ(picture.At(4, 4), 200);
  EXPECT_EQ(picture.At(4, 5), 125);
}

}  // namespace
