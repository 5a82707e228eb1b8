// AVX2 builds of the frame converters of the video output. Every function
// in this file is compiled for AVX2 (the target pragma below) and runs only
// where PixelConverterHasAvx2() says so; each gives exactly the bytes of
// its plain build: the same integer sums, only more pixels at once. The
// shared row walks come in after the pragma with internal linkage, so no
// AVX2 copy of them can stand in for the plain build's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "imaging/pixel_converter.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "imaging/pixel_converter_detail.h"

namespace {

inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Luma of 8 pixels as 32-bit lanes, in pixel order per 128-bit half:
// {Y0..Y3 | Y4..Y7}.
inline __m256i Luma8(__m256i pixels) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i coeff = _mm256_setr_epi16(117, 601, 306, 0, 117, 601, 306, 0, 117, 601, 306, 0, 117, 601, 306, 0);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coeff);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coeff);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(lo, hi), _mm256_set1_epi32(512)), 10);
}

// 16 luma bytes of one row.
inline void Luma16(const uint8_t* row, uint8_t* out) {
  // Words {0-3, 8-11 | 4-7, 12-15}, then bytes {0-3, 8-11, .. | 4-7, 12-15, ..}.
  const __m256i words = _mm256_packs_epi32(Luma8(Load256(row)), Luma8(Load256(row + 32)));
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
}

// Channel sums of the four 2 x 2 blocks in 8 pixels of each row, as 16-bit
// lanes {B G R A}: {block 0, block 1 | block 2, block 3}.
inline __m256i BlockSums(__m256i top, __m256i bottom) {
  const __m256i zero = _mm256_setzero_si256();
  // Per half: pixels {0, 1} and {2, 3} of its four, columns summed.
  __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
  __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
  lo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
  hi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
  return _mm256_unpacklo_epi64(lo, hi);
}

// 16 columns of two rows: 16 luma bytes per row, 8 chroma bytes per plane.
struct CI420BlocksAvx2 {
  static constexpr uint32_t kPixels = 16;
  static void Step(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr) {
    Luma16(r0, y0);
    Luma16(r1, y1);
    const __m256i sums0 = BlockSums(Load256(r0), Load256(r1));            // blocks {0, 1 | 2, 3}
    const __m256i sums1 = BlockSums(Load256(r0 + 32), Load256(r1 + 32));  // blocks {4, 5 | 6, 7}
    const __m256i cbCoeff = _mm256_setr_epi16(512, -339, -173, 0, 512, -339, -173, 0, 512, -339, -173, 0, 512, -339,
                                              -173, 0);
    const __m256i crCoeff =
        _mm256_setr_epi16(-83, -429, 512, 0, -83, -429, 512, 0, -83, -429, 512, 0, -83, -429, 512, 0);
    const __m256i round = _mm256_set1_epi32(2047), bias = _mm256_set1_epi32(128);
    // {0, 1, 4, 5 | 2, 3, 6, 7}
    __m256i cbv = _mm256_hadd_epi32(_mm256_madd_epi16(sums0, cbCoeff), _mm256_madd_epi16(sums1, cbCoeff));
    __m256i crv = _mm256_hadd_epi32(_mm256_madd_epi16(sums0, crCoeff), _mm256_madd_epi16(sums1, crCoeff));
    cbv = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(cbv, round), 12), bias);
    crv = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(crv, round), 12), bias);
    // Bytes per half: cb of its four blocks {0 1 4 5 | 2 3 6 7}, then cr.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(cbv, crv), _mm256_setzero_si256());
    // Interleaving the halves' byte pairs restores block order: cb 0-7, cr 0-7.
    const __m128i both =
        _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_unpackhi_epi64(both, both));
  }
};

// 8 pixels per step: 24 bytes, stored as 32 (the surplus 8 are rewritten by
// the next step), so a step needs 11 pixels of room in the row.
struct CBgrPixelsAvx2 {
  static constexpr uint32_t kPixels = 8;
  static constexpr uint32_t kReach = 11;
  static void Step(const uint8_t* in, uint8_t* out) {
    const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                          10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(Load256(in), drop);
    const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), joined);
  }
};

}  // namespace

void BgraToI420Avx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  pixel_detail::BgraToI420Walk<CI420BlocksAvx2, false>(s, d, w, h, stride);
}
void BgraToI420FlippedAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  pixel_detail::BgraToI420Walk<CI420BlocksAvx2, true>(s, d, w, h, stride);
}
void BgraToBgrAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  pixel_detail::BgraToBgrWalk<CBgrPixelsAvx2, false>(s, d, w, h, stride);
}
void BgraToBgrFlippedAvx2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  pixel_detail::BgraToBgrWalk<CBgrPixelsAvx2, true>(s, d, w, h, stride);
}

#pragma GCC pop_options
