// Truncated quotients through tabled reciprocals against integer division,
// where a rounded product could fall on the wrong side of an integer: whole
// quotients, the numerators just past and just short of a multiple of the
// divisor, and the ends of the 32-bit range, for every tabled divisor of
// either sign and for divisors past the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "avatar/render/exact_quotient.h"

namespace {

// Both lanes of n / d through the divider.
void ExpectQuotients(int32_t a, int32_t b, int32_t d) {
  const exact_quotient::CDivisor divisor(d);
  alignas(16) int32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), divisor.Quotients(_mm_setr_epi32(a, b, 0, 0)));
  ASSERT_EQ(out[0], a / d) << a << " / " << d;
  ASSERT_EQ(out[1], b / d) << b << " / " << d;
}

TEST(ExactQuotient, MatchesIntegerDivisionAroundEveryMultipleNearTheRangeEnds) {
  constexpr int64_t kTop = INT32_MAX;
  std::vector<int32_t> divisors;
  for (int32_t d = 1; d <= exact_quotient::kReciprocals + 2; ++d) divisors.push_back(d), divisors.push_back(-d);
  for (int32_t d : {1000, 4095, 65537, 1 << 24, (1 << 25) - 1, INT32_MAX}) divisors.push_back(d), divisors.push_back(-d);
  std::mt19937 random(28);
  for (const int32_t d : divisors) {
    const int64_t magnitude = d < 0 ? -int64_t{d} : d;
    // Multiples k d near 0, near the top of the range and at random, each
    // with its neighbours; both signs of the numerator.
    std::vector<int64_t> multiples;
    for (int64_t k = 0; k < 40; ++k) multiples.push_back(k);
    for (int64_t k = kTop / magnitude; k > kTop / magnitude - 40 && k >= 0; --k) multiples.push_back(k);
    for (int i = 0; i < 40; ++i) multiples.push_back(std::uniform_int_distribution<int64_t>(0, kTop / magnitude)(random));
    for (const int64_t k : multiples)
      for (const int64_t offset : {int64_t{0}, int64_t{1}, magnitude - 1, int64_t{-1}, 1 - magnitude}) {
        const int64_t n = k * magnitude + offset;
        if (n < 0 || n > kTop) continue;
        ExpectQuotients(static_cast<int32_t>(n), static_cast<int32_t>(-n), d);
      }
    ExpectQuotients(INT32_MAX, -INT32_MAX, d);
  }
}

// Worked values: a whole quotient, one just short of it, both signs.
TEST(ExactQuotient, WorkedValues) {
  ExpectQuotients(255 * 7, 255 * 7 - 1, 255);
  ExpectQuotients(-255 * 7, -(255 * 7 - 1), 255);
  ExpectQuotients(2147483646, 2147483645, 3);
  ExpectQuotients(-2147483646, 2147483645, -3);
  ExpectQuotients(100, -100, -7);
}

}  // namespace
