/*
 * Tests the anti-aliased one-pixel lines of DrawDashedHairlineGray and the painter's hairline
 * calls, together with ClipLine and CColor24::Mix. Each step along the major axis paints the pixel
 * nearest the line and, except at the line's first and last pixels, its neighbour on the minor
 * axis. The two share a weight of 255, and a weight w shows on black as 255 w / 256. A period
 * greater than zero dashes the line, and ClipLine cuts the ends to the picture with truncating
 * division.
 */
#include "imaging/draw/hairline.h"

#include <gtest/gtest.h>

#include <climits>

#include "imaging/draw/draw_test_support.h"

namespace {

// A gray picture with a hairline of value 255 on black: a pixel painted
// with weight w reads 255 w / 256.
struct GrayLine {
  // picture is declared before canvas, so it is built first and the canvas gets a live image.
  GrayLine(int32_t w, int32_t h, uint8_t background = 0) : picture(w, h, background), canvas(&picture.image) {}
  // The value 255 is passed as the line's level, an alpha of 255 is full strength, and period 0
  // means solid.
  void Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool drawLast, int32_t alpha = 255, int32_t period = 0) {
    DrawDashedHairlineGray(canvas.Rows(), picture.image.width, picture.image.height, x1, y1, x2, y2, alpha, period,
                           255, drawLast);
  }
  TestPicture8 picture;
  CGrayCanvas canvas;
};

// For example, w 191 gives 48705 / 256, which truncates to 190.
uint8_t Weighted(int w) { return static_cast<uint8_t>(255 * w / 256); }

TEST(Hairline, WorkedExample) {
  GrayLine line(6, 3);
  // The slope is 1/4, so at column x the line sits x/4 below row 0. Column 1 splits 191 and 64
  // between rows 0 and 1, column 2 splits 127 and 128, and column 3 splits 64 and 191. The end
  // pixel (4, 1) gets 255 with no neighbour, so 8 pixels change.
  line.Draw(0, 0, 4, 1, true);
  const TestPicture8& p = line.picture;
  EXPECT_EQ(p.At(0, 0), Weighted(255));
  EXPECT_EQ(p.At(1, 0), Weighted(191));
  EXPECT_EQ(p.At(1, 1), Weighted(64));
  EXPECT_EQ(p.At(2, 0), Weighted(127));
  EXPECT_EQ(p.At(2, 1), Weighted(128));
  EXPECT_EQ(p.At(3, 1), Weighted(191));
  EXPECT_EQ(p.At(3, 0), Weighted(64));
  EXPECT_EQ(p.At(4, 1), Weighted(255));
  EXPECT_EQ(p.At(4, 0), 0);
  EXPECT_EQ(p.Changed(0), 8);
}

TEST(Hairline, HorizontalWithoutLastPointPassesItsNeighboursThroughWeightZero) {
  GrayLine line(6, 8, 255);
  // The picture is white and the line is at full strength: 255 x 255 / 256 truncates to 254. The
  // neighbours lie on row 6, below the line, and row 4 stays untouched.
  line.Draw(0, 5, 3, 5, false, 255);
  const TestPicture8& p = line.picture;
  EXPECT_EQ(p.At(0, 5), 254);
  EXPECT_EQ(p.At(1, 5), 254);
  EXPECT_EQ(p.At(2, 5), 254);
  EXPECT_EQ(p.At(3, 5), 255);  // the end point is not painted
  EXPECT_EQ(p.At(1, 6), 254);  // weight 0: 255 x 255 / 256
  EXPECT_EQ(p.At(2, 6), 254);
  EXPECT_EQ(p.At(1, 4), 255);
  EXPECT_EQ(p.Changed(255), 5);
}

TEST(Hairline, PointsDiagonalsAndAlpha) {
  for (bool last : {true, false}) {
    GrayLine point(5, 5);
    // A single point is painted whether or not drawLast is set: alpha 200 gives 255 x 200 / 256,
    // which is 199.
    point.Draw(2, 3, 2, 3, last, 200);
    EXPECT_EQ(point.picture.At(2, 3), 255 * 200 / 256);
    EXPECT_EQ(point.picture.Changed(0), 1);
  }
  GrayLine diagonal(6, 6);
  diagonal.Draw(0, 0, 4, 4, true);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(diagonal.picture.At(i, i), 254) << i;
  EXPECT_EQ(diagonal.picture.Changed(0), 5);  // neighbours got weight 0

  GrayLine faint(5, 5, 200);
  faint.Draw(1, 1, 3, 1, true, 0);
  // Even alpha 0 changes the 200 background to 199.
  EXPECT_EQ(faint.picture.At(1, 1), 200 * 255 / 256);
}

