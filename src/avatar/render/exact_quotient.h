// Truncated integer quotients of several lanes at once by one divisor,
// through a multiplication by a tabled reciprocal when the divisor is small
// (the common case: short edges and rows of small triangles) and a double
// division otherwise; both give exactly the integer quotient.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace exact_quotient {

// For integers |n| < 2^31 and 0 < d < kReciprocals, n * (1 / d)(1 + b) with
// b in [2^-41, 2^-39] (rounding of the table value and of the product
// included) lies on the far side of n / d from zero by less than
// |n / d| 2^-38 < 2^-7 / d. A whole n / d therefore truncates to itself, and
// any other quotient lies at least 1 / d below the next integer in
// magnitude, which the bias cannot reach: truncation gives exactly the
// integer quotient. Without the bias a whole quotient could come out just
// below itself.
constexpr int32_t kReciprocals = 256;
struct ReciprocalTable {
  double value[kReciprocals];
};
constexpr ReciprocalTable MakeReciprocals() {
  ReciprocalTable table{};
  for (int32_t d = 1; d < kReciprocals; ++d) table.value[d] = (1.0 / d) * (1.0 + 0x1p-40);
  return table;
}
inline constexpr ReciprocalTable kReciprocal = MakeReciprocals();

// Division of lanes holding integers n (|n| < 2^31) by d != 0; truncate the
// result (cvttpd) for n / d rounded toward zero. Larger divisors divide: a
// double quotient of integers below 2^31 cannot round across an integer
// (it lies at least 1 / |d| from the next one, more than half an ulp).
class CDivisor {
public:
  explicit CDivisor(int32_t d) {
    const uint32_t magnitude = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
    m_small = magnitude < static_cast<uint32_t>(kReciprocals);
    if (m_small) {
      const double r = kReciprocal.value[magnitude];
      m_factor = _mm_set1_pd(d < 0 ? -r : r);
    } else {
      m_factor = _mm_set1_pd(static_cast<double>(d));
    }
  }
  __m128d Apply(__m128d n) const { return m_small ? _mm_mul_pd(n, m_factor) : _mm_div_pd(n, m_factor); }
  // Both lanes of n / d truncated, as 32-bit integers in lanes 0 and 1.
  __m128i Quotients(__m128i n) const { return _mm_cvttpd_epi32(Apply(_mm_cvtepi32_pd(n))); }

private:
  __m128d m_factor;
  bool m_small;
};

}  // namespace exact_quotient
