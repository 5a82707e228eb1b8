/*
 * Tests the cascade face detector from its parts up: the generated Haar feature set for a 24 x 24
 * window, loading a binary cascade record into stages of weak classifiers, the integral picture of
 * pixel sums and square sums, window variance and feature values, and whole-window tests. A
 * classifier is built from a record and then given a grey picture through CascadeSetGrayImage, and
 * only after that can TestWindow or StagesPassed confirm a square. A model that fails to parse or
 * names a feature outside the set is still built, but it confirms nothing and its tests do not
 * throw.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/detector_fixtures.h"
#include "facedetect/face_search.h"

namespace {

using detector_fixtures::CascadeRecord;
using detector_fixtures::StageEntry;
using detector_fixtures::WeakEntry;

TEST(HaarFeatures, TheGeneratedSetOf2610) {
  CAlignedAllocator allocator;
  cv::HaarFeatureArray features(&allocator);
  // Features are generated for the 24 x 24 base window.
  ASSERT_TRUE(cv::BuildHaarFeatures(24, 24, features));
  ASSERT_EQ(features.Size(), 2610u);
  const cv::HaarFeature& first = features.At(0);
  EXPECT_EQ(first.rectCount, 2u);
  // Each rectangle is x, y, width, height and weight. The first feature pairs two 4 x 8 halves
  // weighted +1 and -1.
  const cv::HaarRect firstRects[2] = {{0, 0, 4, 8, 1}, {4, 0, 4, 8, -1}};
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(std::memcmp(&first.rects[r], &firstRects[r], sizeof(cv::HaarRect)), 0) << r;
  }
  // A two-rectangle feature leaves its third slot at width zero.
  EXPECT_EQ(first.rects[2].width, 0);
  const cv::HaarFeature& last = features.At(2609);
  EXPECT_EQ(last.rectCount, 3u);
  const cv::HaarRect lastRects[3] = {{16, 8, 2, 16, -1}, {18, 8, 4, 16, 1}, {22, 8, 2, 16, -1}};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(std::memcmp(&last.rects[r], &lastRects[r], sizeof(cv::HaarRect)), 0) << r;
  }
  // The quadrants of the 16 x 16 size at (4, 0), the second position of it.
  const cv::HaarFeature& quad = features.At(81 * 5 + 5 + 2);
  // The bottom-right quadrant of the 16 x 16 square at (4, 0) starts at (4 + 8, 0 + 8) = (12, 8).
  EXPECT_EQ(quad.rectCount, 4u);
  EXPECT_EQ(quad.rects[3].x, 12);
  EXPECT_EQ(quad.rects[3].y, 8);
  EXPECT_EQ(quad.rects[3].weight, 1);
  // An index one past the last feature throws instead of reading past the array.
  EXPECT_THROW(features.At(2610), cv::Error);
}

TEST(CascadeModel, TheStandardRecordIsConsumedExactly) {
  std::mt19937 rng(1);
  const std::vector<uint8_t> record = CascadeRecord(detector_fixtures::RandomStandardStages(rng, 1.5f));
  // The record takes 4 bytes, plus 6 for each stage, plus 11 for each weak classifier: 4 + 39 * 6
  // + 4647 * 11 = 51355.
  ASSERT_EQ(record.size(), 51355u);
  CAlignedAllocator allocator;
  cv::CascadeStageArray stages(&allocator);
  ASSERT_TRUE(cv::LoadCascadeModel(stages, record.data(), 51355));
  ASSERT_EQ(stages.Size(), 39u);
  uint32_t weak = 0;
  for (uint32_t s = 0; s < 39; ++s) {
    EXPECT_EQ(stages.At(s).weakCount, detector_fixtures::StandardStageSizes()[s]);
    weak += stages.At(s).weakCount;
  }
  EXPECT_EQ(weak, 4647u);
  // A record one byte short is refused, and the stages already loaded are dropped.
  EXPECT_FALSE(cv::LoadCascadeModel(stages, record.data(), 51354));
  EXPECT_EQ(stages.Size(), 0u);
  std::vector<uint8_t> longer = record;
  longer.push_back(0);
  // A trailing byte is refused too, so the length must match the record exactly.
  EXPECT_FALSE(cv::LoadCascadeModel(stages, longer.data(), 51356));
  EXPECT_FALSE(cv::LoadCascadeModel(stages, nullptr, 51355));
  // The stages are released before the allocator goes out of scope.
  cv::ClearCascadeStages(stages);
}

TEST(CascadeModel, FieldsAndPolarity) {
  const std::vector<uint8_t> record =
      CascadeRecord({{2.5f, {{-0.25f, 1.5f, true, 7}, {0.75f, 0.5f, false, 2609}}}, {-1.0f, {}}});
  ASSERT_EQ(record.size(), 4u + 2 * 6 + 2 * 11);
  CAlignedAllocator allocator;
  cv::CascadeStageArray stages(&allocator);
  ASSERT_TRUE(cv::LoadCascadeModel(stages, record.data(), static_cast<uint32_t>(record.size())));
  ASSERT_EQ(stages.Size(), 2u);
  const cv::CascadeStage& s0 = stages.At(0);
  EXPECT_EQ(s0.threshold, 2.5f);
  EXPECT_EQ(cv::StageWeak(s0, 0).featureThreshold, -0.25f);
  EXPECT_EQ(cv::StageWeak(s0, 0).weight, 1.5f);
  // The stored polarity flag becomes +1.0 for true and -1.0 for false.
  EXPECT_EQ(cv::StageWeak(s0, 0).polarity, 1.0f);
  EXPECT_EQ(cv::StageWeak(s0, 0).featureIndex, 7u);
  EXPECT_EQ(cv::StageWeak(s0, 1).polarity, -1.0f);
  EXPECT_EQ(cv::StageWeak(s0, 1).featureIndex, 2609u);
  EXPECT_EQ(stages.At(1).weakCount, 0u);
  // Asking for a weak classifier past the stage's count throws.
  EXPECT_THROW(cv::StageWeak(s0, 2), cv::Error);
  cv::ClearCascadeStages(stages);
}

// Builds a row-major grey picture with no row padding. Each value is truncated to a byte.
std::vector<uint8_t> Picture(int w, int h, int (*value)(int x, int y)) {
  std::vector<uint8_t> p(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>(value(x, y));
  return p;
}

TEST(PairPicture, SumsAndSquareSums) {
  const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  cv::CCascadeClassifier c(nullptr, 0);
  // A 3 x 2 picture with a stride of 3.
  ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 3, 2, 3, pixels));
  const cv::IntegralImage* ii = c.PairPicture();
  ASSERT_NE(ii, nullptr);
  // The sums are inclusive and run from the origin. For example, entry 4 holds 1 + 2 + 4 + 5 = 12,
  // and its square sum is 1 + 4 + 16 + 25 = 46.
  const uint32_t s[6] = {1, 3, 6, 5, 12, 21};
  const float q[6] = {1, 5, 14, 17, 46, 91};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ii->pairs[i].s, s[i]) << i;
    EXPECT_EQ(ii->pairs[i].q, q[i]) << i;
  }
  // A stride smaller than the width is refused, and the earlier pair picture is discarded.
  EXPECT_FALSE(cv::CascadeSetGrayImage(&c, 3, 2, 2, pixels));
  EXPECT_EQ(c.PairPicture(), nullptr);
}

TEST(WindowVariance, ExactSquareOfThePixelSum) {
  // 20 x 20 squares whose pixel sums square past 2^32.
  cv::CCascadeClassifier c(nullptr, 0);
  // Each 20 x 20 window covers 400 pixels of 200, so the sum is 80000 and its square is 6.4e9.
  const std::vector<uint8_t> flat = Picture(30, 30, [](int, int) { return 200; });
  ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 30, 30, 30, flat.data()));
  // The expected variances carry a small fixed remainder above 0 and 2500, and they are matched
  // exactly.
  EXPECT_DOUBLE_EQ(cv::WindowVariance(*c.PairPicture(), 0, 0, 20), 0.0008940696516468449);
  EXPECT_EQ(cv::WindowNorm(*c.PairPicture(), 0, 0, 20), 0.9994023442268372f);
  const std::vector<uint8_t> halves = Picture(30, 30, [](int x, int) { return x < 11 ? 100 : 200; });
  ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 30, 30, 30, halves.data()));
  // The window at (0, 0) covers columns 1 to 20. Ten columns hold 100 and ten hold 200, so the
  // mean is 150 and the variance is 2500.
  EXPECT_DOUBLE_EQ(cv::WindowVariance(*c.PairPicture(), 0, 0, 20), 2500.0004470348244);
  EXPECT_EQ(cv::WindowNorm(*c.PairPicture(), 0, 0, 20), 0.4999999701976776f);
}

TEST(HaarFeatureValue, ScaledRectanglesOverTheSquare) {
  CAlignedAllocator allocator;
  cv::HaarFeatureArray features(&allocator);
  ASSERT_TRUE(cv::BuildHaarFeatures(24, 24, features));
  cv::CCascadeClassifier c(nullptr, 0);
  const std::vector<uint8_t> p = Picture(30, 30, [](int x, int) { return x < 5 ? 100 : 200; });
  ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 30, 30, 30, p.data()));
  // Columns 1-4 (100) against 5-8 (200), rows 1-8.
  EXPECT_DOUBLE_EQ(cv::HaarFeatureValue(*c.PairPicture(), features.At(0), 0, 0, 24), -3200.0 / 576);
  // At side 12 every rectangle halves: columns 1-2 against 3-4, all 100.
  EXPECT_DOUBLE_EQ(cv::HaarFeatureValue(*c.PairPicture(), features.At(0), 0, 0, 12), 0.0);
  // Placed at (10, 10), the last feature's rectangles reach past the 30-pixel picture, so the call
  // throws.
  EXPECT_THROW(cv::HaarFeatureValue(*c.PairPicture(), features.At(2609), 10, 10, 24), cv::Error);
}

TEST(TestWindow, UniformSquareFiresWhereZeroLies) {
  const std::vector<WeakEntry> weak = {
      {0.0f, 1.0f, true, 0}, {0.1f, 2.0f, true, 1}, {0.0f, 4.0f, false, 2}, {-0.1f, 8.0f, false, 3}};
  const std::vector<uint8_t> record = CascadeRecord({{5.0f, weak}, {5.5f, weak}});
  cv::CCascadeClassifier c(record.data(), static_cast<uint32_t>(record.size()));
  ASSERT_TRUE(c.ModelUsable());
  const std::vector<uint8_t> flat = Picture(40, 40, [](int, int) { return 80; });
  ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 40, 40, 40, flat.data()));
  // Their weights give 1 + 4 = 5. That meets the first stage's 5.0 but misses the second's 5.5, so
  // exactly one stage passes.
  EXPECT_EQ(c.StagesPassed(3, 3, 20, 20), 1u);
  EXPECT_FALSE(c.TestWindow(3, 3, 20, 20));
}

TEST(TestWindow, OversizedSquaresAreCutAndEmptyOnesFail) {
  // One stage that any square with a variance passes.
  const std::vector<uint8_t> record = CascadeRecord({{1.0f, {{1e30f, 1.0f, false, 0}}}});
  cv::CCascadeClassifier c(record.data(), static_cast<uint32_t>(record.size()));
  std::mt19937 rng(2);
  std::vector<uint8_t> noise(30 * 30);
  for (uint8_t& v : noise) v = static_cast<uint8_t>(rng());
  // Without a picture, no square is confirmed.
  EXPECT_FALSE(c.TestWindow(0, 0, 10, 10));  // no picture yet
  ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 30, 30, 30, noise.data()));
  // Cut to 30 - 5 - 1 = 24 on either side.
  EXPECT_TRUE(c.TestWindow(5, 5, 100, 1));
  // A negative origin with an oversized side is cut to the picture and still confirmed.
  EXPECT_TRUE(c.TestWindow(-4, -9, 1000, 1000));
  // Squeezed to nothing at the last column or row.
  EXPECT_FALSE(c.TestWindow(29, 3, 10, 10));
  EXPECT_FALSE(c.TestWindow(3, 29, 10, 10));
  // A square starting past the picture has nothing left, so it fails.
  EXPECT_FALSE(c.TestWindow(40, 3, 10, 10));
  // Even a cascade without stages confirms no empty square.
  const std::vector<uint8_t> empty = CascadeRecord({});
  cv::CCascadeClassifier none(empty.data(), static_cast<uint32_t>(empty.size()));
  ASSERT_TRUE(cv::CascadeSetGrayImage(&none, 30, 30, 30, noise.data()));
  // With no stages, any square that keeps some area after cutting is confirmed.
  EXPECT_TRUE(none.TestWindow(0, 0, 10, 10));
  EXPECT_FALSE(none.TestWindow(29, 29, 10, 10));
}

// A weak classifier naming a feature past the set, in the first stage or
// behind a stage every square passes: every caller is told "not confirmed",
// nothing is raised.
TEST(TestWindow, FeatureIndexOutsideTheSetConfirmsNothing) {
  const std::vector<std::vector<StageEntry>> models = {
      {{1.0f, {{0.0f, 1.0f, true, 2610}}}},
      {{-1.0f, {{0.0f, 1.0f, true, 0}}}, {1.0f, {{0.0f, 1.0f, true, 0xFFFF}}}},
  };
  const std::vector<uint8_t> flat = Picture(30, 30, [](int x, int) { return x * 8; });
  for (size_t m = 0; m < models.size(); ++m) {
    const std::vector<uint8_t> record = CascadeRecord(models[m]);
    cv::CCascadeClassifier c(record.data(), static_cast<uint32_t>(record.size()));
    // Such a model is rejected at construction, yet the classifier object still exists.
    EXPECT_FALSE(c.ModelUsable()) << m;
    ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 30, 30, 30, flat.data())) << m;
    // The method, the free function and the stage count all report failure without raising.
    EXPECT_NO_THROW({
      EXPECT_FALSE(c.TestWindow(0, 0, 20, 20)) << m;
      EXPECT_FALSE(cv::CascadeTestWindow(&c, 2, 2, 12, 12)) << m;
      EXPECT_EQ(c.StagesPassed(0, 0, 20, 20), 0u) << m;
    });
  }
}

TEST(TestWindow, UnparsableModelConfirmsNothing) {
  const std::vector<uint8_t> record = CascadeRecord({{-1.0f, {}}});
  // The record is handed over one byte short, so parsing fails.
  cv::CCascadeClassifier c(record.data(), static_cast<uint32_t>(record.size() - 1));
  EXPECT_FALSE(c.ModelUsable());
  const std::vector<uint8_t> flat = Picture(30, 30, [](int x, int) { return x * 8; });
  ASSERT_TRUE(cv::CascadeSetGrayImage(&c, 30, 30, 30, flat.data()));
  EXPECT_FALSE(c.TestWindow(0, 0, 20, 20));
}

TEST(CascadeClassifier, CreateAndTestThroughTheFreeFunctions) {
  const std::vector<uint8_t> record = CascadeRecord({{0.5f, {{0.0f, 1.0f, true, 1}}}});
  // The free function returns an owning handle. It builds the full 2610-feature set.
  const auto cascade = cv::CreateCascadeClassifier(record.data(), static_cast<uint32_t>(record.size()));
  cv::CCascadeClassifier* c = cascade.get();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Features().Size(), 2610u);
  // Bottom brighter than top: the top/bottom feature is negative there.
  const std::vector<uint8_t> p = Picture(30, 30, [](int, int y) { return y < 5 ? 50 : 150; });
  EXPECT_TRUE(cv::CascadeSetGrayImage(c, 30, 30, 30, p.data()));
  // One weak classifier on feature 1 with threshold 0 and stage threshold 0.5. A negative feature
  // value fails the stage.
  EXPECT_FALSE(cv::CascadeTestWindow(c, 0, 0, 24, 24));
  const std::vector<uint8_t> flipped = Picture(30, 30, [](int, int y) { return y < 5 ? 150 : 50; });
  EXPECT_TRUE(cv::CascadeSetGrayImage(c, 30, 30, 30, flipped.data()));
  // Swapping the bright and dark halves makes the value positive, so the window is confirmed.
  EXPECT_TRUE(cv::CascadeTestWindow(c, 0, 0, 24, 24));
  // A null classifier confirms nothing.
  EXPECT_FALSE(cv::CascadeTestWindow(nullptr, 0, 0, 24, 24));
}

}  // namespace
