/*
 * Holds row-padded float matrices whose row table gives the row pointers the Cholesky routines
 * take, and implements those routines in place. CMatrix::Create and Attach release what was held,
 * set the data and then build the table; Release frees what the matrix owns. The decompositions
 * write a lower factor L, and CholeskySolve, InvertLowerTriangular and LowerTransposeProduct read
 * only the lower triangle, so a factor from one feeds the others. A failure returns 0 with the
 * rows partly overwritten.
 */
#include "imaging/matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "imaging/aligned_memory.h"

namespace {

// Rows are padded to a multiple of 16 floats: 20 columns give a stride of 32, and Create then
// allocates 32 x rows x 4 bytes.
constexpr uint32_t kStrideFloats = 16;
// The single-precision value of 0.001.
constexpr double kCoarseThreshold = 0.0010000000474974513;

}  // namespace

// kMatrixNotSupported has no case of its own, so it reads "Not Support" through the default.
const char* CV_MATRIX_ERROR::Message() const {
  switch (m_code) {
    case kMatrixOk: return "ok\r\n";
    case kMatrixOutOfRange: return "Out of matrix operation detected.\r\n";
    case kMatrixNoMemory: return "Can't allocate memory.\r\n";
    case kMatrixIncompatible: return "Uncompatible matrix operation.\r\n";
    case kMatrixInvalid: return "Invalid matrix.\r\n";
    default: return "Not Support";
  }
}

// Release runs first, so a Create that throws leaves the matrix empty rather than holding its old
// data. A zero column or row count gives zero bytes and throws kMatrixNoMemory; only the padding
// columns are zeroed, not the elements.
void CMatrix::Create(uint32_t cols, uint32_t rows) {
  Release();
  const uint64_t stride = (static_cast<uint64_t>(cols) + kStrideFloats - 1) / kStrideFloats * kStrideFloats;
  const uint64_t bytes = stride * rows * sizeof(float);
  if (bytes == 0 || bytes > UINT32_MAX) throw CV_MATRIX_ERROR(kMatrixNoMemory);
  m_data = static_cast<float*>(AlignedAlloc64(static_cast<uint32_t>(bytes)));
  if (m_data == nullptr) throw CV_MATRIX_ERROR(kMatrixNoMemory);
  m_cols = cols;
  m_rows = rows;
  m_stride = static_cast<uint32_t>(stride);
  for (uint32_t i = 0; i < rows; ++i) {
    // Clears columns cols to stride - 1 of each row; with cols a multiple of 16 this clears
    // nothing.
    std::memset(m_data + static_cast<size_t>(i) * m_stride + cols, 0, (m_stride - cols) * sizeof(float));
  }
  BuildRowTable();
}

// Arguments are checked before Release, so a refused Attach keeps the current matrix. m_external
// stops Release from freeing the outside data, but the row table built here belongs to this object
// and is freed.
void CMatrix::Attach(float* data, uint32_t cols, uint32_t rows, uint32_t stride) {
  if (data == nullptr || cols == 0 || rows == 0 || cols > stride) throw CV_MATRIX_ERROR(kMatrixInvalid);
  Release();
  m_data = data;
  m_cols = cols;
  m_rows = rows;
  m_stride = stride;
  m_external = 1;
  BuildRowTable();
}

// An existing table is kept; Create and Attach both run Release first, which nulls it, so they
// always build a fresh one. Row i points i x stride floats past the data.
void CMatrix::BuildRowTable() {
  if (m_data == nullptr) throw CV_MATRIX_ERROR(kMatrixInvalid);
  if (m_rowTable != nullptr) return;
  const uint64_t bytes = static_cast<uint64_t>(m_rows) * sizeof(float*);
  if (bytes == 0 || bytes > UINT32_MAX) throw CV_MATRIX_ERROR(kMatrixNoMemory);
  m_rowTable = static_cast<float**>(AlignedAlloc64(static_cast<uint32_t>(bytes)));
  if (m_rowTable == nullptr) throw CV_MATRIX_ERROR(kMatrixNoMemory);
  for (uint32_t i = 0; i < m_rows; ++i) m_rowTable[i] = m_data + static_cast<size_t>(i) * m_stride;
}

