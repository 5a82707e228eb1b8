// Vector builds of the converters. Each gives exactly the bytes of its plain
// build: all arithmetic is integer, only the order of the additions differs.
#include <emmintrin.h>
#include <mmintrin.h>

#include <cstring>

#include "imaging/pixel_converter.h"
#include "imaging/pixel_converter_builds.h"
#include "imaging/pixel_converter_detail.h"

namespace {

// Reads 8 bytes through memcpy, so the source needs no particular alignment.
inline __m64 LoadM64(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof(v));
  return _mm_cvtsi64_m64(v);
}

inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Byte k (0..3) of each 32-bit lane, as a 32-bit value.
template <int kByte>
inline __m128i LaneByte(__m128i v) {
  // The left shift puts byte kByte at the top of its lane, and the logical right shift by 24
  // brings it back down with zeros above it. For example, kByte 2 shifts left by 8 and then right
  // by 24, giving a value from 0 to 255.
  return _mm_srli_epi32(_mm_slli_epi32(v, 24 - 8 * kByte), 24);
}

template <int kByte>
inline __m64 LaneByte(__m64 v) {
  return _mm_srli_pi32(_mm_slli_pi32(v, 24 - 8 * kByte), 24);
}

// Sums of adjacent 32-bit lanes of a and b: {a0+a1, a2+a3, b0+b1, b2+b3}.
inline __m128i PairSums(__m128i a, __m128i b) {
  __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  // Shuffle pattern (2, 0, 2, 0) takes a0, a2, b0, b2 and (3, 1, 3, 1) takes a1, a3, b1, b3, so
  // the add leaves each adjacent pair summed, in lane order.
  __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// ---- AYUV to I420 -----------------------------------------------------------

// 16 pixels of two rows: 16 luma bytes per row, 8 chroma bytes per plane.
inline void AyuvBlock16(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr) {
  // Each row is read as 64 bytes, which is 16 four-byte pixels.
  __m128i a[4], b[4];
  for (int k = 0; k < 4; ++k) {
    a[k] = Load128(r0 + 16 * k);
    b[k] = Load128(r1 + 16 * k);
  }
  // Byte 2 of each pixel is the luma. Every value is already within 0 to 255, so neither
  // saturating pack changes it.
  __m128i ya = _mm_packus_epi16(_mm_packs_epi32(LaneByte<2>(a[0]), LaneByte<2>(a[1])),
                                _mm_packs_epi32(LaneByte<2>(a[2]), LaneByte<2>(a[3])));
  __m128i yb = _mm_packus_epi16(_mm_packs_epi32(LaneByte<2>(b[0]), LaneByte<2>(b[1])),
                                _mm_packs_epi32(LaneByte<2>(b[2]), LaneByte<2>(b[3])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), ya);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), yb);
  const __m128i ones = _mm_set1_epi16(1);
  // For one channel, adds the top and bottom rows per pixel (at most 510) and packs to words. The
  // multiply-add with ones then adds column pairs into block sums of at most 1020, and the shift
  // by 2 truncates to the average, with no rounding term. The low 8 packed bytes are the 8 blocks.
  auto chroma = [&](auto byte) {
    __m128i lo = _mm_packs_epi32(_mm_add_epi32(byte(a[0]), byte(b[0])), _mm_add_epi32(byte(a[1]), byte(b[1])));
    __m128i hi = _mm_packs_epi32(_mm_add_epi32(byte(a[2]), byte(b[2])), _mm_add_epi32(byte(a[3]), byte(b[3])));
    __m128i s = _mm_packs_epi32(_mm_srli_epi32(_mm_madd_epi16(lo, ones), 2), _mm_srli_epi32(_mm_madd_epi16(hi, ones), 2));
    return _mm_packus_epi16(s, s);
  };
  // Cb comes from byte 1 of each pixel and Cr from byte 0.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), chroma([](__m128i v) { return LaneByte<1>(v); }));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), chroma([](__m128i v) { return LaneByte<0>(v); }));
}

