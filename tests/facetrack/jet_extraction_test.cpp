#include "facetrack/jet_extraction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facetrack/feature_extraction.h"
#include "facetrack/image_pyramid.h"

namespace {

TEST(PhaseTablesTest, ValuesToThreeDecimalsWithTheKeptExceptions) {
  const float row0[4] = {1.0f, 0.998f, 0.991f, 0.981f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kPhaseCosX[0][i], row0[i]);
  EXPECT_EQ(kPhaseCosX[0][15], 0.556f);
  EXPECT_EQ(kPhaseCosX[0][8], 0.866f);
  EXPECT_EQ(kPhaseSinX[0][8], 0.5f);
  EXPECT_EQ(kPhaseCosX[1][9], 0.915f);
  // Diagonal sines at 14/16 pixel.
  EXPECT_EQ(kPhaseSinX[1][14], 0.603f);
  EXPECT_EQ(kPhaseSinY[1][14], 0.603f);
  EXPECT_EQ(kPhaseSinX[3][14], -0.603f);
  EXPECT_EQ(kPhaseSinY[3][14], 0.603f);
  EXPECT_EQ(kPhaseSinX[1][15], 0.640f);
  // Orientation 2 runs along y only.
  EXPECT_EQ(kPhaseCosX[2][15], 1.0f);
  EXPECT_EQ(kPhaseSinX[2][15], 0.0f);
  EXPECT_EQ(kPhaseSinY[2][8], 0.5f);
}

class JetExtractionTest : public ::testing::Test {
protected:
  void SetUp() override {
    cacheOwner = CreateJetResponseCache();
    cache = cacheOwner.get();
    ASSERT_NE(cache, nullptr);
    ResetJetResponseCache(cache);
    scratch = scratchBlock.Data();
    cvipl::CImage8 image;
    image.Create(64, 64);
    const uint8_t grey = 90;
    image.Fill(&grey);
    pyramid.Build(image, bank.kernelSize[0], 2.0f);
    pyramid.firstLevel = 0;
    pyramid.endLevel = 1;
  }
  // Cache entries of level 0 at pixel (x, y): the same response for every
  // orientation.
  void Seed(int32_t x, int32_t y, int32_t re, int32_t im) {
    for (int32_t o = 0; o < 4; ++o) {
      cache[o][(y * 512 + x) * 2] = re;
      cache[o][(y * 512 + x) * 2 + 1] = im;
    }
  }

  JetResponseCache cacheOwner;
  int32_t** cache = nullptr;
  CGaborKernelBank bank;
  CJetScratch scratchBlock{bank.kernelSize[0]};
  uint32_t* scratch = nullptr;
  CImagePyramid pyramid;
};

TEST_F(JetExtractionTest, HalfPixelAlongXTurnsOrientationZeroAndLeavesOrientationTwo) {
  Seed(20, 30, 1000, 200);
  CGaborJet jet;
  ASSERT_EQ(jet.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, 20.5f, 30.0f), 1u);
  // e^(-i pi/6) with the table's cosine 0.866 and sine 0.5.
  EXPECT_EQ(jet.re[0], 966);
  EXPECT_EQ(jet.im[0], -326);
  EXPECT_EQ(jet.re[2], 1000);
  EXPECT_EQ(jet.im[2], 200);
  EXPECT_EQ(jet.realLevelMask, 1u);
  EXPECT_EQ(jet.imagLevelMask, 1u);
}

TEST_F(JetExtractionTest, FractionsBelowOne1024thKeepTheResponses) {
  Seed(20, 30, 1000, 200);
  CGaborJet jet;
  ASSERT_EQ(jet.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, 20.0009f, 30.0009f), 1u);
  for (int32_t o = 0; o < 4; ++o) {
    EXPECT_EQ(jet.re[o], 1000);
    EXPECT_EQ(jet.im[o], 200);
  }
}

