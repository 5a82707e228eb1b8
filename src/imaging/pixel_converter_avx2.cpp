// AVX2 builds of the frame converters of the video output. Every function
// in this file is compiled for AVX2 (the target pragma below) and runs only
// where the processor-feature point offers AVX2; each gives exactly the
// bytes of its plain build: the same integer sums, only more pixels at
// once. The shared row walks come in after the pragma with internal
// linkage, so no AVX2 copy of them can stand in for the plain build's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "imaging/pixel_converter_builds.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "imaging/pixel_converter_detail.h"

namespace {

inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Two 16-bit coefficients for the low and the high word of each 32-bit lane.
inline __m256i WordPair(int16_t low, int16_t high) {
  return _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(low) | (uint32_t{static_cast<uint16_t>(high)} << 16)));
}

// Each pixel's channels widened to 16-bit words: {B, R} and {G, A}. Luma and
// the chroma sums both start from these, so each source row is read and
// widened once.
struct CWords {
  __m256i br, ga;
};

inline CWords Widen(const uint8_t* p) {
  const __m256i pixels = Load256(p);
  return {_mm256_and_si256(pixels, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(pixels, 8)};
}

// Luma of 8 pixels before its last halving, as 32-bit lanes in pixel order:
// S >> 9 for the weighted sum S. (S + 512) >> 10 is that value plus 1,
// halved, which the caller does on 16-bit lanes, twice as many per step.
inline __m256i LumaTwice8(const CWords& w) {
  const __m256i br = _mm256_madd_epi16(w.br, WordPair(117, 306));
  const __m256i ga = _mm256_madd_epi16(w.ga, WordPair(601, 0));
  return _mm256_srli_epi32(_mm256_add_epi32(br, ga), 9);
}

// Luma words of 16 pixels, {0-3, 8-11 | 4-7, 12-15}: the rounded halving
// (x + 1) >> 1 is the unsigned average with zero.
inline __m256i Luma16(const CWords& a, const CWords& b) {
  return _mm256_avg_epu16(_mm256_packs_epi32(LumaTwice8(a), LumaTwice8(b)), _mm256_setzero_si256());
}

// Sums of the 32-bit lanes of adjacent pixels of a and b (8 pixels each):
// {a01, a23, b01, b23 | a45, a67, b45, b67}.
inline __m256i ColumnPairs(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0x88)),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0xDD)));
}

// One chroma value of each of 8 blocks from its channel sums:
// 128 + ((weighted sum + 2047) >> 12), the bias folded into the rounding
// term (a multiple of 4096 passes through the shift unchanged).
inline __m256i Chroma8(__m256i br, __m256i ga, __m256i brWeights, __m256i gaWeights) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, brWeights), _mm256_madd_epi16(ga, gaWeights));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(2047 + 128 * 4096)), 12);
}

// 16 columns of two rows in one pass over each row: 16 luma bytes per row,
// 8 chroma bytes per plane.
struct CI420BlocksAvx2 {
  static constexpr uint32_t kPixels = 16;
  static void Step(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr) {
    const CWords t0 = Widen(r0), t1 = Widen(r0 + 32), b0 = Widen(r1), b1 = Widen(r1 + 32);
    // Words {0-3, 8-11 | 4-7, 12-15} of each row; bytes top then bottom.
    const __m256i luma = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(Luma16(t0, t1), Luma16(b0, b1)),
                                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), _mm256_castsi256_si128(luma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), _mm256_extracti128_si256(luma, 1));
    // Channel sums {B, R} and {G, A} of the 2 x 2 blocks {0, 1, 4, 5 | 2, 3, 6, 7}.
    const __m256i br = ColumnPairs(_mm256_add_epi16(t0.br, b0.br), _mm256_add_epi16(t1.br, b1.br));
    const __m256i ga = ColumnPairs(_mm256_add_epi16(t0.ga, b0.ga), _mm256_add_epi16(t1.ga, b1.ga));
    const __m256i cbv = Chroma8(br, ga, WordPair(512, -173), WordPair(-339, 0));
    const __m256i crv = Chroma8(br, ga, WordPair(-83, 512), WordPair(-429, 0));
    // Bytes per half: cb of its four blocks, then cr (all within 0..255).
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(cbv, crv), _mm256_setzero_si256());
    // Interleaving the halves' byte pairs restores block order: cb 0-7, cr 0-7.
    const __m128i both = _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_unpackhi_epi64(both, both));
  }
};

// Per 128-bit half, the three colour bytes of each of its four pixels in
// the low 12 bytes: dwords {p0 p1 p2 - | p4 p5 p6 -} of 24-bit pixel bytes.
inline __m256i DropAlpha8(const uint8_t* in) {
  const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  return _mm256_shuffle_epi8(Load256(in), drop);
}

// 8 pixels per step: 24 bytes, stored as 32 (the surplus 8 are rewritten by
// the next step), so a step needs 11 pixels of room in the row.
struct CBgrPixels8Avx2 {
  static constexpr uint32_t kPixels = 8;
  static constexpr uint32_t kReach = 11;
  static void Step(const uint8_t* in, uint8_t* out) {
    const __m256i joined = _mm256_permutevar8x32_epi32(DropAlpha8(in), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), joined);
  }
};

// 32 pixels per step: 96 bytes in three whole stores, each gathered from
// two neighbouring groups of 8 (a rotation of dwords, then a blend).
struct CBgrPixelsAvx2 {
  static constexpr uint32_t kPixels = 32;
  static constexpr uint32_t kReach = 32;
  using Tail = CBgrPixels8Avx2;
  static void Step(const uint8_t* in, uint8_t* out) {
    // Each group's 6 dwords placed where its part of the 24 output dwords lies.
    const __m256i a = _mm256_permutevar8x32_epi32(DropAlpha8(in), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    const __m256i b = _mm256_permutevar8x32_epi32(DropAlpha8(in + 32), _mm256_setr_epi32(2, 4, 5, 6, 3, 7, 0, 1));
    const __m256i c = _mm256_permutevar8x32_epi32(DropAlpha8(in + 64), _mm256_setr_epi32(5, 6, 3, 7, 0, 1, 2, 4));
    const __m256i d = _mm256_permutevar8x32_epi32(DropAlpha8(in + 96), _mm256_setr_epi32(3, 7, 0, 1, 2, 4, 5, 6));
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_blend_epi32(a, b, 0xC0));
    _mm256_storeu_si256(o + 1, _mm256_blend_epi32(b, c, 0xF0));
    _mm256_storeu_si256(o + 2, _mm256_blend_epi32(c, d, 0xFC));
  }
};

}  // namespace

void BgraToI420Avx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  pixel_detail::BgraToI420Walk<CI420BlocksAvx2>(s, d, w, h, stride);
}
void BgraToBgrAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  pixel_detail::BgraToBgrWalk<CBgrPixelsAvx2>(s, d, w, h, stride);
}

#pragma GCC pop_options
