/*
 * Checks how Gabor jets become prepared records and how those records are compared.
 * AllocPreparedJet and AllocBunchJetSet size the records. PrepareImageJet and PrepareBunchJets
 * then fill them with magnitudes, inverse norms and doubled parts. Finally BunchSimilarity returns
 * the index of the bunch entry most like the image jet and writes its score. A jet holds four
 * coefficients per level, so coefficient 4 is the first of level 1.
 */
#include "facetrack/jet_similarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Pairs fill re and im from coefficient 0 onwards. Unlisted coefficients keep the jet's defaults,
// and both level masks get the same value.
CGaborJet Jet(std::initializer_list<std::pair<int32_t, int32_t>> parts, uint32_t mask = 15) {
  CGaborJet jet;
  int32_t i = 0;
  for (const auto& [r, m] : parts) {
    jet.re[i] = r;
    jet.im[i] = m;
    ++i;
  }
  jet.realLevelMask = mask;
  jet.imagLevelMask = mask;
  return jet;
}

class JetSimilarityTest : public ::testing::Test {
protected:
  void TearDown() override {
    FreePreparedJet(&image);
    FreeBunchJetSet(&bunch);
  }
  // Frees before allocating so each call starts from empty records; the value returned is
  // BunchSimilarity's index.
  int32_t Compare(const CGaborJet& imageJet, const std::vector<CGaborJet>& entries, uint32_t levels, float* score) {
    // Allocation clears the records without freeing them.
    FreePreparedJet(&image);
    FreeBunchJetSet(&bunch);
    // 320 bytes for both level counts used here, 1 and 4.
    EXPECT_EQ(AllocPreparedJet(&image, levels), 320u);
    EXPECT_EQ(PrepareImageJet(&image, &imageJet), 1u);
    AllocBunchJetSet(&bunch, static_cast<uint32_t>(entries.size()));
    EXPECT_EQ(PrepareBunchJets(&bunch, entries.data(), static_cast<uint32_t>(entries.size())), 1u);
    return BunchSimilarity(bunch.coefficients, bunch.magnitudes, bunch.normInv, image.coefficients, image.magnitudes,
                           image.normInv, score, bunch.count, levels);
  }
  PreparedJet image;
  BunchJetSet bunch;
};

TEST_F(JetSimilarityTest, IdenticalJetsScoreOneAndATurnedPhaseLess) {
  // Level 0 only: (3 + 4i) against itself and against 5i (same magnitude,
  // dot product 20 of 25).
  float score = 0.0f;
  // The score is the dot product over the product of magnitudes: (3, 4)·(0, 5) = 20 and 5·5 = 25,
  // giving 0.8. The identical entry at index 1 scores 1 and wins.
  EXPECT_EQ(Compare(Jet({{3, 4}}, 1), {Jet({{0, 5}}), Jet({{3, 4}})}, 1, &score), 1);
  EXPECT_FLOAT_EQ(score, 1.0f);
  EXPECT_EQ(Compare(Jet({{3, 4}}, 1), {Jet({{0, 5}})}, 1, &score), 0);
  EXPECT_FLOAT_EQ(score, 0.8f);
}

