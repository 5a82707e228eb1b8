// Dense single-precision matrices with rows padded for vector code, and
// in-place Cholesky-family routines on square matrices given as row
// pointers. Together CholeskyDecompose, InvertLowerTriangular and
// LowerTransposeProduct invert a symmetric positive-definite matrix.
#pragma once

#include <cstdint>

// Thrown by value by CMatrix.
class CV_MATRIX_ERROR {
public:
  explicit CV_MATRIX_ERROR(int32_t code) : m_code(code) {}
  int32_t Code() const { return m_code; }
  // The text of the code; codes outside 0 to 5 read as "Not Support".
  const char* Message() const;

private:
  int32_t m_code;
};

constexpr int32_t kMatrixOk = 0;
constexpr int32_t kMatrixOutOfRange = 1;
constexpr int32_t kMatrixNoMemory = 2;
constexpr int32_t kMatrixIncompatible = 3;
constexpr int32_t kMatrixInvalid = 4;
constexpr int32_t kMatrixNotSupported = 5;

// Element (i, j) is Data()[i * Stride() + j]; the stride is the column count
// rounded up to 16 and the spare columns of a created matrix are 0.
class CMatrix {
public:
  CMatrix() = default;
  CMatrix(uint32_t cols, uint32_t rows) { Create(cols, rows); }
  virtual ~CMatrix() { Release(); }
  CMatrix(const CMatrix&) = delete;
  CMatrix& operator=(const CMatrix&) = delete;

  // Throws CV_MATRIX_ERROR 2 when the data cannot be allocated (a matrix
  // without elements, or one beyond 32-bit byte counts, among them).
  void Create(uint32_t cols, uint32_t rows);
  // Refers to outside rows, which are never freed. Throws 4 for null data,
  // no rows or columns, or cols above stride.
  void Attach(float* data, uint32_t cols, uint32_t rows, uint32_t stride);
  // The row table (built on the first call); null without data.
  float** Rows();
  // Copies other's elements: one block when stride and rows agree, row by
  // row when cols and rows agree, else throws 3. An empty matrix is first
  // created at other's size.
  CMatrix& Assign(const CMatrix& other);
  void Release();

  uint32_t Cols() const { return m_cols; }
  uint32_t RowCount() const { return m_rows; }
  uint32_t Stride() const { return m_stride; }
  bool External() const { return m_external != 0; }
  float* Data() const { return m_data; }

private:
  void BuildRowTable();

  uint32_t m_cols = 0;
  uint32_t m_rows = 0;
  uint32_t m_stride = 0;
  uint32_t m_external = 0;
  float* m_data = nullptr;
  float** m_rowTable = nullptr;
};

// Pivot thresholds: 20 times the single- and double-precision epsilons.
constexpr double kCholeskyTauF = 2.384185791015625e-06;
constexpr double kCholeskyTauD = 4.440892098500626e-15;

// The routines below return 1 on success and 0 on failure, leaving the
// matrix as far as they got. Null rows give 0 where n asks for rows.
int CholeskyDecompose(float** a, int32_t n);
int CholeskyDecompose(double** a, int32_t n);
int CholeskyDecomposeCoarse(float** a, int32_t n);
int CholeskyByRows(float** a, uint32_t n);
int CholeskyAppendRows(float** a, uint32_t first, uint32_t count);
int CholeskyDecomposeOuter(double** a, int32_t n);
int IncompleteCholesky(double** a, int32_t n);
int PivotedCholesky(double** a, int32_t n, int32_t* perm, int32_t* rank);
int CholeskySolve(float** l, int32_t n, const float* b, float* x);
int CholeskySolve(double** l, int32_t n, const double* b, double* x);
int ForwardSubstitute(double** l, int32_t n, const double* b, double* y);
int InvertLowerTriangular(float** l, int32_t n);
int InvertLowerTriangular(double** l, int32_t n);
// out = L^T L; out must not be l.
void LowerTransposeProduct(float** out, float** l, int32_t n);
void LowerTransposeProduct(double** out, double** l, int32_t n);