float** CMatrix::Rows() {
  if (m_data == nullptr) return nullptr;
  BuildRowTable();
  return m_rowTable;
}

// A same-stride copy moves the padding too; a row-by-row copy moves cols floats a row and leaves
// this matrix's padding as it was. Creating from an empty other throws kMatrixNoMemory, as Create
// does for no elements.
CMatrix& CMatrix::Assign(const CMatrix& other) {
  if (&other == this) return *this;
  if (m_data == nullptr) Create(other.m_cols, other.m_rows);
  if (m_stride == other.m_stride && m_rows == other.m_rows) {
    std::memcpy(m_data, other.m_data, static_cast<size_t>(m_rows) * m_stride * sizeof(float));
  } else if (m_cols == other.m_cols && m_rows == other.m_rows) {
    for (uint32_t i = 0; i < m_rows; ++i) {
      std::memcpy(m_data + static_cast<size_t>(i) * m_stride, other.m_data + static_cast<size_t>(i) * other.m_stride,
                  m_cols * sizeof(float));
    }
  } else {
    throw CV_MATRIX_ERROR(kMatrixIncompatible);
  }
  return *this;
}

// AlignedFree64 takes the address of a pointer, so a local copy is passed and the members are
// cleared afterwards.
void CMatrix::Release() {
  if (m_data != nullptr && m_external == 0) {
    void* data = m_data;
    AlignedFree64(&data);
  }
  if (m_rowTable != nullptr) {
    void* table = m_rowTable;
    AlignedFree64(&table);
  }
  m_cols = m_rows = m_stride = m_external = 0;
  m_data = nullptr;
  m_rowTable = nullptr;
}

namespace {

// Column-by-column factor reading the upper triangle; fails when a pivot
// falls below the threshold (a NaN pivot does not).
template <class T>
int DecomposeColumns(T** a, int32_t n, double threshold, bool failAtOrBelow) {
  // Reads A from the diagonal and upper triangle and writes L on and below the diagonal, leaving
  // the entries above it unchanged. For [[4, 2], [2, 3]]: a[0][0] = 2, a[1][0] = 2 / 2 = 1,
  // a[1][1] = sqrt(3 - 1) = 1.414.
  if (n < 1) return 1;
  if (a == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i; j < n; ++j) {
      double s = a[i][j];
      for (int32_t k = 0; k < i; ++k) s -= static_cast<double>(a[i][k]) * a[j][k];
      if (j == i) {
        // The coarse variant also fails on a pivot equal to its threshold; the others pass a pivot
        // exactly at tau.
        if (failAtOrBelow ? s <= threshold : s < threshold) return 0;
        a[i][i] = static_cast<T>(std::sqrt(s));
      } else {
        a[j][i] = static_cast<T>(s / a[i][i]);
      }
    }
  }
  return 1;
}

// Right-looking factor; `incomplete` skips non-positive pivots and touches
// only entries that are not 0.
int DecomposeOuter(double** a, int32_t n, bool incomplete) {
  if (n < 1) return 1;
  if (a == nullptr) return 0;
  for (int32_t k = 0; k < n; ++k) {
    const double p = a[k][k];
    // A negative pivot fails the strict factor; a zero or NaN pivot is skipped in both modes,
    // leaving column k unscaled and the trailing entries unchanged.
    if (p < 0 && !incomplete) return 0;
    if (!(p > 0)) continue;
    a[k][k] = std::sqrt(p);
    const double inverse = 1.0 / a[k][k];
    for (int32_t i = k + 1; i < n; ++i) {
      // In incomplete mode zeros stay zero, so the factor keeps the sparsity pattern of A.
      if (!incomplete || a[i][k] != 0) a[i][k] *= inverse;
    }
    for (int32_t j = k + 1; j < n; ++j) {
      for (int32_t i = j; i < n; ++i) {
        if (!incomplete || a[i][j] != 0) a[i][j] -= a[j][k] * a[i][k];
      }
    }
  }
  return 1;
}

