// Integer arithmetic of the warp path's scanline walks: division by small
// divisors through reciprocal tables, the order of a triangle's corners, and
// values stepped along an edge row by row (rows sampled at y = 64 r in 26.6).
#pragma once

#include <array>
#include <cstdint>

// For each divisor d below 592: the multiplier M, and kind << 8 | shift.
// Kind 1: d = 2^shift (M = d - 1); kind 2: the multiplier is 2^31 or more
// and the dividend is added back after the high multiply; kind 3 otherwise;
// divisor 0 has kind 0.
constexpr int32_t kWarpTableDivisors = 592;
extern const std::array<int32_t, kWarpTableDivisors> DivisorMagicTable;
extern const std::array<uint16_t, kWarpTableDivisors> DivisorShiftTable;

// n / d truncated toward zero through the tables; d in 1..591.
inline int32_t DivideByTable(int32_t n, int32_t d) {
  const int32_t m = DivisorMagicTable[d];
  const int kind = DivisorShiftTable[d] >> 8, shift = DivisorShiftTable[d] & 0xFF;
  const int32_t negative = n < 0 ? 1 : 0;
  if (kind == 1) return static_cast<int32_t>((int64_t{n} + (negative ? m : 0)) >> shift);
  int64_t high = (int64_t{m} * n) >> 32;
  if (kind == 2) high += n;
  return static_cast<int32_t>((high >> shift) + negative);
}

// n / d truncated toward zero for d > 0: the tables when they apply, else a
// plain division (the same quotient).
inline int64_t WarpDivide(int64_t n, int32_t d) {
  if (d < kWarpTableDivisors && n >= INT32_MIN && n <= INT32_MAX) return DivideByTable(static_cast<int32_t>(n), d);
  return n / d;
}

// Corners 0, 1, 2 put in order by y: top, middle, bottom.
struct CornerOrder {
  int top, middle, bottom;
};

inline CornerOrder OrderCorners(int32_t y0, int32_t y1, int32_t y2) {
  const int32_t d1 = y1 - y0, d2 = y2 - y0;
  if (d1 < 0 && d2 < 0) return d2 < d1 ? CornerOrder{2, 1, 0} : CornerOrder{1, 2, 0};
  if (d1 < 0) return CornerOrder{1, 0, 2};
  if (d2 < 0) return CornerOrder{2, 0, 1};
  return d2 < d1 ? CornerOrder{0, 2, 1} : CornerOrder{0, 1, 2};
}

// N values along an edge from corner a to corner b (h = yb - ya > 0): set
// up at the first row the edge serves, then stepped by 64 (b - a) / h per
// row. Rows served lie in [ya, yb), so the values stay between a and b.
template <int N>
struct WarpEdge {
  int32_t value[N];
  int32_t step[N];

  void Start(int32_t rowY, int32_t ya, int32_t yb, const int32_t* a, const int32_t* b) {
    const int32_t h = yb - ya;
    const int64_t t = int64_t{rowY} - ya;
    for (int k = 0; k < N; ++k) {
      const int64_t delta = int64_t{b[k]} - a[k];
      value[k] = static_cast<int32_t>(WarpDivide(t * delta + int64_t{h} * a[k], h));
      step[k] = static_cast<int32_t>(WarpDivide(64 * delta, h));
    }
  }

  void Advance() {
    for (int k = 0; k < N; ++k) value[k] += step[k];
  }
};

// Rows of one triangle from the first at or below the top: the upper part
// (long edge and top-to-middle edge) while 64 r < upperEnd, then the lower
// part (long edge and middle-to-bottom edge) while 64 r < lowerEnd. The
// long edge lies on the left when c > 0. Calls row(r, left, right) per row.
// Corner values: index 0 is y, the rest are walked (x first).
template <int N, typename Row>
void WalkTriangleRows(const int32_t* const corners[3], const CornerOrder& order, int64_t c, int32_t firstRow,
                      int32_t upperEnd, int32_t lowerEnd, Row&& row) {
  const int32_t* top = corners[order.top];
  const int32_t* middle = corners[order.middle];
  const int32_t* bottom = corners[order.bottom];
  const bool longLeft = c > 0;
  WarpEdge<N> longEdge, shortEdge;
  int32_t r = firstRow;
  bool longStarted = false;
  auto startLong = [&] {
    if (!longStarted) longEdge.Start(64 * r, top[0], bottom[0], top + 1, bottom + 1);
    longStarted = true;
  };
  if (middle[0] != top[0] && int64_t{64} * r < upperEnd) {
    startLong();
    shortEdge.Start(64 * r, top[0], middle[0], top + 1, middle + 1);
    for (; int64_t{64} * r < upperEnd; ++r) {
      row(r, longLeft ? longEdge : shortEdge, longLeft ? shortEdge : longEdge);
      longEdge.Advance();
      shortEdge.Advance();
    }
  }
  if (bottom[0] != middle[0] && int64_t{64} * r < lowerEnd) {
    startLong();
    shortEdge.Start(64 * r, middle[0], bottom[0], middle + 1, bottom + 1);
    for (; int64_t{64} * r < lowerEnd; ++r) {
      row(r, longLeft ? longEdge : shortEdge, longLeft ? shortEdge : longEdge);
      longEdge.Advance();
      shortEdge.Advance();
    }
  }
}