TEST_F(JetExtractionTest, ConvolutionFillsTheCacheAndASecondCallReadsIt) {
  CGaborJet first;
  ASSERT_EQ(first.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, 31.0f, 32.0f), 1u);
  // A flat picture: the real response is the grey value times the
  // quantised kernel's sum (15 for orientation 1, -3 for orientation 0);
  // the odd imaginary kernels sum to 0.
  EXPECT_EQ(first.re[1], 1350);
  EXPECT_EQ(first.re[0], -270);
  EXPECT_EQ(first.im[2], 0);
  EXPECT_EQ(cache[1][(32 * 512 + 31) * 2], first.re[1]);
  EXPECT_EQ(cache[1][(32 * 512 + 31) * 2 + 1], first.im[1]);
  std::memset(scratch, 0xAB, 24 * 21 * 4);
  CGaborJet second;
  ASSERT_EQ(second.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, 31.0f, 32.0f), 1u);
  EXPECT_EQ(std::memcmp(first.re, second.re, sizeof(first.re)), 0);
  EXPECT_EQ(std::memcmp(first.im, second.im, sizeof(first.im)), 0);
  for (int32_t i = 0; i < 24 * 21; ++i) ASSERT_EQ(scratch[i], 0xABABABABu);
}

TEST_F(JetExtractionTest, PointsInsideTheLevelFitAndPointsOutsideFailWithMasksZero) {
  pyramid.endLevel = 4;
  CGaborJet jet;
  // Corners of the 64-pixel level 0 and of the smaller levels fit.
  EXPECT_EQ(jet.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, 0.0f, 0.0f), 1u);
  EXPECT_EQ(jet.realLevelMask, 15u);
  EXPECT_EQ(jet.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, 63.0f, 63.0f), 1u);
  for (float x : {-1.5f, 64.0f, 2000.0f}) {
    EXPECT_EQ(jet.ExtractAtLevels(cache, 512, scratch, &pyramid, &bank, x, 10.0f), 0u) << x;
    EXPECT_EQ(jet.realLevelMask, 0u);
    EXPECT_EQ(jet.imagLevelMask, 0u);
  }
}

TEST_F(JetExtractionTest, LevelsBeyondTheCacheOrThePyramidFail) {
  CGaborJet jet;
  EXPECT_EQ(jet.ExtractLevel(cache, 512, scratch, &pyramid, &bank, 4, 10.0f, 10.0f, 1), 0u);
  EXPECT_EQ(jet.ExtractLevel(nullptr, 512, scratch, &pyramid, &bank, 0, 10.0f, 10.0f, 1), 0u);
  // A row length beyond the planes would address past them.
  EXPECT_EQ(jet.ExtractLevel(cache, 1024, scratch, &pyramid, &bank, 0, 10.0f, 10.0f, 1), 0u);
}

TEST_F(JetExtractionTest, FromCacheRotatesByTheExactPhase) {
  for (int32_t l = 0; l < 4; ++l) {
    for (int32_t o = 0; o < 4; ++o) {
      const int32_t side = 512 >> l;
      const int32_t x = 40 >> l, y = 40 >> l;
      cache[l * 4 + o][(y * side + x) * 2] = 1000;
      cache[l * 4 + o][(y * side + x) * 2 + 1] = 0;
    }
  }
  CGaborJet jet;
  ASSERT_EQ(jet.ExtractFromCache(cache, 512, &bank, 40.0f, 40.0f), 1u);
  EXPECT_EQ(jet.realLevelMask, 15u);
  EXPECT_EQ(jet.re[0], 1000);
  EXPECT_EQ(jet.im[0], 0);
  // Half a pixel left of pixel 40: phase pi/6 the other way.
  ASSERT_EQ(jet.ExtractFromCache(cache, 512, &bank, 39.5f, 40.0f), 1u);
  EXPECT_EQ(jet.re[0], 866);
  EXPECT_EQ(jet.im[0], 500);
  // Rounding up past the last row of a level has no entry.
  EXPECT_EQ(jet.ExtractFromCache(cache, 512, &bank, 510.9f, 510.9f), 0u);
  EXPECT_EQ(jet.ExtractFromCache(cache, 512, &bank, -1.0f, 3.0f), 0u);
}

}  // namespace