TEST(Hairline, DashesPaintTheSecondHalfOfEachPeriod) {
  GrayLine dashed(20, 3);
  dashed.Draw(0, 1, 12, 1, true, 255, 4);
  const TestPicture8& p = dashed.picture;
  EXPECT_EQ(p.At(0, 1), 254);  // the first pixel always
  // With the last point drawn the steps are numbered from 0: step i moves
  // to column i + 1 and paints it when i mod 4 >= 2.
  for (int x = 1; x <= 12; ++x) EXPECT_EQ(p.At(x, 1), ((x - 1) % 4 >= 2) ? 254 : 0) << x;
  // Without it they are numbered from 1: step i paints column i.
  GrayLine fromOne(20, 3);
  fromOne.Draw(0, 1, 12, 1, false, 255, 4);
  for (int x = 1; x < 12; ++x) EXPECT_EQ(fromOne.picture.At(x, 1), (x % 4 >= 2) ? 254 : 0) << x;

  // Steps whose neighbour falls outside are skipped whole.
  GrayLine edge(20, 1);
  edge.Draw(0, 0, 12, 0, true, 255, 4);
  EXPECT_EQ(edge.picture.Changed(0), 1);
  GrayLine solid(20, 3);
  // Period 0 and a negative period both give a solid line.
  solid.Draw(0, 1, 12, 1, true, 255, 0);
  EXPECT_EQ(solid.picture.At(5, 1), 254);
  GrayLine negative(20, 3);
  negative.Draw(0, 1, 12, 1, true, 255, -4);
  EXPECT_EQ(negative.picture.At(5, 1), 254);
}

TEST(Hairline, ClippingCutsAtTheBorderWithTruncatingDivision) {
  int32_t x1 = -10, y1 = 0, x2 = 10, y2 = 5;
  ASSERT_TRUE(ClipLine(&x1, &y1, &x2, &y2, 0, 9, 0, 9));
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(y1, 2);  // 0 + 5 x 10 / 20 = 2.5, truncated
  EXPECT_EQ(x2, 9);
  EXPECT_EQ(y2, 4);  // 2 + 3 x 9 / 10 = 4.7, truncated

  int32_t a = -20, b = 3, c = -5, d = 8;
  // A line wholly left of the box is rejected.
  EXPECT_FALSE(ClipLine(&a, &b, &c, &d, 0, 9, 0, 9));
  a = INT32_MIN, b = INT32_MIN, c = INT32_MAX, d = INT32_MAX;
  // The extreme ends are clipped to 0 to 99 without overflowing the arithmetic.
  ASSERT_TRUE(ClipLine(&a, &b, &c, &d, 0, 99, 0, 99));
  for (int32_t v : {a, b, c, d}) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 99);
  }
  // A null coordinate pointer returns false.
  EXPECT_FALSE(ClipLine(nullptr, &b, &c, &d, 0, 9, 0, 9));

  GrayLine left(10, 10);
  left.Draw(-20, 3, -5, 8, true);
  EXPECT_EQ(left.picture.Changed(0), 0);
  GrayLine huge(10, 10);
  huge.Draw(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, true);
  EXPECT_GT(huge.picture.Changed(0), 0);
}

TEST(Hairline, PainterUsesPenColourAndTransparency) {
  TestPicture24 picture(8, 8, 0, 0, 0);
  CPainter painter(&picture.image);
  painter.SetColor(255, 128, 0);
  // Transparency 55 leaves an alpha of 200, so red 255 becomes 199 and green 128 becomes 100.
  painter.SetTransparency(55);
  painter.DrawHairline(1, 1, 6, 1, true);
  EXPECT_EQ(picture.At(3, 1)[2], 255 * 200 / 256);
  EXPECT_EQ(picture.At(3, 1)[1], 128 * 200 / 256);
  EXPECT_EQ(picture.At(3, 1)[0], 0);
  // Period 2 paints columns 1 and 3 and skips column 2.
  painter.DrawDashedHairline(1, 4, 6, 4, 2, true);
  EXPECT_EQ(picture.At(1, 4)[2], 255 * 200 / 256);
  EXPECT_EQ(picture.At(2, 4)[2], 0);
  EXPECT_EQ(picture.At(3, 4)[2], 255 * 200 / 256);

  // CColor24 takes blue, green, red, the reverse of SetColor. Red is (50 x 128 + 255 x 127) / 256
  // = 38785 / 256, which truncates to 151.
  const CColor24 mixed = CColor24(200, 100, 50).Mix(CColor24(0, 0, 255), 128, 127, 256);
  EXPECT_EQ(mixed.b, 100);
  EXPECT_EQ(mixed.g, 50);
  EXPECT_EQ(mixed.r, (50 * 128 + 255 * 127) / 256);
  // A divisor of 0 returns the first colour unchanged.
  EXPECT_EQ(CColor24(1, 2, 3).Mix(CColor24(), 1, 1, 0).r, 3);
}

}  // namespace