// Solves L y = b forward into x, then L^T x = y backward in place, both from the lower triangle. A
// diagonal below the threshold stops the forward pass with x partly written.
template <class T>
int Solve(T** l, int32_t n, const T* b, T* x, double threshold) {
  if (n < 1) return 1;
  if (l == nullptr || b == nullptr || x == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (std::fabs(static_cast<double>(l[i][i])) < threshold) return 0;
    double s = b[i];
    for (int32_t k = 0; k < i; ++k) s -= static_cast<double>(l[i][k]) * x[k];
    x[i] = static_cast<T>(s / l[i][i]);
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double s = x[i];
    for (int32_t k = i + 1; k < n; ++k) s -= static_cast<double>(l[k][i]) * x[k];
    x[i] = static_cast<T>(s / l[i][i]);
  }
  return 1;
}

// A diagonal entry below the threshold fails; with threshold 0 only an
// exact 0 does.
template <class T>
bool TooSmall(T v, double threshold) {
  return threshold > 0 ? std::fabs(static_cast<double>(v)) < threshold : v == 0;
}

// For each column j the diagonal becomes its reciprocal first. The entries below it use the
// already inverted column j of rows j to i - 1 and the not yet replaced entries of row i. For L =
// [[2, 0], [1, 4]]: l[0][0] = 0.5, l[1][0] = -(1 x 0.5) / 4 = -0.125, l[1][1] = 0.25.
template <class T>
int InvertLower(T** l, int32_t n, double threshold) {
  if (n < 1) return 1;
  if (l == nullptr) return 0;
  for (int32_t j = 0; j < n; ++j) {
    if (TooSmall(l[j][j], threshold)) return 0;
    l[j][j] = static_cast<T>(1.0 / l[j][j]);
    for (int32_t i = j + 1; i < n; ++i) {
      double s = 0;
      for (int32_t k = j; k < i; ++k) s -= static_cast<double>(l[i][k]) * l[k][j];
      if (TooSmall(l[i][i], threshold)) return 0;
      l[i][j] = static_cast<T>(s / l[i][i]);
    }
  }
  return 1;
}

template <class T>
void TransposeProduct(T** out, T** l, int32_t n) {
  // With out equal to l nothing is written, since each product reads entries of l that earlier
  // products would already have replaced.
  if (out == nullptr || l == nullptr || out == l) return;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      double s = 0;
      // k starts at the larger index because l is read as lower triangular; out receives the full
      // symmetric product.
      for (int32_t k = i > j ? i : j; k < n; ++k) s += static_cast<double>(l[k][i]) * l[k][j];
      out[i][j] = static_cast<T>(s);
    }
  }
}

}  // namespace

int CholeskyDecompose(float** a, int32_t n) { return DecomposeColumns(a, n, kCholeskyTauF, false); }
int CholeskyDecompose(double** a, int32_t n) { return DecomposeColumns(a, n, kCholeskyTauD, false); }
int CholeskyDecomposeCoarse(float** a, int32_t n) { return DecomposeColumns(a, n, kCoarseThreshold, true); }

int CholeskyByRows(float** a, uint32_t n) {
  if (a == nullptr || a[0] == nullptr || n == 0) return 0;
  // The negated test also fails a NaN first pivot.
  if (!(a[0][0] >= kCholeskyTauF)) return 0;
  a[0][0] = static_cast<float>(std::sqrt(static_cast<double>(a[0][0])));
  return n >= 2 ? CholeskyAppendRows(a, 1, n - 1) : 1;
}

