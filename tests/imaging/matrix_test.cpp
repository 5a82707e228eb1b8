#include "imaging/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

int32_t CodeOf(void (*action)()) {
  try {
    action();
  } catch (const CV_MATRIX_ERROR& e) {
    return e.Code();
  }
  return -1;
}

// A square matrix of doubles behind a row-pointer table.
struct Square {
  explicit Square(std::vector<std::vector<double>> values) : cells(std::move(values)) {
    for (auto& row : cells) rows.push_back(row.data());
  }
  std::vector<std::vector<double>> cells;
  std::vector<double*> rows;
  double** Rows() { return rows.data(); }
};

// The float twin over a CMatrix.
void Fill(CMatrix& m, const std::vector<std::vector<float>>& values) {
  m.Create(static_cast<uint32_t>(values.size()), static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < values.size(); ++j) m.Rows()[i][j] = values[i][j];
}

TEST(Matrix, CreatePadsRowsToSixteenFloatsWithZeros) {
  CMatrix m(20, 3);
  EXPECT_EQ(m.Stride(), 32u);
  EXPECT_EQ(m.Cols(), 20u);
  EXPECT_EQ(m.RowCount(), 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.Data()) % 64, 0u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.Rows()[i], m.Data() + i * 32);
    for (uint32_t j = 20; j < 32; ++j) EXPECT_EQ(m.Rows()[i][j], 0.0f) << i << "," << j;
  }
}

TEST(Matrix, SizesWithoutElementsOrBeyondThirtyTwoBitsThrowNoMemory) {
  EXPECT_EQ(CodeOf([] { CMatrix m(0, 5); }), 2);
  EXPECT_EQ(CodeOf([] { CMatrix m(5, 0); }), 2);
  EXPECT_EQ(CodeOf([] { CMatrix m(0xFFFFFFFFu, 2); }), 2);
  EXPECT_EQ(CodeOf([] { CMatrix m(65536, 65536); }), 2);
}

TEST(Matrix, AttachChecksItsArguments) {
  static float cells[40];
  EXPECT_EQ(CodeOf([] { CMatrix m; m.Attach(nullptr, 2, 2, 2); }), 4);
  EXPECT_EQ(CodeOf([] { CMatrix m; m.Attach(cells, 0, 2, 2); }), 4);
  EXPECT_EQ(CodeOf([] { CMatrix m; m.Attach(cells, 2, 0, 2); }), 4);
  EXPECT_EQ(CodeOf([] { CMatrix m; m.Attach(cells, 3, 2, 2); }), 4);
  CMatrix m;
  m.Attach(cells, 4, 5, 8);
  EXPECT_TRUE(m.External());
  EXPECT_EQ(m.Rows()[3], cells + 24);
  m.Release();
  EXPECT_EQ(m.Rows(), nullptr);
  EXPECT_EQ(m.Stride(), 0u);
}

TEST(Matrix, AssignCopiesByBlockOrByRowOrRefuses) {
  CMatrix source(20, 3);
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 20; ++j) source.Rows()[i][j] = static_cast<float>(100 * i + j);

  CMatrix same(20, 3);
  same.Assign(source);
  EXPECT_EQ(same.Rows()[2][19], 219.0f);

  std::vector<float> outside(20 * 3, -1.0f);
  CMatrix attached;
  attached.Attach(outside.data(), 20, 3, 20);
  attached.Assign(source);
  EXPECT_EQ(outside[20 + 5], 105.0f);
  EXPECT_EQ(outside[40 + 19], 219.0f);

  CMatrix taller(20, 4);
  EXPECT_THROW(taller.Assign(source), CV_MATRIX_ERROR);
  try {
    taller.Assign(source);
  } catch (const CV_MATRIX_ERROR& e) {
    EXPECT_EQ(e.Code(), 3);
  }

  // Same stride and rows: the block copy brings the source's zeroed spare
  // column into the 21st column.
  CMatrix wider(21, 3);
  wider.Rows()[1][20] = 7.0f;
  wider.Assign(source);
  EXPECT_EQ(wider.Rows()[1][20], 0.0f);
  EXPECT_EQ(wider.Rows()[1][19], 119.0f);

  CMatrix empty;
  empty.Assign(source);
  EXPECT_EQ(empty.Cols(), 20u);
  EXPECT_EQ(empty.Rows()[2][0], 200.0f);
}

