/*
 * Checks the rotate and resize routines of imaging/rotate_resize.h against fixed expected pixels.
 * Rotate tests go through the Rotate helper. It places the destination rectangle inside a buffer
 * of guard bytes and fails any test whose call writes outside that rectangle. Resize tests pass
 * column and row tables that the caller owns, and they check both the pixels and the table entries
 * the call leaves behind. Most sources hold 10 row + column + 1, so an expected value names its
 * source pixel: 24 is row 2, column 3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/rotate_resize.h"

namespace {

using Picture = std::vector<std::vector<int>>;

// Source of 5 x 4 pixels, value 10 row + column + 1.
std::vector<uint8_t> Source5x4() {
  // Twenty bytes in row-major order with a row of 5, so row r, column c is at r 5 + c; the largest
  // value, 35, fits a byte.
  std::vector<uint8_t> p(20);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) p[r * 5 + c] = static_cast<uint8_t>(10 * r + c + 1);
  return p;
}

// Runs ResampleRotated into a destination buffer of exactly the
// destination rectangle (plane origin shifted accordingly), bordered by
// guard bytes that must survive.
Picture Rotate(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, int32_t dx0, int32_t dy0, uint32_t dw,
               uint32_t dh, double cx, double cy, double s, double c, uint8_t fill) {
  // Each row gets two guard bytes on each side, and the rectangle gets one guard row above and one
  // below.
  const uint32_t stride = dw + 4;
  std::vector<uint8_t> buf(stride * (dh + 2), 0xEE);
  uint8_t* first = buf.data() + stride + 2;
  // The routine addresses the destination by plane coordinates, so origin is set where plane (0,
  // 0) would fall and plane (dx0, dy0) lands on first; with dx0 = dy0 = -1, origin is first +
  // stride + 1.
  uint8_t* origin = first - static_cast<ptrdiff_t>(dy0) * stride - dx0;
  // The whole source is passed as a rectangle from (0, 0), sw by sh.
  ResampleRotated(origin, src.data(), stride, sw, 0, 0, sw, sh, dx0, dy0, dw, dh, cx, cy, s, c, fill);
  Picture out(dh, std::vector<int>(dw));
  for (uint32_t y = 0; y < dh + 2; ++y) {
    for (uint32_t x = 0; x < stride; ++x) {
      // Rows 1 to dh and columns 2 to dw + 1 are the rectangle; every other byte must still be
      // 0xEE after the call.
      const bool inside = y >= 1 && y <= dh && x >= 2 && x < dw + 2;
      if (inside) {
        out[y - 1][x - 2] = buf[y * stride + x];
      } else {
        EXPECT_EQ(buf[y * stride + x], 0xEE) << "guard byte " << x << "," << y;
      }
    }
  }
  return out;
}

TEST(ResampleRotated, ZeroAngleIntoLargerRectangleFramesTheSource) {
  // At sine 0 and cosine 1, plane (x, y) takes source (x, y). The rectangle starts at (-1, -1), so
  // it shows the source one pixel in from each side, framed by fill 255.
  const Picture p = Rotate(Source5x4(), 5, 4, -1, -1, 7, 6, 2.5, 2.0, 0.0, 1.0, 255);
  const Picture expected = {{255, 255, 255, 255, 255, 255, 255}, {255, 1, 2, 3, 4, 5, 255},
                            {255, 11, 12, 13, 14, 15, 255},      {255, 21, 22, 23, 24, 25, 255},
                            {255, 31, 32, 33, 34, 35, 255},      {255, 255, 255, 255, 255, 255, 255}};
  EXPECT_EQ(p, expected);
}

TEST(ResampleRotated, ThirtyDegreesAboutTheRoundedCentre) {
  const double a = std::numbers::pi / 6;
  // The rectangle starts at (-1, -2), so its rows are plane y -2 to 4; the expected pixels are the
  // fixed outputs for the sine and cosine of 30 degrees about (2.5, 2.0) with fill 0.
  const Picture p = Rotate(Source5x4(), 5, 4, -1, -2, 7, 7, 2.5, 2.0, std::sin(a), std::cos(a), 0);
  const Picture expected = {{0, 0, 0, 0, 0, 0, 0},        {0, 0, 0, 0, 0, 0, 0},       {0, 0, 11, 12, 3, 0, 0},
                            {0, 0, 22, 23, 14, 14, 5},    {0, 0, 32, 33, 24, 25, 0},   {0, 0, 0, 34, 35, 25, 0},
                            {0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(p, expected);
}

TEST(ResampleRotated, EdgesTestExactPositionOnTheLeftAndRoundedOnTheRight) {
  // Sine and cosine 0.5 step the source position by half pixels: SX =
  // (x + y) 16384 about the centre (0, 0). x + y = 0 lies exactly on the
  // left edge and takes column 0; x + y = -1 is half a pixel left of it and
  // takes fill although it rounds to column 0; x + y = 7 rounds to the
  // column past the right edge and takes fill.
  std::vector<uint8_t> src(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) src[r * 4 + c] = static_cast<uint8_t>(10 * r + c + 1);
  // Destination row r, column k is plane (k - 3, r - 3). Row 6, column 0 is plane (-3, 3): x + y =
  // 0 gives column 0, and the expected 31 comes from source row 3.
  const Picture p = Rotate(src, 4, 4, -3, -3, 10, 10, 0.0, 0.0, 0.5, 0.5, 0);
  const Picture expected = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       {0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
      {0, 0, 11, 12, 2, 0, 0, 0, 0, 0},     {0, 21, 22, 12, 13, 3, 0, 0, 0, 0},
      {31, 32, 22, 23, 13, 14, 4, 0, 0, 0}, {0, 32, 33, 23, 24, 14, 0, 0, 0, 0},
      {0, 0, 33, 34, 24, 0, 0, 0, 0, 0},    {0, 0, 0, 34, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(p, expected);
}

TEST(ResampleRotated, TinySineIsNoTurnAndTinyCosineAnExactQuarterTurn) {
  // A sine of 1/70000 with cosine 1 must give the unturned source, pixel for pixel.
  const Picture copy = Rotate(Source5x4(), 5, 4, 0, 0, 5, 4, 2.0, 1.5, 1.0 / 70000, 1.0, 0);
  const Picture source = {{1, 2, 3, 4, 5}, {11, 12, 13, 14, 15}, {21, 22, 23, 24, 25}, {31, 32, 33, 34, 35}};
  EXPECT_EQ(copy, source);

  // Rows are plane y -1 to 4. Plane row 0 holds source column 0 from the bottom up (31, 21, 11, 1)
  // in columns 1 to 4; row -1 and column 0 are fill.
  const Picture quarter = Rotate(Source5x4(), 5, 4, 0, -1, 5, 6, 2.0, 1.5, 1.0, 1e-6, 0);
  const Picture expectedQuarter = {{0, 0, 0, 0, 0},      {0, 31, 21, 11, 1}, {0, 32, 22, 12, 2},
                                   {0, 33, 23, 13, 3},   {0, 34, 24, 14, 4}, {0, 35, 25, 15, 5}};
  EXPECT_EQ(quarter, expectedQuarter);

  // A sine of -1 turns the other way: plane row 0 holds source column 4 from the top down (5, 15,
  // 25, 35), and column 4 is fill.
  const Picture back = Rotate(Source5x4(), 5, 4, 0, -1, 5, 6, 2.0, 1.5, -1.0, 0.0, 0);
  const Picture expectedBack = {{0, 0, 0, 0, 0},     {5, 15, 25, 35, 0}, {4, 14, 24, 34, 0},
                                {3, 13, 23, 33, 0},  {2, 12, 22, 32, 0}, {1, 11, 21, 31, 0}};
  EXPECT_EQ(back, expectedBack);

  // A cosine of -1 is a half turn. Plane row 1 holds source row 3 reversed, so source row 0 would
  // fall on row 4, past the four-row rectangle, and row 0 is fill.
  const Picture half = Rotate(Source5x4(), 5, 4, 0, 0, 5, 4, 2.0, 1.5, 0.0, -1.0, 0);
  const Picture expectedHalf = {{0, 0, 0, 0, 0}, {35, 34, 33, 32, 31}, {25, 24, 23, 22, 21}, {15, 14, 13, 12, 11}};
  EXPECT_EQ(half, expectedHalf);
}

TEST(ResampleRotated, MissedDestinationIsAllFillAndNothingOutsideChanges) {
  // The rectangle at (40, -30) does not meet the 5 x 4 source, so every pixel takes fill 77; the
  // guard checks in Rotate confirm that nothing else was written.
  const Picture p = Rotate(Source5x4(), 5, 4, 40, -30, 6, 3, 2.0, 2.0, 0.3, 0.95, 77);
  for (const auto& row : p)
    for (int v : row) EXPECT_EQ(v, 77);
}

TEST(ResampleRotated, NoFillFormLeavesOutsidePixels) {
  std::vector<uint8_t> src = Source5x4();
  std::vector<uint8_t> dst(7 * 6, 9);
  // The origin is dst + 8, so plane (x, y) is dst[8 + 7 y + x] and plane (-1, -1) is dst[0]. This
  // is the zero-angle framing setup without fill, so pixels outside the source keep their 9.
  ResampleRotatedNoFill(dst.data() + 7 + 1, src.data(), 7, 5, 0, 0, 5, 4, -1, -1, 7, 6, 2.5, 2.0, 0.0, 1.0);
  EXPECT_EQ(dst[0], 9);
  EXPECT_EQ(dst[7 + 1], 1);
  // dst[33] is plane (4, 3), source pixel 35; dst[41] on the next line is plane (5, 4), outside
  // the source, so it keeps 9.
  EXPECT_EQ(dst[4 * 7 + 5], 35);
  EXPECT_EQ(dst[5 * 7 + 6], 9);
}

TEST(ResizeBilinear, TwentyToEightTables) {
  std::vector<uint8_t> src(400, 50), dst(64, 0);
  uint32_t xs[8], ys[8];
  // Arguments as used here: destination, source, destination width, height and stride, source
  // width, height and stride, then the column and row tables the call fills.
  ResizeBilinear(dst.data(), src.data(), 8, 8, 8, 20, 20, 20, xs, ys);
  // For 20 to 8, entries step by 608 and the last is held at 4096 rather than 7 x 608 = 4256; the
  // flat source of 50 gives 50 everywhere whatever the weights.
  const uint32_t expected[8] = {0, 608, 1216, 1824, 2432, 3040, 3648, 4096};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(xs[i], expected[i]);
    EXPECT_EQ(ys[i], expected[i]);
  }
  for (uint8_t v : dst) EXPECT_EQ(v, 50);
}

TEST(ResizeBilinear, EqualSizesDoNotReproduceThePicture) {
  const uint8_t src[4] = {0, 100, 200, 255};
  uint8_t dst[9];
  uint32_t xs[3], ys[3];
  ResizeBilinear(dst, src, 3, 3, 3, 2, 2, 2, xs, ys);
  // Enlarging 2 x 2 to 3 x 3 gives a middle entry of 85. Only source value 0 appears unblended:
  // all four output corners are 0 and the centre blends to 94.
  EXPECT_EQ(xs[1], 85u);
  EXPECT_EQ(xs[2], 0u);  // 170 with its fraction cleared
  const uint8_t expected[9] = {0, 33, 0, 66, 94, 66, 0, 33, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[i], expected[i]) << i;

  uint8_t same[16] = {};
  uint32_t tx[4], ty[4];
  uint8_t four[16];
  for (int i = 0; i < 16; ++i) four[i] = static_cast<uint8_t>(16 * i);
  // Four to four steps by 192 and ends at 512 rather than 3 x 192 = 576, so the output is a blend
  // rather than a copy, and pixel 5 differs from its source value 80.
  ResizeBilinear(same, four, 4, 4, 4, 4, 4, 4, tx, ty);
  const uint32_t expectedTable[4] = {0, 192, 384, 512};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tx[i], expectedTable[i]);
  EXPECT_NE(same[5], four[5]);
}

// 6 x 5 source with varied values.
const uint8_t kVaried[30] = {0,   53,  106, 159, 212, 9,  37, 101, 165, 229, 37,  101, 148, 223, 42,
                             117, 192, 11,  77,  163, 249, 79, 165, 251, 80, 177, 18,  115, 212, 53};

TEST(ResizeBilinear, ReducesAVariedPicture) {
  uint8_t dst[12];
  uint32_t xs[4], ys[3];
  ResizeBilinear(dst, kVaried, 4, 3, 4, 6, 5, 6, xs, ys);
  // Fixed output of a 6 x 5 to 4 x 3 reduction; the RGB test expects these same values in its red
  // channel.
  const uint8_t expected[12] = {0, 66, 132, 159, 73, 137, 157, 191, 148, 177, 79, 117};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(dst[i], expected[i]) << i;
}

TEST(ResizeBilinearRoi, RegionAtTheEdgeAcceptedAndBeyondRefused) {
  uint8_t dst[8];
  uint32_t xs[3], ys[2];
  std::fill(dst, dst + 8, 7);
  // Columns 2..5 and rows 1..4 touch the right and bottom edges.
  ResizeBilinearRoi(dst, kVaried, 3, 2, 4, 6, 5, 6, 2, 1, 4, 4, xs, ys);
  // Output row 0 reads source row 1 at columns 2, 3 and 4 (165, 229, 37), and row 1 reads source
  // row 2 (42, 117, 192). Indexes 3 and 7 lie past the output width of 3 inside stride 4, so they
  // keep 7.
  const uint8_t expected[8] = {165, 229, 37, 7, 42, 117, 192, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], expected[i]) << i;

  struct Bad {
    uint32_t x, y, w, h;
  } bad[] = {{3, 1, 4, 4}, {2, 2, 4, 4}, {6, 0, 1, 1}, {0, 5, 1, 1}, {0, 0, 7, 1}, {0, 0, 0, 2}};
  for (const Bad& b : bad) {
    std::fill(dst, dst + 8, 7);
    ResizeBilinearRoi(dst, kVaried, 3, 2, 4, 6, 5, 6, b.x, b.y, b.w, b.h, xs, ys);
    for (uint8_t v : dst) EXPECT_EQ(v, 7) << b.x << "," << b.y << " " << b.w << "x" << b.h;
  }
  // A source row longer than its stride is refused.
  ResizeBilinearRoi(dst, kVaried, 3, 2, 4, 6, 5, 5, 0, 0, 2, 2, xs, ys);
  for (uint8_t v : dst) EXPECT_EQ(v, 7);
}

TEST(ResizeBilinear, SourceMuchWiderThanTheOutput) {
  // Rows over six times the output's width take the two columns each output
  // pixel needs instead of blending the whole row.
  std::vector<uint8_t> src(30 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 30; ++x) src[y * 30 + x] = static_cast<uint8_t>((7 * x + 50 * y) % 256);
  uint8_t dst[8];
  uint32_t xs[4], ys[2];
  // The 30 source columns exceed six times the output width of 4 (24), which puts this call on the
  // two-column path; the last column entry is 5376.
  ResizeBilinear(dst, src.data(), 4, 2, 4, 30, 3, 30, xs, ys);
  const uint8_t expected[8] = {0, 50, 101, 147, 50, 100, 151, 197};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], expected[i]) << i;
  EXPECT_EQ(xs[3], 5376u);
}

TEST(ResizeBilinear, OnePixelWideSourceReadsNoNeighbour) {
  // Exact-size heap buffers, so a read past them shows under the sanitizer.
  std::vector<uint8_t> column = {10, 20, 30};
  std::vector<uint8_t> dst(6);
  uint32_t xs[2], ys[3];
  // The expected rows are 10, 10, then 16, 16, then 20, 20: the middle row blends 10 and 20, and
  // each row repeats its only column.
  ResizeBilinear(dst.data(), column.data(), 2, 3, 2, 1, 3, 1, xs, ys);
  const uint8_t expected[6] = {10, 10, 16, 16, 20, 20};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], expected[i]) << i;
}

TEST(ResizeBilinear, ZeroSizesWriteNothing) {
  uint8_t dst[4] = {1, 2, 3, 4};
  uint32_t xs[2], ys[2];
  // A zero destination width, then a zero source height: both calls must leave dst untouched.
  ResizeBilinear(dst, kVaried, 0, 2, 2, 6, 5, 6, xs, ys);
  ResizeBilinear(dst, kVaried, 2, 2, 2, 6, 0, 6, xs, ys);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[3], 4);
}

TEST(ResizeBilinearRgb, EachChannelAsTheGrayForm) {
  uint8_t rgb[30 * 3];
  for (int i = 0; i < 30; ++i) {
    rgb[3 * i] = kVaried[i];
    rgb[3 * i + 1] = static_cast<uint8_t>(255 - kVaried[i]);
    rgb[3 * i + 2] = static_cast<uint8_t>(i * 8);
  }
  uint8_t out[12 * 3];
  uint32_t xs[4], ys[3];
  // Channels are interleaved, so the destination stride is 12 bytes for 4 pixels and the source
  // stride is 18 for 6.
  ResizeBilinearRgb(out, rgb, 4, 3, 12, 6, 5, 18, xs, ys);
  const uint8_t expected[12] = {0, 66, 132, 159, 73, 137, 157, 191, 148, 177, 79, 117};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(out[3 * i], expected[i]) << i;
  }
  // Green is 255 minus red, so output pixel 0 (red 0) has green 255. Blue of output pixel 3 is 24,
  // the blue of source pixel 3 (3 x 8).
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[3 * 3 + 2], 24);  // column 3 maps to source column 3 of row 0
}

TEST(RotatePoint, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(RoundHalfAway(2.5), 3);
  EXPECT_EQ(RoundHalfAway(-2.5), -3);
  EXPECT_EQ(RoundHalfAway(2.4999), 2);
  EXPECT_EQ(RoundHalfAway(-0.4), 0);
  // Values beyond the int32_t range saturate to INT32_MAX.
  EXPECT_EQ(RoundHalfAway(1e300), INT32_MAX);
  int32_t x, y;
  // A quarter turn about (10, 10): (12, 10) goes to (10, 12).
  RotatePoint(&x, &y, 12, 10, 10.0, 10.0, 1.0, 0.0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 12);
  // Negated sine maps back: 30 degrees of (15, 10) about (10, 10).
  RotatePoint(&x, &y, 15, 10, 10.0, 10.0, -0.5, std::sqrt(0.75));
  EXPECT_EQ(x, 14);  // 14.330
  EXPECT_EQ(y, 8);   // 7.5 rounds away from zero
  double dx, dy;
  RotatePointD(&dx, &dy, 15.0, 10.0, 10.0, 10.0, -0.5, std::sqrt(0.75));
  EXPECT_NEAR(dx, 14.330127018922193, 1e-12);
  EXPECT_DOUBLE_EQ(dy, 7.5);
}

}  // namespace
