// Per-pixel arithmetic shared by the plain and the vector builds of the
// converters, so the edges the vector loops leave use the same formulas.
#pragma once

#include <cstdint>

namespace pixel_detail {

inline uint8_t LumaRounded(uint32_t b, uint32_t g, uint32_t r) {
  return static_cast<uint8_t>((306 * r + 601 * g + 117 * b + 512) >> 10);
}

// Chroma of the 1, 2 or 4 pixels of the 2 x 2 block at column x of rows r0
// and r1 (r1 null for a last odd row). Rounding and shift follow the count.
inline void ChromaBlock(const uint8_t* r0, const uint8_t* r1, uint32_t x, uint32_t w, uint8_t* cb, uint8_t* cr) {
  const bool pairCols = x + 1 < w;
  int32_t sb = r0[4 * x], sg = r0[4 * x + 1], sr = r0[4 * x + 2];
  int32_t shift = 10;
  if (pairCols) {
    sb += r0[4 * x + 4], sg += r0[4 * x + 5], sr += r0[4 * x + 6];
    ++shift;
  }
  if (r1 != nullptr) {
    sb += r1[4 * x], sg += r1[4 * x + 1], sr += r1[4 * x + 2];
    ++shift;
    if (pairCols) sb += r1[4 * x + 4], sg += r1[4 * x + 5], sr += r1[4 * x + 6];
  }
  const int32_t round = (1 << (shift - 1)) - 1;  // 511, 1023 or 2047
  *cb = static_cast<uint8_t>(128 + ((512 * sb - 339 * sg - 173 * sr + round) >> shift));
  *cr = static_cast<uint8_t>(128 + ((512 * sr - 429 * sg - 83 * sb + round) >> shift));
}

}  // namespace pixel_detail
