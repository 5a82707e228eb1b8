/*
 * Checks cvipl images and resampling: CImageT buffers with per-row padding and 64-byte-aligned
 * data, row and pixel indexing that throws cvipl::Error with a code, images attached to outside
 * memory or to sub-rectangles, and the CropScale functions that resample a source rectangle into
 * the destination's size. ErrorCode turns a throwing call into its error code, and Fill writes a
 * per-byte pattern so resampled bytes can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/cvipl/image.h"
#include "imaging/cvipl/resample.h"

namespace {

// Returns 0 when the call does not throw; exceptions other than cvipl::Error propagate.
template <class TCall>
int32_t ErrorCode(TCall call) {
  try {
    call();
  } catch (const cvipl::Error& error) {
    return error.Code();
  }
  return 0;
}

TEST(CviplImage, PaddingPerPixelSize) {
  cvipl::CImage8 gray;
  cvipl::CImage24 colour;
  cvipl::CImage32 rgba;
  gray.Create(5, 2);
  colour.Create(5, 2);
  rgba.Create(5, 2);
  // Each row is padded to a multiple of four bytes: 5 gray bytes + 3 = 8, 15 colour bytes + 1 =
  // 16, and 20 RGBA bytes need none.
  EXPECT_EQ(gray.Padding(), 3);
  EXPECT_EQ(gray.Stride(), 8);
  EXPECT_EQ(colour.Padding(), 1);
  EXPECT_EQ(colour.Stride(), 16);
  EXPECT_EQ(rgba.Padding(), 0);
  EXPECT_EQ(rgba.Stride(), 20);
  for (const uint8_t* p : {gray.Data(), colour.Data(), rgba.Data()}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  }
  EXPECT_EQ(colour.Rows()[1], colour.Data() + 16);
  // A zero size leaves null data and rows.
  gray.Create(0, 0);
  EXPECT_EQ(gray.Data(), nullptr);
  EXPECT_EQ(gray.Rows(), nullptr);
}

TEST(CviplImage, IndexesAndAllocationFaults) {
  cvipl::CGrayImage image;
  image.Create(4, 3);
  image.Transform()[0] = 5;
  EXPECT_EQ(ErrorCode([&] { image.Row(-1); }), cvipl::kErrRow);
  EXPECT_EQ(ErrorCode([&] { image.Row(3); }), cvipl::kErrRow);
  EXPECT_EQ(ErrorCode([&] { image.Row(2).Pixel(4); }), cvipl::kErrColumn);
  EXPECT_EQ(image.Row(2).Pixel(3), image.Data() + 2 * 4 + 3);
  image.ResetCreate(2, 2);
  // ResetCreate sets the transform's first entry back to 1.0, overwriting the 5 stored earlier.
  EXPECT_EQ(image.Transform()[0], 1.0);
  // AlignedFree takes the address of the pointer; a null block throws kErrBadBlock.
  EXPECT_EQ(ErrorCode([] { cvipl::AlignedFree(static_cast<uint8_t*>(nullptr)); }), cvipl::kErrBadBlock);
  // 70000 x 70000 is 4.9e9 bytes, which reports kErrNoMemory.
  EXPECT_EQ(ErrorCode([&] { image.Create(70000, 70000); }), cvipl::kErrNoMemory);
  EXPECT_EQ(cvipl::AlignedMalloc(0), nullptr);
  uint8_t* block = cvipl::AlignedMalloc(10);
  cvipl::AlignedFree(&block);
  EXPECT_EQ(block, nullptr);
}

TEST(CviplImage, AttachAndSubRectangles) {
  std::vector<uint8_t> outside(16 * 16, 7);
  {
    // The stride of -1 with an outside buffer gives 16-byte rows, so the padding is 0.
    cvipl::CGrayImage source(16, 16, -1, outside.data());
    EXPECT_TRUE(source.External());
    EXPECT_EQ(source.Padding(), 0);
    cvipl::CImage8 sub;
    // The arguments are x, y, width, height: a 10-wide view over 16-byte rows has padding 6.
    EXPECT_EQ(sub.AttachSub(source, 5, 5, 10, 10), 0);
    EXPECT_EQ(sub.Padding(), 6);
    EXPECT_EQ(sub.Data(), outside.data() + 5 * 16 + 5);
    EXPECT_EQ(sub.Rows()[1], outside.data() + 6 * 16 + 5);
    // 7 + 10 = 17 exceeds the width of 16, so AttachSub returns 3 and the view is detached.
    EXPECT_EQ(sub.AttachSub(source, 7, 5, 10, 10), 3);
    EXPECT_EQ(sub.Data(), nullptr);
    EXPECT_EQ(sub.AttachSub(source, -1, 0, 2, 2), 3);
  }
  // Destroying the attached images leaves the outside bytes untouched.
  EXPECT_EQ(outside, std::vector<uint8_t>(16 * 16, 7));
}

// Fills an image with a per-byte pattern.
template <int kBytes>
void Fill(cvipl::CImageT<kBytes>& image, uint8_t (*value)(int x, int y, int c)) {
  // x runs over bytes; value receives the pixel column, the row and the channel.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width() * kBytes; ++x) image.Rows()[y][x] = value(x / kBytes, y, x % kBytes);
}

TEST(CviplResample, NearestCopiesBilinearLosesOneStepPerPass) {
  cvipl::CImage8 source, out;
  source.Create(6, 4);
  Fill(source, [](int x, int y, int) { return static_cast<uint8_t>(x * 40 + y); });
  out.Create(6, 4);
  ASSERT_TRUE(cvipl::CropScaleNearest(out, source, 0, 0, 6, 4));
  for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(out.Rows()[y], source.Rows()[y], 6), 0);

  Fill(source, [](int, int, int) { return uint8_t{255}; });
  // On an all-255 source, bilinear output keeps 255 only at the corner, 254 along the first row
  // and column, and 253 inside, because each interpolated axis loses one step.
  ASSERT_TRUE(cvipl::CropScaleBilinear(out, source, 0, 0, 6, 4));
  EXPECT_EQ(out.Rows()[0][0], 255);
  for (int x = 1; x < 6; ++x) EXPECT_EQ(out.Rows()[0][x], 254);
  for (int y = 1; y < 4; ++y) {
    EXPECT_EQ(out.Rows()[y][0], 254);
    for (int x = 1; x < 6; ++x) EXPECT_EQ(out.Rows()[y][x], 253) << x << "," << y;
  }
}

TEST(CviplResample, RectangleChecks) {
  cvipl::CImage8 source, out;
  source.Create(6, 4);
  out.Create(3, 2);
  Fill(out, [](int, int, int) { return uint8_t{9}; });
  EXPECT_FALSE(cvipl::CropScaleBilinear(out, source, -0.1, 0, 3, 2));
  EXPECT_TRUE(cvipl::CropScaleBilinear(out, source, 0, 0, 6, 4));
  // Overrunning the source edge by 1e-6 is tolerated, by 1e-5 it is not.
  EXPECT_TRUE(cvipl::CropScaleBilinear(out, source, 0, 0, 6 + 1e-6, 4));
  EXPECT_FALSE(cvipl::CropScaleBilinear(out, source, 0, 0, 6 + 1e-5, 4));
  // A zero width, a huge width and an empty destination are all rejected.
  EXPECT_FALSE(cvipl::CropScaleNearest(out, source, 0, 0, 0, 4));
  EXPECT_FALSE(cvipl::CropScaleLinear(out, source, 0, 0, 1e300, 4));
  cvipl::CImage8 empty;
  EXPECT_FALSE(cvipl::CropScaleCubic(empty, source, 0, 0, 6, 4));
}

TEST(CviplResample, CubicFallsBackAndStaysInRange) {
  cvipl::CImage24 small, a, b;
  small.Create(2, 2);
  Fill(small, [](int x, int y, int c) { return static_cast<uint8_t>(x * 90 + y * 50 + c); });
  a.Create(8, 8);
  b.Create(8, 8);
  // For a 2x2 source, cubic output must match bilinear byte for byte (8 pixels x 3 = 24 bytes per
  // row).
  ASSERT_TRUE(cvipl::CropScaleCubic24(a, small, 0, 0, 2, 2));
  ASSERT_TRUE(cvipl::CropScaleBilinear24(b, small, 0, 0, 2, 2));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(a.Rows()[y], b.Rows()[y], 24), 0);

  // A step edge overshoots in the spline but is limited to 0..255.
  cvipl::CImage8 edge, big;
  edge.Create(8, 4);
  Fill(edge, [](int x, int, int) { return static_cast<uint8_t>(x < 4 ? 0 : 255); });
  big.Create(40, 20);
  ASSERT_TRUE(cvipl::CropScaleCubic(big, edge, 0, 0, 8, 4));
  for (int x = 0; x < 40; ++x) {
    const int v = big.Rows()[10][x];
    // Away from the step the values stay within 2 of 0 and 255.
    if (x < 15) {
      EXPECT_LE(v, 2) << x;
    }
    if (x > 25) {
      EXPECT_GE(v, 253) << x;
    }
  }
  cvipl::CImage32 wide, wider;
  wide.Create(5, 3);
  Fill(wide, [](int x, int y, int c) { return static_cast<uint8_t>(x * 50 + y * 3 + c); });
  wider.Create(9, 7);
  EXPECT_TRUE(cvipl::CropScaleCubic32(wider, wide, 0, 0, 5, 3));
}

TEST(CviplResample, SingleRowSourceAndLinear) {
  cvipl::CImage8 row, out;
  row.Create(4, 1);
  Fill(row, [](int x, int, int) { return static_cast<uint8_t>(x * 60); });
  out.Create(8, 3);
  // A one-row source yields identical output rows, and linear row 2 matches bilinear row 0.
  ASSERT_TRUE(cvipl::CropScaleBilinear(out, row, 0, 0, 4, 1));
  for (int y = 1; y < 3; ++y) EXPECT_EQ(std::memcmp(out.Rows()[y], out.Rows()[0], 8), 0);
  cvipl::CImage8 linear;
  linear.Create(8, 3);
  ASSERT_TRUE(cvipl::CropScaleLinear(linear, row, 0, 0, 4, 1));
  EXPECT_EQ(std::memcmp(linear.Rows()[2], out.Rows()[0], 8), 0);
}

}  // namespace
