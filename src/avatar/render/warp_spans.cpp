/*
 * Builds, at compile time, the two tables that DivideByTable reads for each divisor below
 * kWarpTableDivisors. MakeEntry computes one divisor's multiplier and kind-and-shift word,
 * MakeTable fills every slot, and Column splits the entries into the two exported arrays.
 */
#include "avatar/render/warp_spans.h"

#include <array>

namespace {

struct DivisorEntry {
  int32_t magic;
  uint16_t kindShift;
};

// The constants of signed division by an invariant divisor (the magic
// number method of Granlund and Montgomery, 32-bit dividends).
constexpr DivisorEntry MakeEntry(uint32_t d) {
  if (d == 0) return {0, 0};
  // Powers of two get kind 1 with d - 1, which DivideByTable adds to a negative dividend so that
  // the shift truncates toward zero: d = 4, n = -5 gives (-5 + 3) >> 2 = -1.
  if ((d & (d - 1)) == 0) {
    uint16_t shift = 0;
    while ((1u << shift) != d) ++shift;
    return {static_cast<int32_t>(d - 1), static_cast<uint16_t>(0x100 | shift)};
  }
  constexpr uint32_t two31 = 0x80000000u;
  const uint32_t anc = two31 - 1 - two31 % d;
  uint32_t p = 31;
  uint32_t q1 = two31 / anc, r1 = two31 - q1 * anc;
  uint32_t q2 = two31 / d, r2 = two31 - q2 * d;
  uint32_t delta = 0;
  do {
    ++p;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc) {
      ++q1;
      r1 -= anc;
    }
    q2 *= 2;
    r2 *= 2;
    if (r2 >= d) {
      ++q2;
      r2 -= d;
    }
    delta = d - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  const uint32_t magic = q2 + 1;
  // A multiplier of 2^31 or more is negative as int32, so kind 2 has the dividend added back after
  // the high multiply; the stored shift is p - 32.
  const uint16_t kind = magic >= two31 ? 2 : 3;
  return {static_cast<int32_t>(magic), static_cast<uint16_t>(kind << 8 | (p - 32))};
}

constexpr std::array<DivisorEntry, kWarpTableDivisors> MakeTable() {
  std::array<DivisorEntry, kWarpTableDivisors> table{};
  for (uint32_t d = 0; d < kWarpTableDivisors; ++d) table[d] = MakeEntry(d);
  return table;
}

constexpr std::array<DivisorEntry, kWarpTableDivisors> kTable = MakeTable();

template <typename T, typename Field>
constexpr std::array<T, kWarpTableDivisors> Column(Field field) {
  std::array<T, kWarpTableDivisors> out{};
  for (int32_t d = 0; d < kWarpTableDivisors; ++d) out[d] = kTable[d].*field;
  return out;
}

// Spot checks of the method: 3 and 7 as the textbook gives them.
static_assert(kTable[3].magic == 0x55555556 && kTable[3].kindShift == 0x300);
static_assert(kTable[7].magic == static_cast<int32_t>(0x92492493u) && kTable[7].kindShift == 0x202);

}  // namespace

constinit const std::array<int32_t, kWarpTableDivisors> DivisorMagicTable =
    Column<int32_t>(&DivisorEntry::magic);
constinit const std::array<uint16_t, kWarpTableDivisors> DivisorShiftTable =
    Column<uint16_t>(&DivisorEntry::kindShift);
