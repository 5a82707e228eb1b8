/*
 * Implements the row-pointer image and matrix wrappers and the solvers built on them. AllocMatrix
 * lays a matrix out as one float block plus a row-pointer table, both from the caller's allocator.
 * CRowMatrix and CAlignedVector release what they own in their destructors, so the solvers can
 * return early without leaking. SolveNormalEquations chains NormalMatrix, CholeskyUpper,
 * MultiplyTransposed and the two substitutions. InvertMatrix hands GaussJordan a copy of the
 * source and a column of ones.
 */
#include "facetrack/linear_algebra.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// This function-local static is built on first use and shared by every CImageRows whose buffer
// names no allocator.
CAlignedAllocator* DefaultAllocator() {
  static CAlignedAllocator allocator;
  return &allocator;
}

}  // namespace

CImageRows::CImageRows(const CImageBuffer& buffer) {
  // The allocator is chosen before any early return, so the destructor always has one. On any
  // failure the table stays null and Count() stays 0.
  m_pAllocator = buffer.allocator != nullptr ? buffer.allocator : DefaultAllocator();
  if (buffer.pixels == nullptr || buffer.height <= 0) return;
  uint64_t bytes = static_cast<uint64_t>(buffer.height) * sizeof(uint8_t*);
  if (bytes > UINT32_MAX) return;
  m_rows = static_cast<uint8_t**>(m_pAllocator->Alloc(static_cast<uint32_t>(bytes), alignof(uint8_t*)));
  if (m_rows == nullptr) return;
  m_count = buffer.height;
  for (int32_t i = 0; i < m_count; ++i) m_rows[i] = buffer.Row(i);
}

CImageRows::~CImageRows() {
  if (m_rows != nullptr) m_pAllocator->Free(m_rows);
}

float** AllocMatrix(uint32_t columns, uint32_t rows, uint32_t alignment, CAlignedAllocator* allocator) {
  if (allocator == nullptr || rows == 0) return nullptr;
  uint64_t blockBytes = static_cast<uint64_t>(columns) * rows * sizeof(float);
  uint64_t tableBytes = static_cast<uint64_t>(rows) * sizeof(float*);
  if (blockBytes > UINT32_MAX || tableBytes > UINT32_MAX) return nullptr;
  // A matrix without columns still gets a block, so that row 0 marks it.
  auto* block = static_cast<float*>(allocator->Alloc(blockBytes == 0 ? 1u : static_cast<uint32_t>(blockBytes), alignment));
  if (block == nullptr) return nullptr;
  auto** table = static_cast<float**>(allocator->Alloc(static_cast<uint32_t>(tableBytes), alignof(float*)));
  if (table == nullptr) {
    allocator->Free(block);
    return nullptr;
  }
  // Row r starts r x columns floats into the block, so with 3 columns row 1 is at block + 3.
  // FreeMatrix relies on row 0 being the start of the block.
  for (uint32_t r = 0; r < rows; ++r) table[r] = block + static_cast<size_t>(r) * columns;
  return table;
}

// Valid only for tables from AllocMatrix: row 0 is freed as the float block, then the table itself
// is freed.
void FreeMatrix(float** rows, CAlignedAllocator* allocator) {
  if (rows == nullptr || allocator == nullptr) return;
  allocator->Free(rows[0]);
  allocator->Free(rows);
}

CRowMatrix::CRowMatrix(uint32_t columns, uint32_t rows, uint32_t alignment, CAlignedAllocator* allocator)
    : m_pAllocator(allocator), m_owned(true) {
  m_rows = AllocMatrix(columns, rows, alignment, allocator);
  if (m_rows != nullptr) {
    m_columnCount = columns;
    m_rowCount = rows;
  }
}

CRowMatrix::CRowMatrix(float** rows, uint32_t columns, uint32_t rowCount)
    : m_columnCount(columns), m_rowCount(rowCount), m_rows(rows) {}

// Non-owning matrices are only forgotten. Owning ones free both blocks through the allocator given
// at construction.
void CRowMatrix::Release() {
  if (m_owned) FreeMatrix(m_rows, m_pAllocator);
  m_rows = nullptr;
  m_columnCount = 0;
  m_rowCount = 0;
}

