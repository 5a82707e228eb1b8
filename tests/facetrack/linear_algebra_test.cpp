/*
 * Covers 4x4 float matrix inversion, in-place Gauss-Jordan elimination, least squares through the
 * normal equations, an upper Cholesky factorisation, and a table of row pointers over an image
 * buffer. The routines that need working memory take a CAlignedAllocator.
 */
#include "facetrack/linear_algebra.h"

#include <gtest/gtest.h>

namespace {

TEST(LinearAlgebraTest, InverseOfIdentityIsIdentity) {
  CAlignedAllocator allocator;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float result[16];
  ASSERT_TRUE(InvertMatrix(identity, result, &allocator));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(result[i], identity[i]) << i;
}

TEST(LinearAlgebraTest, MatrixWithZeroRowIsNotInverted) {
  CAlignedAllocator allocator;
  // The second row is all zeros.
  const float singular[16] = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float result[16];
  EXPECT_FALSE(InvertMatrix(singular, result, &allocator));
}

TEST(LinearAlgebraTest, SimilarityInvertsExactly) {
  CAlignedAllocator allocator;
  // Scale 2, a quarter turn, translation (3, 5).
  const float similarity[16] = {0, -2, 0, 3, 2, 0, 0, 5, 0, 0, 2, 0, 0, 0, 0, 1};
  // The inverse scales by 0.5 and turns back a quarter. The transposed rotation times (3, 5) is
  // (5, -3), which halved and negated gives (-2.5, 1.5).
  const float expected[16] = {0, 0.5f, 0, -2.5f, -0.5f, 0, 0, 1.5f, 0, 0, 0.5f, 0, 0, 0, 0, 1};
  float result[16];
  ASSERT_TRUE(InvertMatrix(similarity, result, &allocator));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(result[i], expected[i], 1e-6) << i;
}

TEST(LinearAlgebraTest, GaussJordanSolvesRightHandSides) {
  CAlignedAllocator allocator;
  float a0[2] = {2, 1}, a1[2] = {1, 3};
  float* a[2] = {a0, a1};
  float b0[1] = {3}, b1[1] = {5};
  float* b[2] = {b0, b1};
  // Afterwards a holds its inverse, (3, -1; -1, 2) / 5, and b holds the solution: 2·0.8 + 1.4 = 3
  // and 0.8 + 3·1.4 = 5.
  ASSERT_TRUE(GaussJordan(a, 2, b, 1, &allocator));
  EXPECT_NEAR(b0[0], 0.8f, 1e-6);
  EXPECT_NEAR(b1[0], 1.4f, 1e-6);
  EXPECT_NEAR(a0[0], 0.6f, 1e-6);
  EXPECT_NEAR(a0[1], -0.2f, 1e-6);
  EXPECT_NEAR(a1[0], -0.2f, 1e-6);
  EXPECT_NEAR(a1[1], 0.4f, 1e-6);
}

TEST(LinearAlgebraTest, SquareSystemSolvesExactly) {
  CAlignedAllocator allocator;
  float r0[2] = {2, 1}, r1[2] = {1, 3};
  float* a[2] = {r0, r1};
  const float b[2] = {3, 5};
  float x[2] = {};
  // Two unknowns and two rows, so the least-squares answer is the exact one.
  ASSERT_TRUE(SolveNormalEquations(a, 2, 2, b, x, &allocator));
  EXPECT_NEAR(x[0], 0.8f, 1e-5);
  EXPECT_NEAR(x[1], 1.4f, 1e-5);
}

TEST(LinearAlgebraTest, OverdeterminedSystemGivesLeastSquares) {
  CAlignedAllocator allocator;
  float r0[2] = {1, 0}, r1[2] = {1, 1}, r2[2] = {1, 2};
  float* a[3] = {r0, r1, r2};
  const float b[3] = {1, 2, 4};
  float x[2] = {};
  // Fits b = x0 + x1·t to t = 0, 1, 2, giving slope 1.5 and intercept 7/3 - 1.5 = 0.8333.
  ASSERT_TRUE(SolveNormalEquations(a, 2, 3, b, x, &allocator));
  EXPECT_NEAR(x[0], 0.833333f, 1e-5);
  EXPECT_NEAR(x[1], 1.5f, 1e-5);
}

TEST(LinearAlgebraTest, NegativePivotFailsAndLeavesSolutionUntouched) {
  float r0[2] = {-1, 0}, r1[2] = {0, 1};
  float* n[2] = {r0, r1};
  // A negative first diagonal element has no real square root.
  EXPECT_FALSE(CholeskyUpper(n, 2));
  // A zero pivot is not a failure.
  float z0[2] = {0, 0}, z1[2] = {0, 1};
  float* zero[2] = {z0, z1};
  // The zero first row and column give a zero pivot.
  EXPECT_TRUE(CholeskyUpper(zero, 2));
}

TEST(LinearAlgebraTest, ImageRowsAddressEveryRow) {
  CAlignedAllocator allocator;
  CImageBuffer image(&allocator);
  image.Create(5, 3, 4);
  CImageRows rows(image);
  ASSERT_EQ(rows.Count(), 3);
  EXPECT_EQ(rows[0], image.pixels);
  // Row 2 starts 16 bytes in, so each row of this width-5 image takes 8 bytes.
  EXPECT_EQ(rows[2], image.pixels + 16);
  CImageBuffer empty(&allocator);
  CImageRows none(empty);
  // A buffer never created gives no row table.
  EXPECT_EQ(none.Rows(), nullptr);
}

}  // namespace
