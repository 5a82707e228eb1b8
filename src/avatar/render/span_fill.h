// The rasteriser's inner loop on several pixels at a time: depth test,
// depth write and texel fetch (nearest, or bilinear with the exact integer
// weights of the one-pixel path) for a run of pixels whose texture
// coordinates all lie inside the texture. Written once over a lane set
// (TLanes: 4 pixels in 128-bit registers, or 8 in 256-bit registers whose
// two halves work like two 128-bit ones), so every build does the same
// integer arithmetic in the same order. Internal linkage: a build compiled
// for a newer processor keeps its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace span_fill {

// One run of pixels along a row. The interpolants are 24.8 values at the
// first pixel with their per-pixel steps; the caller has checked that u >> 8
// and v >> 8 of every pixel of the run address a texel (and, bilinear, its
// right and lower neighbours) inside the texture.
struct SpanJob {
  int32_t* depth;   // depth of the first pixel
  uint8_t* colour;  // colour of the first pixel
  int32_t count;    // pixels in the run
  int32_t room;     // pixels from the first to the end of its row (>= count)
  int32_t u, v, z;
  int32_t du, dv, dz;
  const uint8_t* texels;
  ptrdiff_t rowBytes;  // texture row bytes
  ptrdiff_t down;      // byte step to the texel below (bilinear)
};

// The AVX2 builds (8 pixels per group); call only where the processor and
// system have AVX2.
void FillSpanAvx2Bilinear(const SpanJob& job);
void FillSpanAvx2Nearest(const SpanJob& job);
// The AVX-512 builds (8 pixels per masked group, texels by gathers); call
// only where the processor and system have AVX-512 F/BW/VL, and only when
// every texel offset of the texture (and of its neighbour below) is below
// 2^31.
void FillSpanAvx512Bilinear(const SpanJob& job);
void FillSpanAvx512Nearest(const SpanJob& job);

