// Small dense linear systems of the face-model tools (double precision).
#pragma once

#include <cmath>
#include <utility>
#include <vector>

// Solves a x = b (a: n x n, row-major) for every column in columns, by
// Gauss-Jordan elimination with partial pivoting; false when singular.
inline bool SolveDense(std::vector<double> a, std::vector<std::vector<double>>& columns, int n) {
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    }
    if (std::fabs(a[pivot * n + c]) < 1e-12) return false;
    if (pivot != c) {
      for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
      for (auto& col : columns) std::swap(col[c], col[pivot]);
    }
    for (int r = 0; r < n; ++r) {
      if (r == c || a[r * n + c] == 0.0) continue;
      double f = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      for (auto& col : columns) col[r] -= f * col[c];
    }
  }
  for (auto& col : columns) {
    for (int r = 0; r < n; ++r) col[r] /= a[r * n + r];
  }
  return true;
}