TEST(Matrix, ErrorMessages) {
  EXPECT_STREQ(CV_MATRIX_ERROR(0).Message(), "ok\r\n");
  EXPECT_STREQ(CV_MATRIX_ERROR(1).Message(), "Out of matrix operation detected.\r\n");
  EXPECT_STREQ(CV_MATRIX_ERROR(2).Message(), "Can't allocate memory.\r\n");
  EXPECT_STREQ(CV_MATRIX_ERROR(3).Message(), "Uncompatible matrix operation.\r\n");
  EXPECT_STREQ(CV_MATRIX_ERROR(4).Message(), "Invalid matrix.\r\n");
  EXPECT_STREQ(CV_MATRIX_ERROR(5).Message(), "Not Support");
}

TEST(Cholesky, FactorsTheWorkedExample) {
  CMatrix m;
  Fill(m, {{4, 2}, {2, 3}});
  ASSERT_EQ(CholeskyDecompose(m.Rows(), 2), 1);
  EXPECT_EQ(m.Rows()[0][0], 2.0f);
  EXPECT_EQ(m.Rows()[1][0], 1.0f);
  EXPECT_EQ(m.Rows()[1][1], std::sqrt(2.0f));
  EXPECT_EQ(m.Rows()[0][1], 2.0f);  // the strict upper triangle keeps its input

  Square d({{4, 2}, {2, 3}});
  ASSERT_EQ(CholeskyDecompose(d.Rows(), 2), 1);
  EXPECT_EQ(d.cells[1][1], std::sqrt(2.0));
}

TEST(Cholesky, IndefiniteMatrixFailsAtTheSecondPivot) {
  CMatrix m;
  Fill(m, {{1, 2}, {2, 1}});
  EXPECT_EQ(CholeskyDecompose(m.Rows(), 2), 0);
  EXPECT_EQ(m.Rows()[1][0], 2.0f);
  EXPECT_EQ(CholeskyDecompose(static_cast<float**>(nullptr), 0), 1);
  EXPECT_EQ(CholeskyDecompose(static_cast<float**>(nullptr), 2), 0);
}

TEST(Cholesky, InverseChainOfTheWorkedExample) {
  CMatrix m;
  Fill(m, {{4, 2}, {2, 3}});
  CMatrix out(2, 2);
  ASSERT_EQ(CholeskyDecompose(m.Rows(), 2), 1);
  ASSERT_EQ(InvertLowerTriangular(m.Rows(), 2), 1);
  LowerTransposeProduct(out.Rows(), m.Rows(), 2);
  EXPECT_FLOAT_EQ(out.Rows()[0][0], 0.375f);
  EXPECT_FLOAT_EQ(out.Rows()[0][1], -0.25f);
  EXPECT_FLOAT_EQ(out.Rows()[1][0], -0.25f);
  EXPECT_FLOAT_EQ(out.Rows()[1][1], 0.5f);

  Square d({{4, 2}, {2, 3}});
  Square inverse({{0, 0}, {0, 0}});
  ASSERT_EQ(CholeskyDecompose(d.Rows(), 2), 1);
  ASSERT_EQ(InvertLowerTriangular(d.Rows(), 2), 1);
  LowerTransposeProduct(inverse.Rows(), d.Rows(), 2);
  EXPECT_DOUBLE_EQ(inverse.cells[0][0], 0.375);
  EXPECT_DOUBLE_EQ(inverse.cells[1][1], 0.5);
}

TEST(Cholesky, CoarseThresholdRefusesSmallPivots) {
  CMatrix m;
  Fill(m, {{0.001f, 0}, {0, 1}});
  EXPECT_EQ(CholeskyDecomposeCoarse(m.Rows(), 2), 0);
  Fill(m, {{0.0011f, 0}, {0, 1}});
  EXPECT_EQ(CholeskyDecomposeCoarse(m.Rows(), 2), 1);
  // The fine threshold accepts what the coarse one refuses.
  Fill(m, {{0.001f, 0}, {0, 1}});
  EXPECT_EQ(CholeskyDecompose(m.Rows(), 2), 1);
}