// 4 pixels of two rows on 64-bit registers.
inline void AyuvBlock4Mmx(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr) {
  const __m64 a0 = LoadM64(r0), a1 = LoadM64(r0 + 8), b0 = LoadM64(r1), b1 = LoadM64(r1 + 8);
  const __m64 zero = _mm_setzero_si64();
  __m64 ya = _mm_packs_pu16(_mm_packs_pi32(LaneByte<2>(a0), LaneByte<2>(a1)), zero);
  __m64 yb = _mm_packs_pu16(_mm_packs_pi32(LaneByte<2>(b0), LaneByte<2>(b1)), zero);
  // Only the low 4 packed bytes carry luma; the upper half was packed from zero.
  int32_t v = _mm_cvtsi64_si32(ya);
  std::memcpy(y0, &v, 4);
  v = _mm_cvtsi64_si32(yb);
  std::memcpy(y1, &v, 4);
  const __m64 ones = _mm_set1_pi16(1);
  // Per-pixel sums of the two rows, packed to words. The multiply-add with ones then yields the
  // two blocks' 4-pixel sums as 32-bit lanes.
  __m64 crSums = _mm_packs_pi32(_mm_add_pi32(LaneByte<0>(a0), LaneByte<0>(b0)), _mm_add_pi32(LaneByte<0>(a1), LaneByte<0>(b1)));
  __m64 cbSums = _mm_packs_pi32(_mm_add_pi32(LaneByte<1>(a0), LaneByte<1>(b0)), _mm_add_pi32(LaneByte<1>(a1), LaneByte<1>(b1)));
  __m64 crv = _mm_srli_pi32(_mm_madd_pi16(crSums, ones), 2);
  __m64 cbv = _mm_srli_pi32(_mm_madd_pi16(cbSums, ones), 2);
  // Bytes: cr0 cr1 cb0 cb1.
  v = _mm_cvtsi64_si32(_mm_packs_pu16(_mm_packs_pi32(crv, cbv), zero));
  cr[0] = static_cast<uint8_t>(v);
  cr[1] = static_cast<uint8_t>(v >> 8);
  cb[0] = static_cast<uint8_t>(v >> 16);
  cb[1] = static_cast<uint8_t>(v >> 24);
}

template <int kPixelsPerStep, class TStep>
void AyuvToI420Vector(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride, TStep step) {
  // Rejects a width whose 4-byte pixels would not fit in one stride.
  if (s == nullptr || d == nullptr || w == 0 || h == 0 || w > stride / 4) return;
  // Only whole steps and row pairs are handled here; callers keep to widths
  // of a multiple of 16 and even heights.
  if (w % kPixelsPerStep != 0 || h % 2 != 0) return;
  // The chroma planes are w / 2 by h / 2, which is exact because of the checks above.
  const size_t cw = w / 2;
  uint8_t* cbPlane = d + static_cast<size_t>(w) * h;
  uint8_t* crPlane = cbPlane + cw * (h / 2);
  for (uint32_t y = 0; y < h; y += 2) {
    const uint8_t* r0 = s + static_cast<size_t>(y) * stride;
    const uint8_t* r1 = r0 + stride;
    uint8_t* y0 = d + static_cast<size_t>(y) * w;
    uint8_t* y1 = y0 + w;
    uint8_t* cb = cbPlane + (y / 2) * cw;
    uint8_t* cr = crPlane + (y / 2) * cw;
    for (uint32_t x = 0; x < w; x += kPixelsPerStep) step(r0 + 4 * x, r1 + 4 * x, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
  }
}

// ---- BGRA to I420 -----------------------------------------------------------

// Luma of 8 pixels.
inline __m128i Luma8(__m128i p0, __m128i p1) {
  const __m128i zero = _mm_setzero_si128();
  // Widening p0 gives pixels 0 and 1 in its low words and pixels 2 and 3 in its high words. The
  // multiply-add gives B*117 + G*601 and R*306 in two lanes per pixel, and PairSums joins those
  // lanes into four per-pixel sums in pixel order. Adding 512 and shifting by 10 matches
  // LumaRounded; the largest sum, 255 * 1024, still ends at 255.
  const __m128i coeff = _mm_setr_epi16(117, 601, 306, 0, 117, 601, 306, 0);
  const __m128i round = _mm_set1_epi32(512);
  __m128i l0 = PairSums(_mm_madd_epi16(_mm_unpacklo_epi8(p0, zero), coeff), _mm_madd_epi16(_mm_unpackhi_epi8(p0, zero), coeff));
  __m128i l1 = PairSums(_mm_madd_epi16(_mm_unpacklo_epi8(p1, zero), coeff), _mm_madd_epi16(_mm_unpackhi_epi8(p1, zero), coeff));
  l0 = _mm_srli_epi32(_mm_add_epi32(l0, round), 10);
  l1 = _mm_srli_epi32(_mm_add_epi32(l1, round), 10);
  return _mm_packus_epi16(_mm_packs_epi32(l0, l1), zero);
}

// Channel sums of the two 2 x 2 blocks in 4 pixels of each row, as 16-bit
// lanes {B G R A} of block 0 then block 1.
inline __m128i BlockSums(__m128i top, __m128i bottom) {
  const __m128i zero = _mm_setzero_si128();
  // lo holds pixels 0 and 1 of both rows summed; adding it shifted by 8 bytes puts pixel 1 onto
  // pixel 0, so its low four words are block 0. hi does the same for block 1.
  __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
  __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(top, zero), _mm_unpackhi_epi8(bottom, zero));
  lo = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
  hi = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
  return _mm_unpacklo_epi64(lo, hi);
}

