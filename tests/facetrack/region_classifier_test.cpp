/*
 * Exercises the eye-region classifier and the helpers it is built from: patch sampling with a 3x3
 * affine map, matrix products, the hidden units' input pattern and the network's output. The
 * fixture gives each test a 64x48 ramp picture whose allocator outlives the classifier set up on
 * it, with the classifier's height set to the picture's. Classify's flags are in-out: they are
 * only ever cleared, and are left alone when it refuses.
 */
#include "facetrack/region_classifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class RegionClassifierTest : public ::testing::Test {
protected:
  void SetUp() override {
    picture.Create(64, 48, 4);
    // Each pixel is (7x + 13y) mod 256, so patches differ across the picture; at (20, 24) this is
    // 452 & 255 = 196.
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) picture.Row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    classifier.SetAllocator(&allocator);
    classifier.SetHeight(48);
  }
  CAlignedAllocator allocator;
  CImageBuffer picture{&allocator};
  CRegionClassifier classifier;
};

TEST_F(RegionClassifierTest, ZeroWeightsNeverFire) {
  // With all weights zero the network never fires, so flags that start at 1 stay 1.
  const std::vector<double> zero(kRegionInputs * kRegionHidden, 0.0);
  classifier.SetHiddenWeights(zero.data());
  uint8_t first = 1, second = 1;
  EXPECT_TRUE(classifier.Classify(20, 24, 44, 24, &picture, &first, &second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(RegionClassifierTest, FiringDropsTheFlagAndAZeroFlagStaysZero) {
  // Every hidden unit saturates positive: the output weights sum to 1.91, so
  // the network fires on every patch.
  std::vector<double> w(kRegionInputs * kRegionHidden, 0.0);
  // Unit 5 keeps zero weights; every other unit gets 0.5 on every input.
  for (uint32_t k = 0; k < kRegionInputs; ++k)
    for (uint32_t h = 0; h < kRegionHidden; ++h)
      if (h != 5) w[k * kRegionHidden + h] = 0.5;
  classifier.SetHiddenWeights(w.data());
  // second starts at 0 to show that firing clears a flag but never sets one.
  uint8_t first = 1, second = 0;
  EXPECT_TRUE(classifier.Classify(20, 24, 44, 24, &picture, &first, &second));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

TEST_F(RegionClassifierTest, RefusalsLeaveTheFlags) {
  uint8_t first = 0, second = 0;
  // No hidden weights are set in this test, and Classify returns false; after SetHeight(40) it
  // still does, and neither call touches the flags.
  EXPECT_FALSE(classifier.Classify(20, 24, 44, 24, &picture, &first, &second));
  classifier.SetHeight(40);
  first = second = 1;
  EXPECT_FALSE(classifier.Classify(20, 24, 44, 24, &picture, &first, &second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(RegionClassifier, HiddenUnitsSeeTheirStripes) {
  // Inputs are read in rows of 16: unit 0 sees 0 to 7, unit 4 sees 24 but not 7, unit 5 ends at 63
  // and unit 6 starts at 64.
  EXPECT_TRUE(RegionInputConnected(0, 0));
  EXPECT_TRUE(RegionInputConnected(7, 0));
  EXPECT_FALSE(RegionInputConnected(8, 0));
  EXPECT_TRUE(RegionInputConnected(8 + 16, 4));
  EXPECT_FALSE(RegionInputConnected(7, 4));
  EXPECT_TRUE(RegionInputConnected(3 * 16 + 15, 5));
  EXPECT_FALSE(RegionInputConnected(4 * 16, 5));
  EXPECT_TRUE(RegionInputConnected(4 * 16, 6));
  // The built-in table keeps to the pattern and the stated range.
  uint32_t nonZero = 0;
  for (uint32_t k = 0; k < kRegionInputs; ++k) {
    for (uint32_t h = 0; h < kRegionHidden; ++h) {
      const double v = kRegionHiddenWeights[k * kRegionHidden + h];
      if (!RegionInputConnected(k, h)) {
        EXPECT_EQ(v, 0.0);
      }
      EXPECT_GE(v, -0.548);
      EXPECT_LE(v, 0.864);
      nonZero += v != 0.0;
    }
  }
  EXPECT_LE(nonZero, 7u * 64u);
}

TEST(SampleAffine16, IdentityTranslationAndFill) {
  std::vector<uint8_t> source(8 * 6);
  for (uint32_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 5);
  const uint8_t* srcRows[6];
  for (int y = 0; y < 6; ++y) srcRows[y] = &source[y * 8];
  uint8_t out[4 * 3];
  uint8_t* rows[3] = {out, out + 4, out + 8};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The map takes output coordinates to source ones, with the shift in elements 2 and 5; {2, 1}
  // puts source(2, 1) at out[0].
  SampleAffine16(8, 6, srcRows, 4, 3, rows, identity, true, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 4 + x], source[y * 8 + x]);
  const float shift[9] = {1, 0, 2, 0, 1, 1, 0, 0, 1};
  SampleAffine16(8, 6, srcRows, 4, 3, rows, shift, true, 0);
  EXPECT_EQ(out[0], source[1 * 8 + 2]);
  // Half a pixel right: the mean of two neighbours, rounded down.
  const float half[9] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1};
  SampleAffine16(8, 6, srcRows, 4, 3, rows, half, true, 0);
  EXPECT_EQ(out[0], 2);  // (0 + 5) / 2
  // Past the left edge: the fill value, or the old pixel without fill.
  const float left[9] = {1, 0, -2, 0, 1, 0, 0, 0, 1};
  std::memset(out, 77, sizeof(out));
  // Output x = 0 maps to source x = -2. Without fill the old 77 is kept; with fill it becomes 9,
  // while out[2] maps to source x = 0.
  SampleAffine16(8, 6, srcRows, 4, 3, rows, left, false, 0);
  EXPECT_EQ(out[0], 77);
  SampleAffine16(8, 6, srcRows, 4, 3, rows, left, true, 9);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[2], source[0]);
  // Last column: nearest.
  const float last[9] = {1, 0, 7.5f, 0, 1, 0, 0, 0, 1};
  // At x = 7.5 there is no right neighbour, so the last column's pixel is used as it is.
  SampleAffine16(8, 6, srcRows, 1, 1, rows, last, true, 0);
  EXPECT_EQ(out[0], source[7]);
}

TEST(Multiply3x3, LeftToRight) {
  float a[9] = {1, 0, 5, 0, 1, 7, 0, 0, 1};
  const float s[9] = {2, 0, 0, 0, 3, 0, 0, 0, 1};
  // a becomes a times s: the scale lands on the diagonal and the shift (5, 7) is kept.
  Multiply3x3(a, s);
  const float expected[9] = {2, 0, 5, 0, 3, 7, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], expected[i]);
}

TEST(RegionNetwork, OutsideZerosEnterTheEqualisation) {
  // A patch reaching outside the picture holds zeros there.
  CAlignedAllocator allocator;
  CImageBuffer picture(&allocator);
  picture.Create(32, 32, 4);
  const uint8_t grey = 200;
  picture.Fill(grey);
  uint8_t patch[kRegionInputs];
  // With the eye at the picture's corner, the patch's upper-left part lies outside the picture and
  // is sampled as zeros.
  SampleEyePatch(picture, 0.0f, 0.0f, 0.0f, 1.0f, patch);
  EXPECT_EQ(patch[0], 0);                   // (-8, -4): outside
  EXPECT_EQ(patch[4 * 16 + 8], 200);        // the eye point itself
  const std::vector<double> zero(kRegionInputs * kRegionHidden, 0.0);
  EXPECT_EQ(EvaluateRegionNetwork(patch, zero.data()), 0.0);
}

}  // namespace