bool CAlignedVector::Assign(uint32_t count, float value) {
  Release();
  // A view (m_owned false) never allocates, and Release above left its pointers in place.
  if (!m_owned || m_pAllocator == nullptr) return false;
  uint64_t bytes = static_cast<uint64_t>(count) * sizeof(float);
  if (bytes > UINT32_MAX) return false;
  // A zero count still allocates one byte, so Data() is not null on success.
  m_pData = static_cast<float*>(m_pAllocator->Alloc(bytes == 0 ? 1u : static_cast<uint32_t>(bytes), m_alignment));
  if (m_pData == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) m_pData[i] = value;
  m_count = count;
  m_pWrite = m_pData + count;
  m_pEnd = m_pData + count;
  return true;
}

void CAlignedVector::Release() {
  if (m_owned && m_pData != nullptr && m_pAllocator != nullptr) m_pAllocator->Free(m_pData);
  if (m_owned) {
    m_pData = nullptr;
    m_pWrite = nullptr;
    m_pEnd = nullptr;
    m_count = 0;
  }
}

void NormalMatrix(float* const* a, uint32_t n, uint32_t m, float* const* normal) {
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      double sum = 0.0;
      for (uint32_t k = 0; k < m; ++k) sum += static_cast<double>(a[k][i]) * a[k][j];
      normal[i][j] = static_cast<float>(sum);
    }
  }
}

// Factorises row by row. It takes the root of the pivot, divides the rest of row i by it, then
// subtracts that row's outer product from the remaining upper triangle. Only k >= j is updated, so
// the lower triangle keeps NormalMatrix's values. For [[4, 2], [2, 5]] this gives u00 = 2 and u01
// = 1, then 5 - 1 = 4 gives u11 = 2.
bool CholeskyUpper(float* const* normal, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (normal[i][i] < 0.0f) return false;
    normal[i][i] = std::sqrt(normal[i][i]);
    for (uint32_t j = i + 1; j < n; ++j) normal[i][j] /= normal[i][i];
    for (uint32_t j = i + 1; j < n; ++j) {
      for (uint32_t k = j; k < n; ++k) normal[j][k] -= normal[i][j] * normal[i][k];
    }
  }
  return true;
}

// U^T is lower triangular, so its row i is column i of U, which is read as u[k][i].
void ForwardSubstitute(float* const* u, const float* c, float* y, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    double sum = c[i];
    for (uint32_t k = 0; k < i; ++k) sum -= static_cast<double>(u[k][i]) * y[k];
    y[i] = static_cast<float>(sum / u[i][i]);
  }
}

void BackSubstitute(float* const* u, const float* y, float* x, uint32_t n) {
  // The test i-- > 0 counts from n - 1 down to 0 without wrapping the unsigned index.
  for (uint32_t i = n; i-- > 0;) {
    double sum = y[i];
    for (uint32_t k = i + 1; k < n; ++k) sum -= static_cast<double>(u[i][k]) * x[k];
    x[i] = static_cast<float>(sum / u[i][i]);
  }
}

bool MultiplyTransposed(float* const* a, uint32_t m, uint32_t n, const float* b, CAlignedVector& result) {
  if (!result.Assign(n, 0.0f)) return false;
  for (uint32_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (uint32_t i = 0; i < m; ++i) sum += static_cast<double>(a[i][j]) * b[i];
    result[j] = static_cast<float>(sum);
  }
  return true;
}

bool SolveNormalEquations(float* const* a, uint32_t n, uint32_t m, const float* b, float* x,
                          CAlignedAllocator* allocator) {
  // n = 0 fails here, since the matrix gets n rows. The matrix and vectors are freed by their
  // destructors on every return.
  CRowMatrix normal(n, n, 4, allocator);
  if (!normal.Valid()) return false;
  NormalMatrix(a, n, m, normal.Rows());
  if (!CholeskyUpper(normal.Rows(), n)) return false;
  CAlignedVector c(allocator, 4);
  CAlignedVector y(allocator, 4);
  // c = A^T b; solving U^T y = c and then U x = y gives N x = A^T b.
  if (!MultiplyTransposed(a, m, n, b, c) || !y.Assign(n, 0.0f)) return false;
  ForwardSubstitute(normal.Rows(), c.Data(), y.Data(), n);
  BackSubstitute(normal.Rows(), y.Data(), x, n);
  return true;
}

