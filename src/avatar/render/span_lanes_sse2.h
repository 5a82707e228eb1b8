// Four pixels per group in 128-bit registers: the baseline lane set of the
// span fill (every x86-64 processor has SSE2).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace span_fill {
namespace {

struct CLanesSse2 {
  using Reg = __m128i;
  static constexpr int kLanes = 4;
  static Reg Set1(int32_t value) { return _mm_set1_epi32(value); }
  static Reg Lanes() { return _mm_setr_epi32(0, 1, 2, 3); }
  // 0, step, 2 step, 3 step, wrapping.
  static Reg Multiples(int32_t step) {
    const uint32_t s = static_cast<uint32_t>(step);
    return _mm_setr_epi32(0, step, static_cast<int32_t>(2 * s), static_cast<int32_t>(3 * s));
  }
  static Reg Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  static void Store(void* p, Reg value) { _mm_storeu_si128(static_cast<__m128i*>(p), value); }
  static Reg Add(Reg a, Reg b) { return _mm_add_epi32(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
  static Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg AndNot(Reg mask, Reg a) { return _mm_andnot_si128(mask, a); }
  static Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
  static Reg CmpGt(Reg a, Reg b) { return _mm_cmpgt_epi32(a, b); }
  static int MoveMask(Reg mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask)); }
  static Reg Srai8(Reg a) { return _mm_srai_epi32(a, 8); }
  static Reg Srli8(Reg a) { return _mm_srli_epi32(a, 8); }
  static Reg Slli16(Reg a) { return _mm_slli_epi32(a, 16); }
  static Reg Madd(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
  static Reg UnpackLo8(Reg a, Reg b) { return _mm_unpacklo_epi8(a, b); }
  static Reg UnpackHi8(Reg a, Reg b) { return _mm_unpackhi_epi8(a, b); }
  static Reg UnpackHi64(Reg a) { return _mm_unpackhi_epi64(a, a); }
  static Reg SwapMiddle(Reg a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)); }
  static Reg Packs32(Reg a, Reg b) { return _mm_packs_epi32(a, b); }
  static Reg PackUs16(Reg a, Reg b) { return _mm_packus_epi16(a, b); }
  static Reg Broadcast0(Reg a) { return _mm_shuffle_epi32(a, 0x00); }
  // Lane b of each 128-bit half in all of that half's lanes.
  static Reg Broadcast(Reg a, int b) {
    switch (b) {
      case 0: return _mm_shuffle_epi32(a, 0x00);
      case 1: return _mm_shuffle_epi32(a, 0x55);
      case 2: return _mm_shuffle_epi32(a, 0xAA);
      default: return _mm_shuffle_epi32(a, 0xFF);
    }
  }
  // {p00 p10 p01 p11} of pixel b: its texel, the right one and the two below.
  static Reg Texels(const uint8_t* const* texel, int b, ptrdiff_t down) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel[b])),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel[b] + down)));
  }
};

}  // namespace
}  // namespace span_fill