TEST(Cholesky, ByRowsMatchesByColumnsOnTheLowerTriangle) {
  CMatrix m;
  Fill(m, {{4, 0, 0}, {2, 3, 0}, {-2, 1, 6}});
  ASSERT_EQ(CholeskyByRows(m.Rows(), 3), 1);
  EXPECT_EQ(m.Rows()[0][0], 2.0f);
  EXPECT_EQ(m.Rows()[1][0], 1.0f);
  EXPECT_EQ(m.Rows()[1][1], std::sqrt(2.0f));
  EXPECT_EQ(m.Rows()[2][0], -1.0f);
  EXPECT_FLOAT_EQ(m.Rows()[2][1], 2.0f / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(m.Rows()[2][2], std::sqrt(3.0f));
  EXPECT_EQ(CholeskyByRows(nullptr, 3), 0);
  EXPECT_EQ(CholeskyByRows(m.Rows(), 0), 0);
  EXPECT_EQ(CholeskyAppendRows(m.Rows(), 0, 1), 0);
  Fill(m, {{0, 0}, {0, 1}});
  EXPECT_EQ(CholeskyByRows(m.Rows(), 2), 0);
}

TEST(Cholesky, OuterAndIncompleteVariants) {
  Square a({{4, 2, 0}, {2, 3, 0}, {0, 0, 9}});
  ASSERT_EQ(CholeskyDecomposeOuter(a.Rows(), 3), 1);
  EXPECT_EQ(a.cells[0][0], 2.0);
  EXPECT_EQ(a.cells[1][0], 1.0);
  EXPECT_EQ(a.cells[1][1], std::sqrt(2.0));
  EXPECT_EQ(a.cells[2][2], 3.0);

  Square negative({{-1, 0}, {0, 1}});
  EXPECT_EQ(CholeskyDecomposeOuter(negative.Rows(), 2), 0);

  // The incomplete factor skips the non-positive pivot and never fills in.
  Square sparse({{-1, 0, 0}, {0, 4, 0}, {0, 2, 5}});
  EXPECT_EQ(IncompleteCholesky(sparse.Rows(), 3), 1);
  EXPECT_EQ(sparse.cells[0][0], -1.0);
  EXPECT_EQ(sparse.cells[1][1], 2.0);
  EXPECT_EQ(sparse.cells[2][1], 1.0);
  EXPECT_EQ(sparse.cells[2][2], 2.0);
  EXPECT_EQ(sparse.cells[2][0], 0.0);
}

TEST(Cholesky, PivotedOrdersByLargestDiagonal) {
  Square a({{1, 0, 0}, {0, 4, 0}, {0, 0, 2}});
  int32_t perm[3] = {9, 9, 9};
  int32_t rank = -1;
  ASSERT_EQ(PivotedCholesky(a.Rows(), 3, perm, &rank), 1);
  EXPECT_EQ(rank, 3);
  EXPECT_EQ(perm[0], 1);
  EXPECT_EQ(perm[1], 2);
  EXPECT_EQ(perm[2], 0);
  EXPECT_EQ(a.cells[0][0], 2.0);
  EXPECT_EQ(a.cells[1][1], std::sqrt(2.0));
  EXPECT_EQ(a.cells[2][2], 1.0);

  Square zero({{0, 0}, {0, 0}});
  ASSERT_EQ(PivotedCholesky(zero.Rows(), 2, perm, &rank), 1);
  EXPECT_EQ(rank, 0);
  EXPECT_EQ(perm[0], 0);
  EXPECT_EQ(perm[1], 1);
}

TEST(Cholesky, SolvesAndSubstitutes) {
  CMatrix m;
  Fill(m, {{4, 2}, {2, 3}});
  ASSERT_EQ(CholeskyDecompose(m.Rows(), 2), 1);
  const float b[2] = {2, 3};  // A x = b for x = (0, 1)
  float x[2] = {-1, -1};
  ASSERT_EQ(CholeskySolve(m.Rows(), 2, b, x), 1);
  EXPECT_NEAR(x[0], 0.0f, 1e-6f);
  EXPECT_NEAR(x[1], 1.0f, 1e-6f);

  Square l({{2, 0}, {1, 3}});
  const double rhs[2] = {4, 11};
  double y[2];
  ASSERT_EQ(ForwardSubstitute(l.Rows(), 2, rhs, y), 1);
  EXPECT_EQ(y[0], 2.0);
  EXPECT_EQ(y[1], 3.0);
  double xd[2];
  ASSERT_EQ(CholeskySolve(l.Rows(), 2, rhs, xd), 1);

  Square singular({{0, 0}, {1, 3}});
  EXPECT_EQ(ForwardSubstitute(singular.Rows(), 2, rhs, y), 0);
  EXPECT_EQ(CholeskySolve(singular.Rows(), 2, rhs, xd), 0);
  EXPECT_EQ(InvertLowerTriangular(singular.Rows(), 2), 0);
  // The double inverse fails only on an exact zero, the float one below τ.
  Square tiny({{1e-9, 0}, {0, 1}});
  EXPECT_EQ(InvertLowerTriangular(tiny.Rows(), 2), 1);
  CMatrix f;
  Fill(f, {{1e-9f, 0}, {0, 1}});
  EXPECT_EQ(InvertLowerTriangular(f.Rows(), 2), 0);
}

}  // namespace
