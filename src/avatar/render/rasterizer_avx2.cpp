// The span fill in 256-bit registers, 8 pixels per group. Every function in
// this file is compiled for AVX2 (the target pragma below) and runs only
// where the device found AVX2 usable; the shared span code comes in after
// the pragma with internal linkage, so its AVX2 copy never stands in for
// the baseline build's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "avatar/render/span_fill.h"

namespace span_fill {
namespace {

// Pixels k and k + 4 of a group sit in lane k of the low and the high half,
// so each half does exactly what one 128-bit register does in the baseline
// build.
struct CLanesAvx2 {
  using Reg = __m256i;
  static constexpr int kLanes = 8;
  static Reg Set1(int32_t value) { return _mm256_set1_epi32(value); }
  static Reg Lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  // 0, step, ..., 7 step (the low 32 bits of each product, as sums wrap).
  static Reg Multiples(int32_t step) { return _mm256_mullo_epi32(Lanes(), _mm256_set1_epi32(step)); }
  static Reg Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  static void Store(void* p, Reg value) { _mm256_storeu_si256(static_cast<__m256i*>(p), value); }
  static Reg Add(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
  static Reg Sub(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
  static Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg AndNot(Reg mask, Reg a) { return _mm256_andnot_si256(mask, a); }
  static Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  static Reg CmpGt(Reg a, Reg b) { return _mm256_cmpgt_epi32(a, b); }
  static int MoveMask(Reg mask) { return _mm256_movemask_ps(_mm256_castsi256_ps(mask)); }
  static Reg Srai8(Reg a) { return _mm256_srai_epi32(a, 8); }
  static Reg Srli8(Reg a) { return _mm256_srli_epi32(a, 8); }
  static Reg Slli16(Reg a) { return _mm256_slli_epi32(a, 16); }
  static Reg Madd(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
  static Reg UnpackLo8(Reg a, Reg b) { return _mm256_unpacklo_epi8(a, b); }
  static Reg UnpackHi8(Reg a, Reg b) { return _mm256_unpackhi_epi8(a, b); }
  static Reg UnpackHi64(Reg a) { return _mm256_unpackhi_epi64(a, a); }
  static Reg SwapMiddle(Reg a) { return _mm256_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)); }
  static Reg Packs32(Reg a, Reg b) { return _mm256_packs_epi32(a, b); }
  static Reg PackUs16(Reg a, Reg b) { return _mm256_packus_epi16(a, b); }
  static Reg Broadcast0(Reg a) { return _mm256_broadcastd_epi32(_mm256_castsi256_si128(a)); }
  static Reg Broadcast(Reg a, int b) {
    switch (b) {
      case 0: return _mm256_shuffle_epi32(a, 0x00);
      case 1: return _mm256_shuffle_epi32(a, 0x55);
      case 2: return _mm256_shuffle_epi32(a, 0xAA);
      default: return _mm256_shuffle_epi32(a, 0xFF);
    }
  }
  static __m128i Half(const uint8_t* texel, ptrdiff_t down) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel + down)));
  }
  // {p00 p10 p01 p11} of pixel b in the low half, of pixel b + 4 in the high.
  static Reg Texels(const uint8_t* const* texel, int b, ptrdiff_t down) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Half(texel[b], down)), Half(texel[b + 4], down), 1);
  }
};

}  // namespace

void FillSpanAvx2Bilinear(const SpanJob& job) { FillSpan<CLanesAvx2, true>(job); }
void FillSpanAvx2Nearest(const SpanJob& job) { FillSpan<CLanesAvx2, false>(job); }

}  // namespace span_fill

#pragma GCC pop_options