int CholeskyAppendRows(float** a, uint32_t first, uint32_t count) {
  // Rows 0 to first - 1 must already hold a factor, since the loop divides by their diagonals;
  // first 0 is refused because CholeskyByRows sets row 0. end is 64-bit, so first + count cannot
  // wrap.
  if (a == nullptr || a[0] == nullptr || first == 0 || count == 0) return 0;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (uint64_t i = first; i < end; ++i) {
    for (uint64_t j = 0; j < i; ++j) {
      double s = a[i][j];
      for (uint64_t k = 0; k < j; ++k) s -= static_cast<double>(a[i][k]) * a[j][k];
      a[i][j] = static_cast<float>(s / a[j][j]);
    }
    double d = a[i][i];
    for (uint64_t j = 0; j < i; ++j) d -= static_cast<double>(a[i][j]) * a[i][j];
    if (d < kCholeskyTauF) return 0;
    a[i][i] = static_cast<float>(std::sqrt(d));
  }
  return 1;
}

int CholeskyDecomposeOuter(double** a, int32_t n) { return DecomposeOuter(a, n, false); }

int IncompleteCholesky(double** a, int32_t n) {
  // The factor's result is ignored: 1 comes back even when pivots were skipped.
  DecomposeOuter(a, n, true);
  return 1;
}

// Each step takes the largest remaining diagonal as pivot, swapping whole rows and columns and
// recording the swap in perm. A skipped step changes nothing, so once the largest remaining
// diagonal is not positive every later step is skipped too, and rank counts the positive pivots.
int PivotedCholesky(double** a, int32_t n, int32_t* perm, int32_t* rank) {
  if (n > 0 && (a == nullptr || perm == nullptr)) return 0;
  for (int32_t i = 0; i < n; ++i) perm[i] = i;
  int32_t count = 0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t m = k;
    for (int32_t i = k + 1; i < n; ++i) {
      if (a[i][i] > a[m][m]) m = i;
    }
    if (!(a[m][m] > 0)) continue;
    ++count;
    std::swap(perm[k], perm[m]);
    if (m != k) {
      for (int32_t j = 0; j < n; ++j) std::swap(a[k][j], a[m][j]);
      for (int32_t i = 0; i < n; ++i) std::swap(a[i][k], a[i][m]);
    }
    a[k][k] = std::sqrt(a[k][k]);
    const double inverse = 1.0 / a[k][k];
    for (int32_t i = k + 1; i < n; ++i) a[i][k] *= inverse;
    for (int32_t j = k + 1; j < n; ++j) {
      for (int32_t i = j; i < n; ++i) a[i][j] -= a[j][k] * a[i][k];
    }
  }
  if (rank != nullptr) *rank = count;
  return 1;
}

int CholeskySolve(float** l, int32_t n, const float* b, float* x) { return Solve(l, n, b, x, kCholeskyTauF); }
int CholeskySolve(double** l, int32_t n, const double* b, double* x) { return Solve(l, n, b, x, kCholeskyTauD); }

int ForwardSubstitute(double** l, int32_t n, const double* b, double* y) {
  if (n < 1) return 1;
  if (l == nullptr || b == nullptr || y == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    // Only an exact zero diagonal fails here, unlike CholeskySolve's threshold.
    if (l[i][i] == 0) return 0;
    double s = b[i];
    for (int32_t k = 0; k < i; ++k) s -= l[i][k] * y[k];
    y[i] = s / l[i][i];
  }
  return 1;
}

int InvertLowerTriangular(float** l, int32_t n) { return InvertLower(l, n, kCholeskyTauF); }
// The double inverse passes threshold 0, so TooSmall fails only an exact zero diagonal.
int InvertLowerTriangular(double** l, int32_t n) { return InvertLower(l, n, 0.0); }

void LowerTransposeProduct(float** out, float** l, int32_t n) { TransposeProduct(out, l, n); }
void LowerTransposeProduct(double** out, double** l, int32_t n) { TransposeProduct(out, l, n); }