namespace {

// Lanes first, first + step, ... (wrapping like the one-pixel loop's sums),
// built in registers: lanes stored one by one and loaded as one would stall.
template <class TLanes>
typename TLanes::Reg Ramp(int32_t first, int32_t step) {
  return TLanes::Add(TLanes::Set1(first), TLanes::Multiples(step));
}

template <class TLanes>
typename TLanes::Reg Select(typename TLanes::Reg mask, typename TLanes::Reg yes, typename TLanes::Reg no) {
  return TLanes::Or(TLanes::And(mask, yes), TLanes::AndNot(mask, no));
}

// Filtered colours of the group's pixels, in pixel order, fourth byte 0.
// texel[k] points at the texel of pixel k; per pixel the weights are
// (256 - f) | f << 16 for the fractions of u and v, so one multiply-add per
// channel pair gives a * (256 - f) + b * f exactly (all sums stay below
// 2^16 before each shift).
template <class TLanes>
typename TLanes::Reg Bilinear(const uint8_t* const* texel, ptrdiff_t down, typename TLanes::Reg u,
                              typename TLanes::Reg v) {
  using L = TLanes;
  const typename L::Reg mask = L::Set1(255), full = L::Set1(256), zero = L::Set1(0), rounding = L::Set1(128);
  const typename L::Reg fu = L::And(u, mask), fv = L::And(v, mask);
  const typename L::Reg across = L::Add(full, L::Sub(L::Slli16(fu), fu));
  const typename L::Reg downward = L::Add(full, L::Sub(L::Slli16(fv), fv));
  typename L::Reg result[4];
  for (int b = 0; b < 4; ++b) {
    // Block b holds {p00 p10 p01 p11} of its pixel(s); reorder to
    // {p00 p01 p10 p11}, then pair each channel of the left texel with the
    // right one: top pairs in the low half, bottom pairs in the high half.
    const typename L::Reg block = L::SwapMiddle(L::Texels(texel, b, down));
    const typename L::Reg pairs = L::UnpackLo8(block, L::UnpackHi64(block));
    const typename L::Reg wu = L::Broadcast(across, b), wv = L::Broadcast(downward, b);
    const typename L::Reg top = L::Srli8(L::Add(L::Madd(L::UnpackLo8(pairs, zero), wu), rounding));
    const typename L::Reg bottom = L::Srli8(L::Add(L::Madd(L::UnpackHi8(pairs, zero), wu), rounding));
    result[b] = L::Srli8(L::Madd(L::Or(top, L::Slli16(bottom)), wv));
  }
  const typename L::Reg bytes = L::PackUs16(L::Packs32(result[0], result[1]), L::Packs32(result[2], result[3]));
  return L::And(bytes, L::Set1(0x00FFFFFF));
}

// Nearest texels of the group's pixels, unchanged.
template <class TLanes>
typename TLanes::Reg Nearest(const uint8_t* const* texel) {
  alignas(32) uint32_t pixels[TLanes::kLanes];
  for (int k = 0; k < TLanes::kLanes; ++k) std::memcpy(&pixels[k], texel[k], 4);
  return TLanes::Load(pixels);
}

// One group of up to kLanes pixels at depth/colour, n of them in the run.
// Lanes past the run are masked out of the depth test and read the first
// pixel's texel, so nothing outside the texture is touched.
template <class TLanes, bool kBilinear>
void Group(int32_t* depth, uint8_t* colour, int32_t n, typename TLanes::Reg u, typename TLanes::Reg v,
           typename TLanes::Reg z, const SpanJob& job) {
  using L = TLanes;
  const typename L::Reg valid = L::CmpGt(L::Set1(n), L::Lanes());
  const typename L::Reg d = L::Load(depth);
  const typename L::Reg pass = L::And(valid, L::CmpGt(d, z));
  const int passed = L::MoveMask(pass);
  if (passed == 0) return;
  L::Store(depth, Select<L>(pass, z, d));
  if (n < L::kLanes) {
    u = Select<L>(valid, u, L::Broadcast0(u));
    v = Select<L>(valid, v, L::Broadcast0(v));
  }
  alignas(32) int32_t column[L::kLanes], row[L::kLanes];
  L::Store(column, L::Srai8(u));
  L::Store(row, L::Srai8(v));
  const uint8_t* texel[L::kLanes];
  for (int k = 0; k < L::kLanes; ++k) texel[k] = job.texels + row[k] * job.rowBytes + ptrdiff_t{column[k]} * 4;
  const typename L::Reg pixels = kBilinear ? Bilinear<L>(texel, job.down, u, v) : Nearest<L>(texel);
  if (passed == (1 << L::kLanes) - 1) {
    L::Store(colour, pixels);
  } else {
    L::Store(colour, Select<L>(pass, pixels, L::Load(colour)));
  }
}

// The whole run. Groups that would reach past the end of the row work on a
// copy of their pixels, so no group touches memory beyond the row.
template <class TLanes, bool kBilinear>
void FillSpan(const SpanJob& job) {
  using L = TLanes;
  constexpr int32_t kLanes = L::kLanes;
  typename L::Reg u = Ramp<L>(job.u, job.du), v = Ramp<L>(job.v, job.dv), z = Ramp<L>(job.z, job.dz);
  const typename L::Reg du = L::Set1(static_cast<int32_t>(static_cast<uint32_t>(job.du) * kLanes));
  const typename L::Reg dv = L::Set1(static_cast<int32_t>(static_cast<uint32_t>(job.dv) * kLanes));
  const typename L::Reg dz = L::Set1(static_cast<int32_t>(static_cast<uint32_t>(job.dz) * kLanes));
  int32_t x = 0;
  for (; x < job.count; x += kLanes) {
    const int32_t n = job.count - x < kLanes ? job.count - x : kLanes;
    if (job.room - x >= kLanes) {
      Group<L, kBilinear>(job.depth + x, job.colour + 4 * ptrdiff_t{x}, n, u, v, z, job);
    } else {
      alignas(32) int32_t depth[kLanes] = {};
      alignas(32) uint8_t colour[4 * kLanes] = {};
      std::memcpy(depth, job.depth + x, 4 * static_cast<size_t>(n));
      std::memcpy(colour, job.colour + 4 * ptrdiff_t{x}, 4 * static_cast<size_t>(n));
      Group<L, kBilinear>(depth, colour, n, u, v, z, job);
      std::memcpy(job.depth + x, depth, 4 * static_cast<size_t>(n));
      std::memcpy(job.colour + 4 * ptrdiff_t{x}, colour, 4 * static_cast<size_t>(n));
    }
    u = L::Add(u, du);
    v = L::Add(v, dv);
    z = L::Add(z, dz);
  }
}

}  // namespace
}  // namespace span_fill
