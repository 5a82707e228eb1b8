// The AVX-512 (F, BW, VL) step and row walk of BGRA to I420, shared by the
// build for those features and the one that adds the VNNI multiply-adds
// (kVnni). Like pixel_converter_detail.h, everything here has internal
// linkage, so each build compiles its own copy for its own target: include
// it only after that build's target pragma. Both
// give exactly the plain build's bytes: the same integer sums, 32 columns of
// a row pair per step; the columns a row leaves after its last whole step go
// through the same step with masked loads and stores, so no scalar loop
// remains but the chroma of a last odd column.
#pragma once

// GCC 12's 512-bit intrinsics start some results from a deliberately
// undefined register, which its own uninitialised-value warnings report at
// the header's lines; nothing here reads such a value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstddef>
#include <cstdint>

#include "imaging/pixel_converter_detail.h"

namespace pixel_avx512 {
namespace {

// Two 16-bit coefficients for the low and the high word of each 32-bit lane.
inline __m512i WordPair(int16_t low, int16_t high) {
  return _mm512_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(low) | (uint32_t{static_cast<uint16_t>(high)} << 16)));
}

// 16 pixels' channels as 16-bit words {B, R} and {G, A}; luma and the
// chroma sums both start from these, so each source vector is read and
// widened once. Pixels outside the mask read as zero and are never loaded.
struct CWords {
  __m512i br, ga;
};

template <bool kMasked>
inline CWords Widen(const uint8_t* p, __mmask16 mask) {
  const __m512i pixels = kMasked ? _mm512_maskz_loadu_epi32(mask, p) : _mm512_loadu_si512(p);
  return {_mm512_and_si512(pixels, _mm512_set1_epi32(0x00FF00FF)), _mm512_srli_epi16(pixels, 8)};
}

// Luma of 16 pixels, one 32-bit lane per pixel, for the weighted sum S.
// With VNNI: (S + 512) >> 10, S accumulated onto the rounding term. Without:
// S >> 9; (S + 512) >> 10 is that plus 1, halved, which the caller does on
// 16-bit lanes, twice as many per instruction.
template <bool kVnni>
inline __m512i Luma16(const CWords& w) {
  if constexpr (kVnni) {
    const __m512i br = _mm512_dpwssd_epi32(_mm512_set1_epi32(512), w.br, WordPair(117, 306));
    return _mm512_srli_epi32(_mm512_dpwssd_epi32(br, w.ga, WordPair(601, 0)), 10);
  } else {
    const __m512i br = _mm512_madd_epi16(w.br, WordPair(117, 306));
    const __m512i ga = _mm512_madd_epi16(w.ga, WordPair(601, 0));
    return _mm512_srli_epi32(_mm512_add_epi32(br, ga), 9);
  }
}

// Luma words of 32 pixels; 128-bit lane k holds pixels 4k..4k+3 of a, then
// 4k..4k+3 of b. The rounded halving (x + 1) >> 1 is the unsigned average
// with zero.
template <bool kVnni>
inline __m512i Luma32(const CWords& a, const CWords& b) {
  const __m512i words = _mm512_packs_epi32(Luma16<kVnni>(a), Luma16<kVnni>(b));
  if constexpr (kVnni) return words;
  return _mm512_avg_epu16(words, _mm512_setzero_si512());
}

// Sums of the 32-bit lanes of adjacent pixels of a and b (16 pixels each);
// lane k: {a pairs 2k, 2k+1, b pairs 2k, 2k+1}. Each lane holds two 16-bit
// channel sums of at most 4 x 255, so the 32-bit add never carries.
inline __m512i ColumnPairs(__m512i a, __m512i b) {
  const __m512 fa = _mm512_castsi512_ps(a), fb = _mm512_castsi512_ps(b);
  return _mm512_add_epi32(_mm512_castps_si512(_mm512_shuffle_ps(fa, fb, 0x88)),
                          _mm512_castps_si512(_mm512_shuffle_ps(fa, fb, 0xDD)));
}

// One chroma value of each of 16 blocks: 128 + ((weighted sum + 2047) >> 12),
// the bias folded into the rounding term (a multiple of 4096 passes through
// the shift unchanged). VNNI accumulates both products onto that term.
template <bool kVnni>
inline __m512i Chroma16(__m512i br, __m512i ga, __m512i brWeights, __m512i gaWeights) {
  const __m512i round = _mm512_set1_epi32(2047 + 128 * 4096);
  if constexpr (kVnni) {
    return _mm512_srai_epi32(_mm512_dpwssd_epi32(_mm512_dpwssd_epi32(round, br, brWeights), ga, gaWeights), 12);
  } else {
    const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(br, brWeights), _mm512_madd_epi16(ga, gaWeights));
    return _mm512_srai_epi32(_mm512_add_epi32(sum, round), 12);
  }
}

// Which parts of a step are read and written: pixels 0-15 and 16-31 of
// each row, luma bytes of the top and the bottom row, chroma blocks.
struct CStepMasks {
  __mmask16 pixels0, pixels1;
  __mmask32 luma0, luma1;
  __mmask16 chroma;
};

// The step of a row's last columns (fewer than 32), or of a whole row that
// has no partner (bottom luma not written).
inline CStepMasks TailMasks(uint32_t columns, bool pair) {
  const uint32_t low = columns < 16 ? columns : 16;
  const uint32_t high = columns - low;
  const __mmask32 luma = columns >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((uint64_t{1} << columns) - 1);
  return {static_cast<__mmask16>((1u << low) - 1), static_cast<__mmask16>((1u << high) - 1), luma,
          pair ? luma : __mmask32{0}, static_cast<__mmask16>((1u << (columns / 2)) - 1)};
}

