// Small single-precision matrix kit of the face model: row-pointer matrices
// and vectors over a CAlignedAllocator, least squares through the normal
// equations, and 4 x 4 inversion by Gauss-Jordan elimination. Every work
// array comes from the caller's allocator and goes back before returning.
#pragma once

#include <cstdint>

#include "imaging/imaging.h"

// Row-pointer table over an 8-bit image buffer. The table itself comes from
// the buffer's allocator (or a shared default one for hand-built views).
class CImageRows {
public:
  explicit CImageRows(const CImageBuffer& buffer);
  CImageRows(const CImageRows&) = delete;
  CImageRows& operator=(const CImageRows&) = delete;
  virtual ~CImageRows();

  // Null when the buffer has no pixels or the table could not be allocated.
  uint8_t* const* Rows() const { return m_rows; }
  int32_t Count() const { return m_count; }
  uint8_t* operator[](int32_t row) const { return m_rows[row]; }

private:
  CAlignedAllocator* m_pAllocator = nullptr;
  uint8_t** m_rows = nullptr;
  int32_t m_count = 0;
};

// rows x columns floats in one block, row r at r x columns; the table of row
// pointers is a second block. Null when either allocation fails or a size
// overflows 32 bits.
float** AllocMatrix(uint32_t columns, uint32_t rows, uint32_t alignment, CAlignedAllocator* allocator);
void FreeMatrix(float** rows, CAlignedAllocator* allocator);

class CRowMatrix {
public:
  CRowMatrix() = default;
  // Owns a fresh matrix from the allocator (check Valid()).
  CRowMatrix(uint32_t columns, uint32_t rows, uint32_t alignment, CAlignedAllocator* allocator);
  // Wraps the caller's rows; frees nothing.
  CRowMatrix(float** rows, uint32_t columns, uint32_t rowCount);
  CRowMatrix(const CRowMatrix&) = delete;
  CRowMatrix& operator=(const CRowMatrix&) = delete;
  virtual ~CRowMatrix() { Release(); }

  void Release();
  bool Valid() const { return m_rows != nullptr; }
  float** Rows() const { return m_rows; }
  float* operator[](uint32_t row) const { return m_rows[row]; }
  uint32_t ColumnCount() const { return m_columnCount; }
  uint32_t RowCount() const { return m_rowCount; }

private:
  uint32_t m_columnCount = 0;
  uint32_t m_rowCount = 0;
  float** m_rows = nullptr;
  CAlignedAllocator* m_pAllocator = nullptr;
  bool m_owned = false;
};

class CAlignedVector {
public:
  CAlignedVector(CAlignedAllocator* allocator, uint32_t alignment)
      : m_pAllocator(allocator), m_alignment(alignment), m_owned(true) {}
  // A view over count caller values; frees nothing.
  CAlignedVector(float* values, uint32_t count)
      : m_pData(values), m_pWrite(values), m_pEnd(values + count), m_count(count) {}
  CAlignedVector(const CAlignedVector&) = delete;
  CAlignedVector& operator=(const CAlignedVector&) = delete;
  virtual ~CAlignedVector() { Release(); }

  // Releases the old data and takes count values set to value; false when
  // memory is short (the vector is then empty).
  bool Assign(uint32_t count, float value);
  void Release();

  float* Data() const { return m_pData; }
  uint32_t Count() const { return m_count; }
  float& operator[](uint32_t i) const { return m_pData[i]; }

private:
  float* m_pData = nullptr;
  float* m_pWrite = nullptr;
  float* m_pEnd = nullptr;
  uint32_t m_count = 0;
  CAlignedAllocator* m_pAllocator = nullptr;
  uint32_t m_alignment = 4;
  bool m_owned = false;
};

// N[i][j] = sum over k < m of A[k][i] A[k][j], i, j < n.
void NormalMatrix(float* const* a, uint32_t n, uint32_t m, float* const* normal);
// N = U^T U in place, U in the upper triangle; false only on a negative
// pivot (a zero pivot goes on and yields infinities).
bool CholeskyUpper(float* const* normal, uint32_t n);
// Solves U^T y = c.
void ForwardSubstitute(float* const* u, const float* c, float* y, uint32_t n);
// Solves U x = y.
void BackSubstitute(float* const* u, const float* y, float* x, uint32_t n);
// result[j] = sum over i < m of A[i][j] b[i], j < n; false when memory is short.
bool MultiplyTransposed(float* const* a, uint32_t m, uint32_t n, const float* b, CAlignedVector& result);
// Least-squares solution of A x = b (A: m rows, n columns). False, x
// untouched, on a negative Cholesky pivot or when memory is short.
bool SolveNormalEquations(float* const* a, uint32_t n, uint32_t m, const float* b, float* x,
                          CAlignedAllocator* allocator);
// Full-pivoting Gauss-Jordan: a (n x n) becomes its inverse, b (n x m) the
// solutions of a X = b. False on an exactly zero pivot or when memory is short.
bool GaussJordan(float* const* a, uint32_t n, float* const* b, uint32_t m, CAlignedAllocator* allocator);
// result = source^-1 for row-major 4 x 4 matrices; on false result holds a
// partly reduced matrix.
bool InvertMatrix(const float source[16], float result[16], CAlignedAllocator* allocator);
