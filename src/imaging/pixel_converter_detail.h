// Per-pixel arithmetic and row walks shared by the plain and the vector
// builds of the converters, so the edges the vector loops leave use the same
// formulas. Everything here has internal linkage: a build compiled for a
// newer processor gets its own copies, never shared with the plain build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixel_detail {
namespace {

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

// The flipped conversions walk their source rows downward in memory (a
// negative stride from the last row), a pattern the processor's own
// prefetch picks up late at every row start, so they ask for the next row
// while converting this one (a hint, never a read).
template <bool kDescending>
inline void PrefetchAhead(const uint8_t* next) {
  if constexpr (kDescending) __builtin_prefetch(next);
}

// The I420 walks ask for the next row pair's lines in both directions: on
// top of the downward walk, two rows read at once outrun the processor's
// own prefetch once a frame outgrows its L2 cache (measured at 1280x720,
// 10-15 % there, none lost at 640x480).
inline void PrefetchPairAhead(const uint8_t* next0, const uint8_t* next1, uint32_t bytes) {
  for (uint32_t line = 0; line < bytes; line += 64) {
    __builtin_prefetch(next0 + line);
    __builtin_prefetch(next1 + line);
  }
}

// BGRA to I420 by row pairs: TBlocks::Step converts TBlocks::kPixels
// columns of two rows (luma of both rows, one chroma byte per plane for
// each 2 x 2 block); the columns it leaves and a last odd row go pixel by
// pixel. Source rows stride apart from s; a flipped picture passes its last
// row and a negative stride.
template <class TBlocks>
void BgraToI420Walk(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  if (s == nullptr || d == nullptr || w == 0 || h == 0) return;
  const size_t cw = (w + 1) / 2;
  const size_t ch = (h + 1) / 2;
  uint8_t* cbPlane = d + static_cast<size_t>(w) * h;
  uint8_t* crPlane = cbPlane + cw * ch;
  const uint32_t wide = w - w % TBlocks::kPixels;
  for (uint32_t y = 0; y < h; y += 2) {
    const uint8_t* r0 = s + static_cast<ptrdiff_t>(y) * stride;
    const bool pair = y + 1 < h;
    const uint8_t* r1 = pair ? r0 + stride : nullptr;
    // The next pair's rows, or this pair's again at the end.
    const uint8_t* n0 = y + 2 < h ? r0 + 2 * stride : r0;
    const uint8_t* n1 = y + 3 < h ? r0 + 3 * stride : r0;
    uint8_t* y0 = d + static_cast<size_t>(y) * w;
    uint8_t* y1 = y0 + w;
    uint8_t* cb = cbPlane + (y / 2) * cw;
    uint8_t* cr = crPlane + (y / 2) * cw;
    uint32_t x = 0;
    if (pair) {
      for (; x < wide; x += TBlocks::kPixels) {
        PrefetchPairAhead(n0 + 4 * x, n1 + 4 * x, 4 * TBlocks::kPixels);
        TBlocks::Step(r0 + 4 * x, r1 + 4 * x, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
      }
    }
    for (uint32_t i = x; i < w; ++i) {
      y0[i] = LumaRounded(r0[4 * i], r0[4 * i + 1], r0[4 * i + 2]);
      if (pair) y1[i] = LumaRounded(r1[4 * i], r1[4 * i + 1], r1[4 * i + 2]);
    }
    for (uint32_t i = x; i < w; i += 2) ChromaBlock(r0, r1, i, w, cb + i / 2, cr + i / 2);
  }
}

// BGRA to BGR24: TPixels::Step converts TPixels::kPixels pixels and may
// store up to TPixels::kReach pixels' worth of bytes (the surplus is
// rewritten by the next step), so it runs only while that stays inside the
// row; TPixels::Tail, where given, is a narrower step for what is left.
// Source rows stride apart from s (negative from the last row for a
// flipped picture); destination rows 3 x width bytes padded to a multiple
// of 4, the padding not written.
template <class TPixels, bool kDescending>
void BgraToBgrRows(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  const size_t outStride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = s + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* next = y + 1 < h ? in + stride : in;
    uint8_t* out = d + y * outStride;
    uint32_t x = 0;
    for (; x + TPixels::kReach <= w; x += TPixels::kPixels) {
      for (uint32_t line = 0; line < 4 * TPixels::kPixels; line += 64) PrefetchAhead<kDescending>(next + 4 * x + line);
      TPixels::Step(in + 4 * x, out + 3 * x);
    }
    // A step that writes exactly its own pixels ends the row with one more,
    // placed on its last pixels: what it rewrites gets the same bytes again.
    // From 4 steps of width on, the source bytes it reads lie beyond every
    // byte written in the row, so even a conversion in place stays exact.
    if constexpr (TPixels::kReach == TPixels::kPixels) {
      if (x < w && w >= 4 * TPixels::kPixels) {
        TPixels::Step(in + 4 * (w - TPixels::kPixels), out + 3 * (w - TPixels::kPixels));
        continue;
      }
    }
    // A build with a wide step may bring a narrower one for the rest.
    if constexpr (requires { typename TPixels::Tail; }) {
      using TTail = typename TPixels::Tail;
      for (; x + TTail::kReach <= w; x += TTail::kPixels) TTail::Step(in + 4 * x, out + 3 * x);
    }
    for (; x < w; ++x) {
      out[3 * x] = in[4 * x];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x + 2];
    }
  }
}

// The prefetch hint is the only thing the walk's direction changes.
template <class TPixels>
void BgraToBgrWalk(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  if (s == nullptr || d == nullptr) return;
  if (stride < 0) {
    BgraToBgrRows<TPixels, true>(s, d, w, h, stride);
  } else {
    BgraToBgrRows<TPixels, false>(s, d, w, h, stride);
  }
}

}  // namespace
}  // namespace pixel_detail