TEST_F(JetSimilarityTest, PreparedRecordsHoldMagnitudesNormsAndDoubledParts) {
  ASSERT_EQ(AllocPreparedJet(&image, 1), 320u);
  const CGaborJet two = Jet({{3, 4}, {6, 8}}, 1);
  ASSERT_EQ(PrepareImageJet(&image, &two), 1u);
  EXPECT_EQ(image.levelCount, 1u);
  EXPECT_EQ(image.magnitudes[0], 5);
  // Only level 0's four coefficients are taken.
  EXPECT_EQ(image.magnitudes[1], 10);
  // 9 + 16 + 36 + 64 = 125.
  EXPECT_FLOAT_EQ(image.normInv, static_cast<float>(1.0 / std::sqrt(125.0)));
  EXPECT_EQ(image.doubledCoefficients[0], 6);
  // Imaginary parts start at index 16 of the doubled array, after the real ones.
  EXPECT_EQ(image.doubledCoefficients[16], 8);
  // 40000 doubled does not fit 16 bits: its low 16 bits are kept.
  const CGaborJet large = Jet({{40000, 0}}, 1);
  ASSERT_EQ(PrepareImageJet(&image, &large), 1u);
  EXPECT_EQ(image.doubledCoefficients[0], static_cast<int16_t>(80000 & 0xFFFF));

  CGaborJet jet;
  jet.re[0] = 3;
  jet.im[0] = 4;
  jet.re[4] = 0;
  jet.im[4] = 12;
  ASSERT_GT(AllocBunchJetSet(&bunch, 1), 0u);
  ASSERT_EQ(PrepareBunchJets(&bunch, &jet, 1), 1u);
  // Index 3: level 0 alone; index 2: levels 0 and 1; all four levels at 0.
  EXPECT_FLOAT_EQ(bunch.normInv[3], 0.2f);
  EXPECT_FLOAT_EQ(bunch.normInv[2], static_cast<float>(1.0 / 13.0));
  EXPECT_FLOAT_EQ(bunch.normInv[0], static_cast<float>(1.0 / 13.0));
  // Index 4 is level 1's first coefficient: magnitude 12, doubled 24.
  EXPECT_EQ(bunch.magnitudes[4], 12);
  EXPECT_EQ(bunch.doubledMagnitudes[4], 24);
}

TEST_F(JetSimilarityTest, AllocationSizes) {
  EXPECT_EQ(AllocPreparedJet(&image, 0), 0u);
  EXPECT_EQ(image.coefficients, nullptr);
  // 3 entries: 768 bytes plus 48 and 96, each rounded up to 64.
  EXPECT_EQ(AllocBunchJetSet(&bunch, 3), 768u + 64u + 128u);
  EXPECT_EQ(bunch.count, 3u);
  FreeBunchJetSet(&bunch);
  EXPECT_EQ(AllocBunchJetSet(&bunch, 0), 0u);
  // A zero count and a count above kMaxBunchEntries both allocate nothing and leave the pointers
  // null.
  EXPECT_EQ(AllocBunchJetSet(&bunch, kMaxBunchEntries + 1), 0u);
  EXPECT_EQ(bunch.coefficients, nullptr);
}

TEST_F(JetSimilarityTest, ZeroImageJetScoresZeroAndTakesTheLastEntry) {
  float score = -5.0f;
  // Every entry scores 0 against a zero jet, and the tie goes to the highest index, 2.
  EXPECT_EQ(Compare(Jet({}, 15), {Jet({{3, 4}}), Jet({{100, 7}}), Jet({{9, 9}})}, 4, &score), 2);
  EXPECT_EQ(score, 0.0f);
}

TEST_F(JetSimilarityTest, TiesGoToTheHigherIndex) {
  float score = 0.0f;
  // Entries 0 and 2 both equal the image jet; the later one is returned.
  EXPECT_EQ(Compare(Jet({{3, 4}}, 1), {Jet({{3, 4}}), Jet({{1, 1}}), Jet({{3, 4}}), Jet({{2, 1}})}, 1, &score), 2);
  EXPECT_FLOAT_EQ(score, 1.0f);
}

TEST_F(JetSimilarityTest, TwoLevelsCompareEightCoefficientsWithTheirNorm) {
  // Entries differ only beyond level 1, so at two levels they tie (the
  // last wins); at four levels the first is identical to the image.
  const CGaborJet imageJet = Jet({{3, 4}, {0, 0}, {0, 0}, {0, 0}, {1, 2}, {0, 0}, {0, 0}, {0, 0}, {50, 50}}, 15);
  const CGaborJet same = imageJet;
  const CGaborJet other = Jet({{3, 4}, {0, 0}, {0, 0}, {0, 0}, {1, 2}, {0, 0}, {0, 0}, {0, 0}, {-50, 9}}, 15);
  float score = 0.0f;
  // Mask 3 holds levels 0 and 1, matching the two levels compared.
  EXPECT_EQ(Compare(Jet({{3, 4}, {0, 0}, {0, 0}, {0, 0}, {1, 2}}, 3), {same, other}, 2, &score), 1);
  EXPECT_FLOAT_EQ(score, 1.0f);
  EXPECT_EQ(Compare(imageJet, {same, other}, 4, &score), 0);
  EXPECT_FLOAT_EQ(score, 1.0f);
}