bool GaussJordan(float* const* a, uint32_t n, float* const* b, uint32_t m, CAlignedAllocator* allocator) {
  if (allocator == nullptr) return false;
  uint64_t bytes = static_cast<uint64_t>(n == 0 ? 1 : n) * sizeof(int32_t);
  if (bytes > UINT32_MAX) return false;
  auto* columnIndex = static_cast<int32_t*>(allocator->Alloc(static_cast<uint32_t>(bytes), 4));
  auto* rowIndex = static_cast<int32_t*>(allocator->Alloc(static_cast<uint32_t>(bytes), 4));
  auto* pivotCount = static_cast<int32_t*>(allocator->Alloc(static_cast<uint32_t>(bytes), 4));
  bool ok = columnIndex != nullptr && rowIndex != nullptr && pivotCount != nullptr;
  if (ok) std::memset(pivotCount, 0, static_cast<size_t>(bytes));
  for (uint32_t pass = 0; ok && pass < n; ++pass) {
    // Among equal magnitudes the last one in row-major order wins (>=).
    float best = 0.0f;
    uint32_t r = 0;
    uint32_t c = 0;
    // A pivot at (r, c) is swapped into row c, so row j has been a pivot row exactly when column j
    // has been a pivot column. pivotCount therefore skips both.
    for (uint32_t j = 0; j < n; ++j) {
      if (pivotCount[j] == 1) continue;
      for (uint32_t k = 0; k < n; ++k) {
        if (pivotCount[k] != 0) continue;
        // Comparing with >= against a start of 0 means an all-zero remainder still yields a pivot
        // position, which the zero check below then rejects.
        if (std::fabs(a[j][k]) >= best) {
          best = std::fabs(a[j][k]);
          r = j;
          c = k;
        }
      }
    }
    ++pivotCount[c];
    if (r != c) {
      for (uint32_t k = 0; k < n; ++k) std::swap(a[r][k], a[c][k]);
      for (uint32_t k = 0; k < m; ++k) std::swap(b[r][k], b[c][k]);
    }
    rowIndex[pass] = static_cast<int32_t>(r);
    columnIndex[pass] = static_cast<int32_t>(c);
    if (a[c][c] == 0.0f) {
      ok = false;
      break;
    }
    float p = 1.0f / a[c][c];
    // Setting the pivot to 1 before scaling leaves 1 / pivot in its place, so the inverse builds
    // up inside a. Likewise each eliminated column entry is set to 0 before subtracting and ends
    // as -f / pivot.
    a[c][c] = 1.0f;
    for (uint32_t k = 0; k < n; ++k) a[c][k] *= p;
    for (uint32_t k = 0; k < m; ++k) b[c][k] *= p;
    for (uint32_t l = 0; l < n; ++l) {
      if (l == c) continue;
      float f = a[l][c];
      a[l][c] = 0.0f;
      for (uint32_t k = 0; k < n; ++k) a[l][k] -= f * a[c][k];
      for (uint32_t k = 0; k < m; ++k) b[l][k] -= f * b[c][k];
    }
  }
  if (ok) {
    // The row swaps permuted the inverse's columns, and undoing them as column swaps in reverse
    // pass order restores it.
    for (uint32_t pass = n; pass-- > 0;) {
      if (rowIndex[pass] == columnIndex[pass]) continue;
      for (uint32_t k = 0; k < n; ++k) std::swap(a[k][rowIndex[pass]], a[k][columnIndex[pass]]);
    }
  }
  if (columnIndex != nullptr) allocator->Free(columnIndex);
  if (rowIndex != nullptr) allocator->Free(rowIndex);
  if (pivotCount != nullptr) allocator->Free(pivotCount);
  return ok;
}

bool InvertMatrix(const float source[16], float result[16], CAlignedAllocator* allocator) {
  std::memcpy(result, source, 16 * sizeof(float));
  // The rows point into result, so the inverse is written there in place.
  float* rows[4] = {result, result + 4, result + 8, result + 12};
  // GaussJordan needs a right-hand side, so a 4 x 1 column of ones serves. Its solution is dropped
  // with the matrix.
  CRowMatrix ones(1, 4, 4, allocator);
  if (!ones.Valid()) return false;
  for (uint32_t r = 0; r < 4; ++r) ones[r][0] = 1.0f;
  return GaussJordan(rows, 4, ones.Rows(), 1, allocator);
}
