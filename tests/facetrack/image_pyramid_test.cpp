#include "facetrack/image_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Pixel (x, y) of a picture with a recognisable pattern.
uint8_t Pattern(int32_t x, int32_t y) { return static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 11) & 0xFF); }

void Paint(cvipl::CImage8& image, int32_t w, int32_t h) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) image.Rows()[y][x] = Pattern(x, y);
  }
}

TEST(ImagePyramidTest, FourLevelsWithBordersOfTheKernelSize) {
  cvipl::CImage8 source;
  Paint(source, 512, 512);
  CImagePyramid pyramid;
  pyramid.firstLevel = 1;
  pyramid.endLevel = 3;
  pyramid.Build(source, 21, 2.0f);
  ASSERT_EQ(pyramid.levelCount, 4);
  EXPECT_EQ(pyramid.border, 20);
  EXPECT_EQ(pyramid.scale, 2.0);
  const int32_t sides[4] = {532, 276, 148, 84};
  for (int32_t l = 0; l < 4; ++l) {
    EXPECT_EQ(pyramid.levels[l].Width(), sides[l]);
    EXPECT_EQ(pyramid.levels[l].Height(), sides[l]);
  }
  // The owner's level range is left alone.
  EXPECT_EQ(pyramid.firstLevel, 1);
  EXPECT_EQ(pyramid.endLevel, 3);
  // Level 0's interior is the picture.
  for (int32_t y : {0, 100, 511}) {
    for (int32_t x : {0, 77, 511}) EXPECT_EQ(pyramid.levels[0].Rows()[10 + y][10 + x], Pattern(x, y));
  }
}

TEST(ImagePyramidTest, ReductionIsTheWeightedMeanAroundEveryOtherPixel) {
  // One bright pixel at level-0 interior (100, 60): level 1 sees it at
  // (50, 30) with the kernel's centre weight 512, and a column further with
  // the weight 114 two pixels off.
  cvipl::CImage8 source;
  source.Create(512, 512);
  const uint8_t zero = 0;
  source.Fill(&zero);
  source.Rows()[60][100] = 255;
  CImagePyramid pyramid;
  pyramid.Build(source, 21, 2.0f);
  uint8_t* const* l1 = pyramid.levels[1].Rows();
  EXPECT_EQ(l1[10 + 30][10 + 50], 31);
  EXPECT_EQ(l1[10 + 30][10 + 49], 7);
  EXPECT_EQ(l1[10 + 31][10 + 50], 7);
  EXPECT_EQ(l1[10 + 30][10 + 51], 7);
  EXPECT_EQ(l1[10 + 31][10 + 51], 0);
  EXPECT_EQ(l1[10 + 32][10 + 50], 0);
}

TEST(ImagePyramidTest, RampsHalveAndTheLastRowAndColumnCopyTheirNeighbours) {
  cvipl::CImage8 source;
  source.Create(512, 512);
  for (int32_t y = 0; y < 512; ++y) {
    for (int32_t x = 0; x < 512; ++x) source.Rows()[y][x] = static_cast<uint8_t>(std::min((x + 1) / 2, 255));
  }
  CImagePyramid pyramid;
  pyramid.Build(source, 21, 2.0f);
  uint8_t* const* l1 = pyramid.levels[1].Rows();
  // Around column 2x the ramp reads x (interior offset 10).
  for (int32_t x : {1, 2, 100, 200, 254}) EXPECT_EQ(l1[10 + 77][10 + x], x) << x;
  for (int32_t i = 0; i < 256; i += 17) {
    EXPECT_EQ(l1[10][10 + i], l1[11][10 + i]);
    EXPECT_EQ(l1[10 + 255][10 + i], l1[10 + 254][10 + i]);
    EXPECT_EQ(l1[10 + i][10], l1[10 + i][11]);
    EXPECT_EQ(l1[10 + i][10 + 255], l1[10 + i][10 + 254]);
  }
}

TEST(ImagePyramidTest, BordersRepeatTheEdgesAndCornersAverageThem) {
  cvipl::CImage8 source;
  Paint(source, 40, 30);
  CImagePyramid pyramid;
  pyramid.Build(source, 5, 2.0f);
  // Border 4: two pixels on each side.
  uint8_t* const* f = pyramid.levels[0].Rows();
  EXPECT_EQ(f[2 + 7][0], Pattern(0, 7));
  EXPECT_EQ(f[2 + 7][1], Pattern(0, 7));
  EXPECT_EQ(f[2 + 7][2 + 40], Pattern(39, 7));
  EXPECT_EQ(f[2 + 7][3 + 40], Pattern(39, 7));
  EXPECT_EQ(f[0][2 + 5], Pattern(5, 0));
  EXPECT_EQ(f[2 + 30 + 1][2 + 5], Pattern(5, 29));
  const int32_t c0 = (Pattern(0, 0) + Pattern(0, 0)) / 2;
  const int32_t c3 = (Pattern(39, 29) + Pattern(39, 29)) / 2;
  EXPECT_EQ(f[0][0], c0);
  EXPECT_EQ(f[1][1], c0);
  EXPECT_EQ(f[33][43], c3);
}

TEST(ImagePyramidTest, OddWidthComputesEveryColumnButTheFirst) {
  // Width 2k + 1 = 11 reduced to k = 5: columns 1 to 4 computed, 0 copied.
  cvipl::CImage8 source;
  source.Create(11, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 11; ++x) source.Rows()[y][x] = static_cast<uint8_t>(x * 20);
  }
  cvipl::CImage8 destination;
  destination.Create(5, 4);
  const uint8_t zero = 0;
  destination.Fill(&zero);
  ReduceImage5x5(destination, source);
  // A ramp of 20 per column: the symmetric kernel gives the centre value.
  const uint8_t expected[5] = {40, 40, 80, 120, 160};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(destination.Rows()[1][x], expected[x]) << x;
  EXPECT_EQ(destination.Rows()[0][2], destination.Rows()[1][2]);
}

TEST(ImagePyramidTest, ReductionIntoATooNarrowDestinationRaisesTheColumnError) {
  cvipl::CImage8 source;
  Paint(source, 8, 8);
  cvipl::CImage8 destination;
  destination.Create(1, 4);
  try {
    ReduceImage5x5(destination, source);
    FAIL() << "no error";
  } catch (const cvipl::Error& e) {
    EXPECT_EQ(e.Code(), cvipl::kErrColumn);
  }
}

}  // namespace
