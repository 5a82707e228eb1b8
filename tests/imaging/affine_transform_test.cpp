#include <gtest/gtest.h>

#include <cmath>

#include "imaging/affine_transform.h"

namespace {

template <typename T>
class AffineTransform : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(AffineTransform, Precisions);

TYPED_TEST(AffineTransform, CollinearPointsLeaveTheTransformAlone) {
  using T = TypeParam;
  T m[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(AffineFromPoints(m, T(0), T(0), T(1), T(0), T(0), T(1), T(0), T(0), T(1), T(1), T(2), T(2)), 0);
  for (T v : m) EXPECT_EQ(v, T(9));
}

TYPED_TEST(AffineTransform, FromThreePointsMapsEachPoint) {
  using T = TypeParam;
  T m[6];
  // Source (0,0), (1,0), (0,1) to (2,3), (4,3), (2,6): scale 2 and 3, shift.
  ASSERT_EQ(AffineFromPoints(m, T(2), T(3), T(4), T(3), T(2), T(6), T(0), T(0), T(1), T(0), T(0), T(1)), 1);
  const T expected[6] = {2, 0, 2, 0, 3, 3};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[i], expected[i], 1e-6) << i;
}

TYPED_TEST(AffineTransform, SimilarityDegenerateCasesAndIdentity) {
  using T = TypeParam;
  T m[6] = {5, 5, 5, 5, 5, 5};
  EXPECT_EQ(SimilarityFromPoints(m, T(0), T(0), T(1), T(1), T(3), T(3), T(3), T(3), T(1)), 0);
  EXPECT_EQ(SimilarityFromPoints(m, T(0), T(0), T(1), T(1), T(0), T(0), T(2), T(0), T(0)), 0);
  for (T v : m) EXPECT_EQ(v, T(5));
  ASSERT_EQ(SimilarityFromPoints(m, T(1), T(2), T(5), T(7), T(1), T(2), T(5), T(7), T(1)), 1);
  const T identity[6] = {1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[i], identity[i], 1e-6) << i;
}

TYPED_TEST(AffineTransform, SimilarityWithYScaleTwoStillHitsBothPoints) {
  using T = TypeParam;
  T m[6];
  // Q1 = (0, 0), Q2 = (1, 0) onto P1 = (10, 10), P2 = (10, 12).
  ASSERT_EQ(SimilarityFromPoints(m, T(10), T(10), T(10), T(12), T(0), T(0), T(1), T(0), T(2)), 1);
  T x = 1, y = 0;
  TransformPoint(&x, &y, m);
  EXPECT_NEAR(x, 10, 1e-5);
  EXPECT_NEAR(y, 12, 1e-5);
  // Linear part [[A, B], [-2 B, 2 A]] with A = 0 and B = -1.
  EXPECT_NEAR(m[0], 0, 1e-6);
  EXPECT_NEAR(m[1], -1, 1e-6);
  EXPECT_NEAR(m[3], 2, 1e-6);
  EXPECT_NEAR(m[4], 0, 1e-6);
}

TYPED_TEST(AffineTransform, InvertSingularAndTranslation) {
  using T = TypeParam;
  T singular[6] = {T(1e-4), 0, 1, 0, T(1e-4), 2};
  EXPECT_EQ(InvertAffine(singular), 0);
  EXPECT_EQ(singular[0], T(1e-4));
  EXPECT_EQ(singular[2], T(1));
  T shift[6] = {1, 0, 3, 0, 1, 4};
  ASSERT_EQ(InvertAffine(shift), 1);
  const T expected[6] = {1, 0, -3, 0, 1, -4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shift[i], expected[i]) << i;
}

TYPED_TEST(AffineTransform, ComposeUndoesDecompose) {
  using T = TypeParam;
  const T m[6] = {T(1.5), T(-0.4), T(7), T(0.3), T(2.2), T(-5)};
  T ox, oy, sx, sy, sh, angle, c, s;
  ASSERT_EQ(DecomposeAffine(&ox, &oy, &sx, &sy, &sh, &angle, &c, &s, m), 1);
  EXPECT_NEAR(c * c + s * s, 1, 1e-6);
  T back[6];
  ASSERT_EQ(ComposeAffine(back, ox, oy, sx, sy, sh, angle), 1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], m[i], 1e-5) << i;
  // Optional outputs may be left out.
  EXPECT_EQ(DecomposeAffine(&ox, &oy, &sx, &sy, &sh, nullptr, nullptr, nullptr, m), 1);
  const T flat[6] = {1, 2, 0, 2, 4, 0};
  EXPECT_EQ(DecomposeAffine(&ox, &oy, &sx, &sy, &sh, nullptr, nullptr, nullptr, flat), 0);
}

TYPED_TEST(AffineTransform, RectangleBoundsOfTheIdentityAndAShift) {
  using T = TypeParam;
  const T identity[6] = {1, 0, 0, 0, 1, 0};
  int32_t l, t, r, b;
  TransformedRectBounds(&l, &t, &r, &b, 0, 0, 10, 5, identity);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(b, 5);
  const T shift[6] = {1, 0, T(0.25), 0, 1, T(2.5)};
  TransformedRectBounds(&l, &t, &r, &b, 0, 0, 10, 5, shift);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(t, 3);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(b, 7);
}

}  // namespace
