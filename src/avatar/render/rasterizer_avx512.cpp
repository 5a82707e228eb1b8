// The span fill with AVX-512 masks, 8 pixels per group in 256-bit registers.
// Masked loads and stores touch only the run's own pixels, so a group needs
// no copy at the end of a row and a run of any length is one or a few
// groups without a per-pixel branch: short runs, the most common on an
// avatar's small triangles, pay for no loop exits. Texels come by gathers
// of only the pixels that pass the depth test. Every function here is
// compiled for AVX-512 F/BW/VL (the target pragma) and runs only where the
// device found it usable.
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

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")

#include "avatar/render/span_fill.h"


namespace span_fill {
namespace {

// Lanes first, first + step, ..., first + 7 step (low 32 bits, as the
// one-pixel loop's sums wrap).
__m256i Ramp8(int32_t first, int32_t step) {
  return _mm256_add_epi32(_mm256_set1_epi32(first),
                          _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step)));
}

// Filtered colours of 8 pixels whose texel byte offsets are offset (lanes
// outside pass are not read), fourth byte 0. Each gather brings a texel with
// its right neighbour as one 64-bit lane; pixels 2j and 2j + 1 then sit in
// 128-bit lane j, and each channel's pair multiplies-adds with
// (256 - f) | f << 16 exactly as in the one-pixel path (sums below 2^16
// before each shift).
__m256i Bilinear8(const uint8_t* texels, ptrdiff_t down, __mmask8 pass, __m256i offset, __m256i u, __m256i v) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i upper = _mm512_mask_i32gather_epi64(zero, pass, offset, texels, 1);
  const __m512i lower = _mm512_mask_i32gather_epi64(zero, pass, offset, texels + down, 1);
  const __m256i mask = _mm256_set1_epi32(255), full = _mm256_set1_epi32(256);
  const __m256i fu = _mm256_and_si256(u, mask), fv = _mm256_and_si256(v, mask);
  const __m512i across = _mm512_castsi256_si512(_mm256_add_epi32(full, _mm256_sub_epi32(_mm256_slli_epi32(fu, 16), fu)));
  const __m512i downward =
      _mm512_castsi256_si512(_mm256_add_epi32(full, _mm256_sub_epi32(_mm256_slli_epi32(fv, 16), fv)));
  // Weights of pixels 0, 2, 4, 6 (even) and 1, 3, 5, 7 (odd), each in all
  // four channel lanes of its 128-bit lane.
  const __m512i even = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
  const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
  // Left and right texel bytes of each channel side by side.
  const __m512i pairs = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
  const __m512i rounding = _mm512_set1_epi32(128);
  const __m512i top = _mm512_shuffle_epi8(upper, pairs), bottom = _mm512_shuffle_epi8(lower, pairs);
  __m512i result[2];
  for (int half = 0; half < 2; ++half) {
    const __m512i index = half == 0 ? even : odd;
    const __m512i wu = _mm512_permutexvar_epi32(index, across), wv = _mm512_permutexvar_epi32(index, downward);
    const __m512i t = half == 0 ? _mm512_unpacklo_epi8(top, zero) : _mm512_unpackhi_epi8(top, zero);
    const __m512i b = half == 0 ? _mm512_unpacklo_epi8(bottom, zero) : _mm512_unpackhi_epi8(bottom, zero);
    const __m512i rowTop = _mm512_srli_epi32(_mm512_add_epi32(_mm512_madd_epi16(t, wu), rounding), 8);
    const __m512i rowBottom = _mm512_srli_epi32(_mm512_add_epi32(_mm512_madd_epi16(b, wu), rounding), 8);
    result[half] = _mm512_srli_epi32(_mm512_madd_epi16(_mm512_or_si512(rowTop, _mm512_slli_epi32(rowBottom, 16)), wv), 8);
  }
  // 128-bit lane j: pixel 2j, then pixel 2j + 1; bytes in pixel order.
  const __m256i bytes = _mm512_cvtepi16_epi8(_mm512_packs_epi32(result[0], result[1]));
  return _mm256_and_si256(bytes, _mm256_set1_epi32(0x00FFFFFF));
}

template <bool kBilinear>
void FillRow(const SpanJob& job) {
  __m256i u = Ramp8(job.u, job.du), v = Ramp8(job.v, job.dv), z = Ramp8(job.z, job.dz);
  const __m256i du = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(job.du) * 8));
  const __m256i dv = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(job.dv) * 8));
  const __m256i dz = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(job.dz) * 8));
  // The caller keeps every offset of the texture below 2^31.
  const __m256i rowBytes = _mm256_set1_epi32(static_cast<int32_t>(job.rowBytes));
  for (int32_t x = 0; x < job.count; x += 8) {
    const int32_t left = job.count - x;
    const __mmask8 valid = left >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << left) - 1);
    int32_t* depth = job.depth + x;
    const __m256i d = _mm256_maskz_loadu_epi32(valid, depth);
    const __mmask8 pass = _mm256_mask_cmpgt_epi32_mask(valid, d, z);
    if (pass != 0) {
      _mm256_mask_storeu_epi32(depth, pass, z);
      const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(v, 8), rowBytes),
                                              _mm256_slli_epi32(_mm256_srai_epi32(u, 8), 2));
      const __m256i pixels = kBilinear ? Bilinear8(job.texels, job.down, pass, offset, u, v)
                                       : _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), pass, offset,
                                                                     job.texels, 1);
      _mm256_mask_storeu_epi32(job.colour + 4 * ptrdiff_t{x}, pass, pixels);
    }
    u = _mm256_add_epi32(u, du);
    v = _mm256_add_epi32(v, dv);
    z = _mm256_add_epi32(z, dz);
  }
}

}  // namespace

void FillSpanAvx512Bilinear(const SpanJob& job) { FillRow<true>(job); }
void FillSpanAvx512Nearest(const SpanJob& job) { FillRow<false>(job); }

}  // namespace span_fill

#pragma GCC pop_options