// Cb and Cr of the four blocks of 8 columns of two rows.
inline void Chroma4(__m128i t0, __m128i t1, __m128i b0, __m128i b1, uint8_t* cb, uint8_t* cr) {
  const __m128i sums01 = BlockSums(t0, b0), sums23 = BlockSums(t1, b1);
  const __m128i cbCoeff = _mm_setr_epi16(512, -339, -173, 0, 512, -339, -173, 0);
  const __m128i crCoeff = _mm_setr_epi16(-83, -429, 512, 0, -83, -429, 512, 0);
  const __m128i round = _mm_set1_epi32(2047), bias = _mm_set1_epi32(128);
  // Words are B, G, R, A, so the multiply-add pairs give 512 B - 339 G and -173 R, and PairSums
  // yields blocks 0 to 3 in order. The arithmetic shift keeps negative sums right; the 128 bias is
  // added after the shift, as in ChromaBlock with shift 12. For example, an all-100 block gives 0,
  // then (0 + 2047) >> 12 = 0, then 128.
  __m128i cbv = PairSums(_mm_madd_epi16(sums01, cbCoeff), _mm_madd_epi16(sums23, cbCoeff));
  __m128i crv = PairSums(_mm_madd_epi16(sums01, crCoeff), _mm_madd_epi16(sums23, crCoeff));
  cbv = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(cbv, round), 12), bias);
  crv = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(crv, round), 12), bias);
  // Bytes 0 to 3 are Cb of the four blocks and bytes 4 to 7 are Cr.
  __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(cbv, crv), _mm_setzero_si128());
  int32_t v = _mm_cvtsi128_si32(bytes);
  std::memcpy(cb, &v, 4);
  v = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
  std::memcpy(cr, &v, 4);
}

// ---- BGRA to BGR ------------------------------------------------------------

// 4 pixels to 12 bytes in the low bytes of the result.
inline __m128i DropAlpha4(__m128i v) {
  const __m128i lowPixel = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i highPixel = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
  // Keeps the colour bytes of pixels 0 and 2, and of pixels 1 and 3 moved down one byte, so each
  // 64-bit half holds 6 contiguous bytes.
  __m128i z = _mm_or_si128(_mm_and_si128(v, lowPixel), _mm_srli_epi64(_mm_and_si128(v, highPixel), 8));
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  const __m128i next6 = _mm_set_epi32(0, -1, static_cast<int32_t>(0xFFFF0000u), 0);
  // Bytes 0 to 5 are kept, and the second half's 6 bytes are moved down 2 bytes into 6 to 11;
  // bytes 12 to 15 end up zero.
  return _mm_or_si128(_mm_and_si128(z, low6), _mm_and_si128(_mm_srli_si128(z, 2), next6));
}

}  // namespace

void AyuvToI420Sse(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  AyuvToI420Vector<16>(s, d, w, h, stride, AyuvBlock16);
}

void AyuvToI420Mmx(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, uint32_t stride) {
  AyuvToI420Vector<4>(s, d, w, h, stride, AyuvBlock4Mmx);
  // The MMX step leaves the shared x87 register state in MMX use; this clears it before any
  // floating-point code runs.
  _mm_empty();
}

namespace {

// 8 columns of two rows per step.
struct CI420BlocksSse2 {
  // Each step reads 32 bytes per row and writes 8 luma bytes per row and 4 chroma bytes per plane.
  static constexpr uint32_t kPixels = 8;
  static void Step(const uint8_t* r0, const uint8_t* r1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr) {
    const __m128i t0 = Load128(r0), t1 = Load128(r0 + 16);
    const __m128i b0 = Load128(r1), b1 = Load128(r1 + 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0), Luma8(t0, t1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1), Luma8(b0, b1));
    Chroma4(t0, t1, b0, b1, cb, cr);
  }
};

// 16 pixels, 48 bytes, per step.
struct CBgrPixelsSse2 {
  static constexpr uint32_t kPixels = 16;
  // kReach equals kPixels, so BgraToBgrRows ends each row of at least 64 pixels with one
  // overlapping step instead of the byte loop.
  static constexpr uint32_t kReach = 16;
  static void Step(const uint8_t* in, uint8_t* out) {
    const __m128i p0 = DropAlpha4(Load128(in)), p1 = DropAlpha4(Load128(in + 16));
    const __m128i p2 = DropAlpha4(Load128(in + 32)), p3 = DropAlpha4(Load128(in + 48));
    __m128i* o = reinterpret_cast<__m128i*>(out);
    // The three stores take p0's 12 bytes with p1's first 4, then p1's last 8 with p2's first 8,
    // then p2's last 4 with p3's 12: exactly 48 bytes.
    _mm_storeu_si128(o, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
  }
};

}  // namespace

void BgraToI420Sse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  pixel_detail::BgraToI420Walk<CI420BlocksSse2>(s, d, w, h, stride);
}
void BgraToBgrSse2(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t h, ptrdiff_t stride) {
  pixel_detail::BgraToBgrWalk<CBgrPixelsSse2>(s, d, w, h, stride);
}