// 32 columns of rows r0 and r1: 32 luma bytes per row, 16 chroma bytes per
// plane. A last odd row passes itself as r1: its doubled 2-pixel sums give
// exactly the 2-pixel formula ((2S + 2047) >> 12 equals (S + 1023) >> 11,
// as 2S + 2047 is odd and never a multiple of 4096). Always inlined: as a
// call it reloads its constants every step.
template <bool kVnni, bool kMasked>
[[gnu::always_inline]] inline void Step(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                                        uint8_t* cr, const CStepMasks& m) {
  const CWords t0 = Widen<kMasked>(r0, m.pixels0), t1 = Widen<kMasked>(r0 + 64, m.pixels1);
  const CWords b0 = Widen<kMasked>(r1, m.pixels0), b1 = Widen<kMasked>(r1 + 64, m.pixels1);
  // Lane k of the packed bytes: dwords top 4k, top 16+4k, bottom 4k, bottom
  // 16+4k (4 pixels each); one dword permute puts the top row in the low
  // half and the bottom row in the high half, in pixel order.
  const __m512i luma = _mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15),
      _mm512_packus_epi16(Luma32<kVnni>(t0, t1), Luma32<kVnni>(b0, b1)));
  const __m256i top = _mm512_castsi512_si256(luma), bottom = _mm512_extracti64x4_epi64(luma, 1);
  // Channel sums {B, R} and {G, A} of the 2 x 2 blocks; lane k holds blocks
  // 2k, 2k+1, 8+2k, 9+2k.
  const __m512i br = ColumnPairs(_mm512_add_epi16(t0.br, b0.br), _mm512_add_epi16(t1.br, b1.br));
  const __m512i ga = ColumnPairs(_mm512_add_epi16(t0.ga, b0.ga), _mm512_add_epi16(t1.ga, b1.ga));
  const __m512i cbv = Chroma16<kVnni>(br, ga, WordPair(512, -173), WordPair(-339, 0));
  const __m512i crv = Chroma16<kVnni>(br, ga, WordPair(-83, 512), WordPair(-429, 0));
  // Lane k bytes: cb of its four blocks, then cr (all within 0..255). Its
  // words (block pairs 2k, 8+2k of cb, then of cr) are gathered into cb
  // 0-15, then cr 0-15 (word permute indices listed from the top).
  const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(cbv, crv), _mm512_setzero_si512());
  const __m256i chroma = _mm512_castsi512_si256(_mm512_permutexvar_epi16(
      _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27, 19, 11, 3, 26, 18, 10, 2, 25, 17, 9, 1, 24,
                       16, 8, 0),
      bytes));
  if constexpr (kMasked) {
    _mm256_mask_storeu_epi8(y0, m.luma0, top);
    _mm256_mask_storeu_epi8(y1, m.luma1, bottom);
    _mm_mask_storeu_epi8(cb, m.chroma, _mm256_castsi256_si128(chroma));
    _mm_mask_storeu_epi8(cr, m.chroma, _mm256_extracti128_si256(chroma, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0), top);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1), bottom);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(chroma, 1));
  }
}

// Source rows stride apart from s; a flipped picture passes its last row
// and a negative stride.
template <bool kVnni>
void BgraToI420Rows(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  if (s == nullptr || d == nullptr || w == 0 || h == 0) return;
  const size_t cw = (w + 1) / 2;
  const size_t ch = (h + 1) / 2;
  uint8_t* cbPlane = d + static_cast<size_t>(w) * h;
  uint8_t* crPlane = cbPlane + cw * ch;
  const uint32_t wide = w & ~31u;
  const CStepMasks single = TailMasks(32, false);
  const CStepMasks tailPair = TailMasks(w - wide, true), tailSingle = TailMasks(w - wide, false);
  for (uint32_t y = 0; y < h; y += 2) {
    const bool pair = y + 1 < h;
    const uint8_t* r0 = s + static_cast<ptrdiff_t>(y) * stride;
    const uint8_t* r1 = pair ? r0 + stride : r0;
    // The next pair's rows, or this pair's again at the end.
    const uint8_t* n0 = y + 2 < h ? r0 + 2 * stride : r0;
    const uint8_t* n1 = y + 3 < h ? r0 + 3 * stride : r0;
    uint8_t* y0 = d + static_cast<size_t>(y) * w;
    uint8_t* y1 = pair ? y0 + w : y0;
    uint8_t* cb = cbPlane + (y / 2) * cw;
    uint8_t* cr = crPlane + (y / 2) * cw;
    uint32_t x = 0;
    if (pair) {
      for (; x < wide; x += 32) {
        pixel_detail::PrefetchPairAhead(n0 + 4 * x, n1 + 4 * x, 128);
        Step<kVnni, false>(r0 + 4 * x, r1 + 4 * x, y0 + x, y1 + x, cb + x / 2, cr + x / 2, single);
      }
    } else {
      for (; x < wide; x += 32) {
        Step<kVnni, true>(r0 + 4 * x, r0 + 4 * x, y0 + x, y1 + x, cb + x / 2, cr + x / 2, single);
      }
    }
    if (x < w) {
      const CStepMasks& tail = pair ? tailPair : tailSingle;
      Step<kVnni, true>(r0 + 4 * x, r1 + 4 * x, y0 + x, y1 + x, cb + x / 2, cr + x / 2, tail);
    }
    // The last odd column's blocks have no partner column in the step.
    if (w & 1) pixel_detail::ChromaBlock(r0, pair ? r1 : nullptr, w - 1, w, cb + (w - 1) / 2, cr + (w - 1) / 2);
  }
}

}  // namespace
}  // namespace pixel_avx512