TEST_F(JetSimilarityTest, NoEntriesOrMissingArraysAnswerMinusOne) {
  float score = 7.0f;
  ASSERT_EQ(AllocPreparedJet(&image, 4), 320u);
  ASSERT_GT(AllocBunchJetSet(&bunch, 2), 0u);
  // With a count of zero the answer is -1 and the score stays as it was.
  EXPECT_EQ(BunchSimilarity(bunch.coefficients, bunch.magnitudes, bunch.normInv, image.coefficients,
                            image.magnitudes, 1.0f, &score, 0, 4),
            -1);
  EXPECT_EQ(BunchSimilarity(nullptr, bunch.magnitudes, bunch.normInv, image.coefficients, image.magnitudes, 1.0f,
                            &score, 2, 4),
            -1);
  EXPECT_EQ(score, 7.0f);
}

TEST_F(JetSimilarityTest, NotANumberNormScoresZero) {
  float score = 0.0f;
  EXPECT_EQ(Compare(Jet({{3, 4}}, 1), {Jet({{3, 4}}), Jet({{4, 3}})}, 1, &score), 0);
  // Entry 0's level-0 inverse norm, its slot 3, becomes NaN. Entry 1, (4, 3) against (3, 4),
  // scores 24 / 25 = 0.96 and wins.
  bunch.normInv[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(BunchSimilarity(bunch.coefficients, bunch.magnitudes, bunch.normInv, image.coefficients,
                            image.magnitudes, image.normInv, &score, 2, 1),
            1);
  EXPECT_FLOAT_EQ(score, 0.96f);
  // With entry 1's norm NaN too, the score is 0 and the tie goes to index 1.
  bunch.normInv[4 + 3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(BunchSimilarity(bunch.coefficients, bunch.magnitudes, bunch.normInv, image.coefficients,
                            image.magnitudes, image.normInv, &score, 2, 1),
            1);
  EXPECT_EQ(score, 0.0f);
}

TEST_F(JetSimilarityTest, MasksOtherThanConsecutiveLevelsCannotBePrepared) {
  ASSERT_EQ(AllocPreparedJet(&image, 4), 320u);
  const CGaborJet gap = Jet({{1, 1}}, 5);
  // Mask 5 holds levels 0 and 2 with level 1 missing, so it is refused.
  EXPECT_EQ(PrepareImageJet(&image, &gap), 0u);
  EXPECT_EQ(JetLevelsNum(15), 4u);
  EXPECT_EQ(JetLevelsNum(7), 3u);
  EXPECT_EQ(JetLevelsNum(3), 2u);
  EXPECT_EQ(JetLevelsNum(1), 1u);
  // Only masks that run unbroken from level 0 (1, 3, 7, 15) give a level count; 5 has a gap and 8
  // lacks level 0.
  EXPECT_EQ(JetLevelsNum(5), 0u);
  EXPECT_EQ(JetLevelsNum(8), 0u);
}

TEST_F(JetSimilarityTest, PreparingMoreEntriesThanTheSetHoldsIsRefused) {
  ASSERT_GT(AllocBunchJetSet(&bunch, 1), 0u);
  const CGaborJet jets[2];
  // Two jets do not fit a set sized for one.
  EXPECT_EQ(PrepareBunchJets(&bunch, jets, 2), 0u);
  // Null jets are refused as well.
  EXPECT_EQ(PrepareBunchJets(&bunch, nullptr, 1), 0u);
}

}  // namespace
