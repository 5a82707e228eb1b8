/*
 * Turns one 20 x 20 window of a gray picture into the networks' inputs. A lighting plane fitted
 * from masked half sums is subtracted, the result is histogram-equalised over the mask's rows,
 * shrunk to the reduced side, and both sizes are written as floats centred as count × pixel − sum.
 * InitWindowWorkspace must run first: it carves one zeroed block into the tables, counters, window
 * buffers, ramp, reduced window and mask bits that PrepareWindow reuses for every window, and
 * FreeWindowWorkspace releases it. Data passes window → windowB (plane removed) → windowA
 * (equalised) → reduced, and sum400 is left behind for WriteFullInput. ExtractSubWindow later
 * reads sign-scaled blocks using the pos and neg factors PrepareWindow returns.
 */
#include "facedetect/window_preparation.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/imaging.h"

// clang-format off
const uint8_t FaceMask[kWindowPixels] = {
      0,   0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,   0,
      0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,
      0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,
      0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
      0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,
      0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,
      0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,
      0,   0,   0,   0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   0,   0,   0,   0,
};
// clang-format on

namespace {

constexpr uint32_t kMaskedRows = 10;  // rows 0-9 count inside the mask only
// One ramp entry per possible cumulative count; a window counts at most 380 pixels here (180 set
// mask bytes in rows 0-9 plus the 200 of rows 10-19), below the last index 399.
constexpr uint32_t kRampEntries = 400;

// The 20 bytes of a window row: bytes 0-15 and 16-19 (the rest zero), never
// reading past the row.
struct Row20 {
  // head holds bytes 0-15; tail holds bytes 16-19 in its low four bytes and zeros above, which the
  // right-half mask and the pack in SubtractRow rely on.
  __m128i head, tail;
};
inline Row20 LoadRow20(const uint8_t* p) {
  int32_t last;
  // memcpy reads the last four bytes without an unaligned int access.
  std::memcpy(&last, p + 16, 4);
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(last)};
}
inline void StoreRow20(uint8_t* p, __m128i head, __m128i tail) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), head);
  // Only the low four bytes of tail are written back, so the store ends at byte 19 just like the
  // load.
  const int32_t last = _mm_cvtsi128_si32(tail);
  std::memcpy(p + 16, &last, 4);
}

// Plane levels of eight pixels: (V0 - i step) >> 16 for i = k .. k + 7,
// clamped to 0..255, as 16-bit lanes. V fits 32 bits here.
inline __m128i Levels8(int32_t v0, int32_t step, int32_t k) {
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i steps = _mm_set1_epi32(step);
  // i x step in 32 bits without SSE4.1: lane products built from the
  // even/odd 64-bit products.
  auto times = [&](int32_t base) {
    const __m128i i = _mm_add_epi32(lanes, _mm_set1_epi32(base));
    // The unsigned multiply gives the same low 32 bits as a signed one, so a negative step still
    // yields the right two's-complement product; shifting i by four bytes moves lanes 1 and 3
    // under the multiplier.
    const __m128i even = _mm_mul_epu32(i, steps);
    const __m128i odd = _mm_mul_epu32(_mm_srli_si128(i, 4), steps);
    // Each shuffle gathers the low halves of two 64-bit products into lanes 0 and 1, and the
    // unpack interleaves even and odd so the lanes come out as i = base .. base + 3 in order.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  };
  const __m128i v = _mm_set1_epi32(v0);
  // The arithmetic shift floors negative values, as the 64-bit path in SubtractLightingPlane does,
  // so both paths give the same level.
  const __m128i lo = _mm_srai_epi32(_mm_sub_epi32(v, times(k)), 16);
  const __m128i hi = _mm_srai_epi32(_mm_sub_epi32(v, times(k + 4)), 16);
  // Saturating packs keep the order and the clamp.
  return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), _mm_set1_epi16(255));
}

// clamp(p - level + 128, 0, 255) for one row of 20 pixels.
void SubtractRow(uint8_t* out, const uint8_t* in, int32_t v0, int32_t step) {
  const Row20 row = LoadRow20(in);
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
  auto lane = [&](__m128i pixels8, int32_t k) {
    // Pixels are widened to 16 bits, so p − level + 128 spans −127..383 without wrapping; the
    // unsigned pack later clamps it to 0..255.
    return _mm_add_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(pixels8, zero), Levels8(v0, step, k)), bias);
  };
  const __m128i a = lane(row.head, 0);
  // Shifting by eight bytes brings pixels 8-15 into the low half for widening.
  const __m128i b = lane(_mm_srli_si128(row.head, 8), 8);
  // The tail gives pixels 16-19 plus four zero lanes (i = 20..23); those lanes land past byte 3 of
  // the pack and are never stored.
  const __m128i c = lane(row.tail, 16);
  StoreRow20(out, _mm_packus_epi16(a, b), _mm_packus_epi16(c, c));
}

// The mask's rows split into the halves of FitLightingPlane: bytes of
// columns 0-9 and of columns 10-19, each row padded to 32 bytes.
struct HalfMasks {
  alignas(16) uint8_t left[kWindowSide][32];
  alignas(16) uint8_t right[kWindowSide][32];
  // left keeps the mask bytes of columns 0-9 and right those of columns 10-19, each at its own
  // position with zeros elsewhere, so an AND with a whole loaded row selects one half; columns
  // 16-19 fall in right's second 16 bytes, lining up with Row20's tail.
  HalfMasks() : left(), right() {
    for (uint32_t r = 0; r < kWindowSide; ++r)
      for (uint32_t c = 0; c < kWindowSide; ++c) (c < 10 ? left : right)[r][c] = FaceMask[r * kWindowSide + c];
  }
};

}  // namespace

int InitWindowWorkspace(WindowWorkspace* workspace, const uint8_t* mask, uint32_t width, uint32_t height,
                        uint32_t equalizeCount, uint32_t reducedWidth, uint32_t reducedHeight) {
  // Resetting first leaves a zeroed workspace with a null block on every failure below, which
  // PrepareWindow's block check then refuses.
  if (workspace == nullptr) return 0;
  *workspace = WindowWorkspace();
  if (mask == nullptr || width == 0 || height == 0 || equalizeCount == 0 || reducedWidth == 0 || reducedHeight == 0)
    return 0;
  // The histogram's split into masked and whole rows, the ramp and the
  // network inputs are laid out for the detector's shape only.
  if (width != kWindowSide || height != kWindowSide || equalizeCount != kEqualizeCount ||
      reducedWidth != kReducedSide || reducedHeight != kReducedSide)
    return 0;
  // One allocation holds: two 256-entry 32-bit tables, 256 16-bit counters, windows B and A, the
  // 256-byte table, the ramp, 64 bytes for the reduced window, and one mask bit per pixel of rows
  // 0-9.
  const uint32_t bytes = 2 * kWindowPixels + 256 * 2 + 256 + kRampEntries + 2 * 256 * 4 + 64 + kMaskedRows * kWindowSide;
  uint8_t* block = static_cast<uint8_t*>(AlignedAllocZeroed64(bytes));
  if (block == nullptr) return 0;
  WindowWorkspace& ws = *workspace;
  ws.block = block;
  // 32-bit tables first, so every area keeps its natural alignment.
  ws.times400 = reinterpret_cast<uint32_t*>(block);
  ws.times64 = ws.times400 + 256;
  ws.histogram = reinterpret_cast<uint16_t*>(ws.times64 + 256);
  ws.windowB = reinterpret_cast<uint8_t*>(ws.histogram + 256);
  ws.windowA = ws.windowB + kWindowPixels;
  ws.equalizeLut = ws.windowA + kWindowPixels;
  ws.ramp = ws.equalizeLut + 256;
  ws.reduced = ws.ramp + kRampEntries;
  ws.maskBits = ws.reduced + kReducedSide * kReducedSide;
  // Only rows 0-9 are kept, as 0 or 1, so CountWindow can add the bit instead of branching; rows
  // 10-19 are counted whole.
  for (uint32_t i = 0; i < kMaskedRows * kWindowSide; ++i) ws.maskBits[i] = mask[i] != 0 ? 1 : 0;
  // A rounded linear map of a cumulative count i onto kEqualizeLow..kEqualizeHigh; adding half the
  // divisor rounds to nearest, and i = 0 gives exactly kEqualizeLow.
  for (uint32_t i = 0; i < kRampEntries; ++i)
    ws.ramp[i] = static_cast<uint8_t>(kEqualizeLow + (kEqualizeCount / 2 + (kEqualizeHigh - kEqualizeLow) * i) /
                                                         kEqualizeCount);
  // Each table multiplies a byte by the pixel count of its picture, so ToCenteredFloats' v × count
  // − sum equals count × (v − mean) in exact integers.
  BuildScaleTable(ws.times400, kWindowPixels);
  BuildScaleTable(ws.times64, kReducedSide * kReducedSide);
  ws.mask = mask;
  ws.width = width;
  ws.height = height;
  ws.pixelCount = width * height;
  ws.equalizeCount = equalizeCount;
  ws.reducedWidth = reducedWidth;
  ws.reducedHeight = reducedHeight;
  ws.reducedCount = reducedWidth * reducedHeight;
  return 1;
}

void FreeWindowWorkspace(WindowWorkspace* workspace) {
  if (workspace == nullptr) return;
  // The workspace is reset after freeing, so a later PrepareWindow sees a null block and returns
  // 0.
  AlignedFree64(&workspace->block);
  *workspace = WindowWorkspace();
}

int FitLightingPlane(uint32_t* sum, int32_t* dx, int32_t* dy, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride) {
  if (sum == nullptr || dx == nullptr || dy == nullptr || window == nullptr) return 0;
  // Only the top-left 20 x 20 pixels are read, stride bytes apart; larger widths and heights are
  // allowed.
  if (width < kWindowSide || height < kWindowSide || width > stride) return 0;
  // Mask bytes are 255 or 0, so p & mask is the masked pixel; psadbw adds
  // the bytes of each half of a register.
  static const HalfMasks masks;
  auto total = [](__m128i v) {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    // psadbw leaves one sum per 8-byte half, in bits 0-15 and 64-79; word 4 is the second of
    // these.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
  };
  // For a window of uniform value 100, the 360 set mask bytes give sum 36000, and the mask's
  // left-right and top-bottom symmetry gives dx = dy = 0.
  uint32_t left = 0, right = 0, top = 0;
  for (uint32_t r = 0; r < kWindowSide; ++r) {
    const Row20 row = LoadRow20(window + static_cast<size_t>(r) * stride);
    const __m128i* lm = reinterpret_cast<const __m128i*>(masks.left[r]);
    const __m128i* rm = reinterpret_cast<const __m128i*>(masks.right[r]);
    // The left mask is zero past byte 9, so the tail needs no left term.
    const uint32_t l = total(_mm_and_si128(row.head, lm[0]));
    const uint32_t rr = total(_mm_and_si128(row.head, rm[0])) + total(_mm_and_si128(row.tail, rm[1]));
    left += l;
    right += rr;
    // Rows 0-9 come first in memory; dy compares them with rows 10-19.
    if (r < 10) top += l + rr;
  }
  *sum = left + right;
  *dx = static_cast<int32_t>(left) - static_cast<int32_t>(right);
  *dy = static_cast<int32_t>(top) - static_cast<int32_t>(*sum - top);
  return 1;
}

void SubtractLightingPlane(uint8_t* windowB, const uint8_t* window, uint32_t stride, int32_t sum, int32_t dx,
                           int32_t dy, PlaneStartOrder order) {
  // The mask holds 360 set bytes, so mean is the masked average. The fixed-point steps below make
  // the level at column i of row j mean + (9.5 − i) gx + (9.5 − j) gy, so a brighter left half (dx
  // > 0) gives levels that fall as i grows.
  const double mean = sum * (1.0 / 360.0);
  const double gx = dx * (1.0 / 1800.0);
  const double gy = dy * (1.0 / 1800.0);
  const double edge = kWindowSide - 1;
  // Both orders add the same three terms, but floating-point addition is not associative, so the
  // builds can differ in the last bit of start, which trunc may carry into the fixed-point corner.
  const double start = order == PlaneStartOrder::Fpu ? edge * gx + edge * gy + 2 * mean
                                                     : 2 * mean + edge * gy + edge * gx;
  // 64-bit plane values: exact for any 32-bit sum and gradients.
  const int64_t stepX = static_cast<int64_t>(std::trunc(65536 * gx));
  const int64_t stepY = static_cast<int64_t>(std::trunc(65536 * gy));
  // start / 2 is the level of pixel (0, 0), so 32768 × start puts it in 16.16, and corner moves it
  // to column 19 (rowLeft moves it back). With the uniform 100 window: mean 100, start 200, 32768
  // × 200 = 100 << 16, so every level is 100 and every output byte is 128.
  const int64_t corner = static_cast<int64_t>(std::trunc(32768 * start)) - int64_t{kWindowSide - 1} * stepX;
  constexpr int64_t kNarrow = int64_t{1} << 30;
  for (uint32_t j = 0; j < kWindowSide; ++j) {
    // V(i, j) = V(0, j) - i GX; the level is V >> 16 clamped to 0..255.
    const int64_t rowLeft = corner - int64_t{j} * stepY + int64_t{kWindowSide - 1} * stepX;
    const int64_t rowRight = rowLeft - int64_t{kWindowSide - 1} * stepX;
    const uint8_t* in = window + static_cast<size_t>(j) * stride;
    uint8_t* out = windowB + j * kWindowSide;
    // The vector row works in 32-bit lanes; the plane is linear along the row, so bounding both
    // ends below 2^30 bounds every pixel between them.
    if (std::abs(rowLeft) < kNarrow && std::abs(rowRight) < kNarrow) {
      SubtractRow(out, in, static_cast<int32_t>(rowLeft), static_cast<int32_t>(stepX));
    } else {
      // Plane values too large for 32 bits take this scalar path, with the same floor shift and
      // clamps.
      for (uint32_t i = 0; i < kWindowSide; ++i) {
        const int64_t level = std::clamp<int64_t>((rowLeft - int64_t{i} * stepX) >> 16, 0, 255);
        out[i] = static_cast<uint8_t>(std::clamp<int64_t>(in[i] - level + 128, 0, 255));
      }
    }
  }
}

namespace {

// The histogram of PrepareWindow: rows 0-9 where the mask is set (maskBits
// 1) plus all
// of rows 10-19, every value within [lo, hi]. The two halves count into
// separate arrays in one loop, so a run of equal values does not make each
// increment wait for the one before; then the arrays are added up over the
// range (in whole groups of eight, the groups zeroed first).
void CountWindow(uint16_t* histogram, const uint8_t* pixels, const uint8_t* maskBits, uint32_t lo, uint32_t hi) {
  // These are the groups of eight values that cover lo..hi; e.g. lo 37 and hi 200 give first 32
  // and end 208, so the vector loop below reads only zeroed counters.
  const uint32_t first = lo & ~7u, end = (hi | 7u) + 1;
  // alignas(16) lets the aligned loads read upper + v and lower + v, since v is always a multiple
  // of eight 16-bit counters.
  alignas(16) uint16_t upper[256], lower[256];
  std::memset(upper + first, 0, (end - first) * sizeof(uint16_t));
  std::memset(lower + first, 0, (end - first) * sizeof(uint16_t));
  const uint8_t* rest = pixels + kMaskedRows * kWindowSide;
  // Each pass counts one pixel of rows 0-9, weighted by its mask bit, and the pixel of rows 10-19
  // at the same offset: 200 of each.
  for (uint32_t i = 0; i < kMaskedRows * kWindowSide; ++i) {
    upper[pixels[i]] += maskBits[i];
    ++lower[rest[i]];
  }
  for (uint32_t v = first; v < end; v += 8) {
    const __m128i sum = _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(upper + v)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(lower + v)));
    // Counters outside first..end keep stale values; only lo..hi is read afterwards.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(histogram + v), sum);
  }
}

// The equalisation table for the values lo..hi, given that no counted
// pixel lies below lo.
void BuildEqualizeLutRange(uint8_t* table, const uint16_t* histogram, const uint8_t* ramp, uint32_t lo,
                           uint32_t hi) {
  uint32_t cum = 0;
  // cum includes the value v itself, so the highest value present maps to ramp[number counted];
  // e.g. a flat window with lo = hi maps its one value to ramp[380].
  for (uint32_t v = lo; v <= hi; ++v) {
    cum += histogram[v];
    // The min keeps a fuller histogram, as BuildEqualizeLut's full range may see, inside the
    // 400-entry ramp.
    table[v] = ramp[std::min(cum, kRampEntries - 1)];
  }
}

// Smallest and largest byte of a dense 20 x 20 window.
void WindowRange(const uint8_t* pixels, uint32_t* lo, uint32_t* hi) {
  __m128i small = _mm_set1_epi8(-1), large = _mm_setzero_si128();
  // 25 loads of 16 bytes cover the 400 dense bytes of window B.
  for (uint32_t i = 0; i < kWindowPixels; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    small = _mm_min_epu8(small, v);
    large = _mm_max_epu8(large, v);
  }
  alignas(16) uint8_t a[16], b[16];
  // The 16 lanes are then reduced in scalar code.
  _mm_store_si128(reinterpret_cast<__m128i*>(a), small);
  _mm_store_si128(reinterpret_cast<__m128i*>(b), large);
  *lo = *std::min_element(a, a + 16);
  *hi = *std::max_element(b, b + 16);
}

}  // namespace

void MaskedHistogram(uint16_t* histogram, const uint8_t* pixels, const uint8_t* mask, uint32_t rows) {
  // Adds to the counters already there, so the caller clears them first; any non-zero mask byte
  // counts.
  for (uint32_t i = 0; i < rows * kWindowSide; ++i) histogram[pixels[i]] += mask[i] != 0 ? 1 : 0;
}

void AddHistogram(uint16_t* histogram, const uint8_t* pixels, uint32_t rows) {
  // Adds every pixel of the rows, also without clearing.
  for (uint32_t i = 0; i < rows * kWindowSide; ++i) ++histogram[pixels[i]];
}

void BuildEqualizeLut(uint8_t* table, const uint16_t* histogram, const uint8_t* ramp) {
  // The full range assumes the histogram holds valid counts for every value 0..255.
  BuildEqualizeLutRange(table, histogram, ramp, 0, 255);
}

void ApplyLut(uint8_t* dst, const uint8_t* src, uint32_t count, const uint8_t* table) {
  // Four lookups to a word: stores of whole words, never bytes gathered
  // into a vector (which stalls on the partial stores).
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint32_t word = uint32_t{table[src[i]]} | uint32_t{table[src[i + 1]]} << 8 |
                          uint32_t{table[src[i + 2]]} << 16 | uint32_t{table[src[i + 3]]} << 24;
    std::memcpy(dst + i, &word, 4);
  }
  // The last count mod 4 bytes are done one at a time.
  for (; i < count; ++i) dst[i] = table[src[i]];
}

uint32_t SumRect(const uint8_t* pixels, uint32_t count) {
  __m128i sums = _mm_setzero_si128();
  uint32_t i = 0;
  // psadbw against zero sums each 8-byte half into a 64-bit lane; the two lanes are added at the
  // end.
  for (; i + 16 <= count; i += 16)
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)),
                                            _mm_setzero_si128()));
  // The lane sums fit 32 bits: 400 bytes give at most 102000.
  uint32_t s = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  for (; i < count; ++i) s += pixels[i];
  return s;
}

void ToCenteredFloats(float* __restrict out, const uint8_t* __restrict pixels, uint32_t count,
                      const uint32_t* __restrict scale, uint32_t sum) {
  const int32_t centre = static_cast<int32_t>(sum);
  // Values are integers of magnitude at most 255 × count (102000 for the 400-pixel window), within
  // float's exact range. For example, a window of all 128 has sum 51200, and each input is 128 ×
  // 400 − 51200 = 0.
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<int32_t>(scale[pixels[i]]) - centre);
}

void BuildScaleTable(uint32_t* table, uint32_t factor) {
  for (uint32_t v = 0; v < 256; ++v) table[v] = v * factor;
}

void WriteFullInput(WindowWorkspace* workspace, NetBuffers* buffers) {
  // Reads windowA and sum400 left by the last PrepareWindow, so it must come after that call and
  // before the next one.
  ToCenteredFloats(buffers->main.input, workspace->windowA, kWindowPixels, workspace->times400, workspace->sum400);
}

int PrepareWindow(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                  uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                  double* pos, double* neg, PlaneStartOrder order, PrepareParts parts) {
  // Any bad pointer, size or window position returns 0 before anything is written.
  if (workspace == nullptr || workspace->block == nullptr || buffers == nullptr || buffers->block == nullptr)
    return 0;
  if (window == nullptr || pos == nullptr || neg == nullptr) return 0;
  if (workspace->reducedWidth == 0 || workspace->reducedCount == 0) return 0;
  if (buffers->main.inputCapacity < kWindowPixels || buffers->coarse.inputCapacity < kReducedSide * kReducedSide)
    return 0;
  if (width == 0 || height == 0 || width > stride) return 0;
  // The 20 x 20 window at (x, y) must lie wholly inside width x height; 64-bit sums keep the test
  // from wrapping.
  if (uint64_t{x} + kWindowSide > width || uint64_t{y} + kWindowSide > height) return 0;
  WindowWorkspace& ws = *workspace;
  const uint8_t* w0 = window + static_cast<size_t>(y) * stride + x;
  // Window B is stored densely, 20 bytes a row, so the later steps need no stride.
  SubtractLightingPlane(ws.windowB, w0, stride, sum, dx, dy, order);
  // Only the values window B holds need counters and table entries; the
  // entries of other values are never read.
  uint32_t lo, hi;
  WindowRange(ws.windowB, &lo, &hi);
  CountWindow(ws.histogram, ws.windowB, ws.maskBits, lo, hi);
  BuildEqualizeLutRange(ws.equalizeLut, ws.histogram, ws.ramp, lo, hi);
  // Window A, the equalised window, is the source of every input written below.
  ApplyLut(ws.windowA, ws.windowB, kWindowPixels, ws.equalizeLut);
  // The coordinate tables lie over the full input, which is written after.
  ResizeBilinear(ws.reduced, ws.windowA, kReducedSide, kReducedSide, kReducedSide, kWindowSide, kWindowSide,
                 kWindowSide, buffers->xTable, buffers->yTable);
  // The coarse input is written on every call; the full input is written only with
  // PrepareParts::All, and otherwise later by WriteFullInput.
  const uint32_t sum64 = SumRect(ws.reduced, ws.reducedCount);
  ToCenteredFloats(buffers->coarse.input, ws.reduced, ws.reducedCount, ws.times64, sum64);
  const uint32_t sum400 = SumRect(ws.windowA, kWindowPixels);
  ws.sum400 = sum400;
  if (parts == PrepareParts::All) WriteFullInput(workspace, buffers);
  // above is how far the equalised total sits under kWindowPixels × kEqualizeHigh, and below is
  // how far it sits over kWindowPixels × kEqualizeLow. For example, a total 51 under the top gives
  // pos = 255 / 51 = 5. A window already at one end gets factor 0 for that side.
  const int32_t above = static_cast<int32_t>(kWindowPixels * kEqualizeHigh) - static_cast<int32_t>(sum400);
  const int32_t below = static_cast<int32_t>(sum400) - static_cast<int32_t>(kWindowPixels * kEqualizeLow);
  *pos = above > 0 ? 255.0 / above : 0.0;
  *neg = below > 0 ? 255.0 / below : 0.0;
  return 1;
}

int PrepareWindowMmx(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                     double* pos, double* neg) {
  // The vector builds share this path and differ from the plain build only in the plane's start
  // order.
  return PrepareWindow(workspace, buffers, window, width, height, stride, x, y, sum, dx, dy, pos, neg,
                       PlaneStartOrder::Simd);
}

int PrepareWindowSse(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                     uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                     double* pos, double* neg) {
  // This gives the same windows as the MMX build.
  return PrepareWindowMmx(workspace, buffers, window, width, height, stride, x, y, sum, dx, dy, pos, neg);
}

int PrepareWindowSse2(WindowWorkspace* workspace, NetBuffers* buffers, const uint8_t* window, uint32_t width,
                      uint32_t height, uint32_t stride, uint32_t x, uint32_t y, int32_t sum, int32_t dx, int32_t dy,
                      double* pos, double* neg) {
  return PrepareWindowMmx(workspace, buffers, window, width, height, stride, x, y, sum, dx, dy, pos, neg);
}

void ExtractSubWindow(float* dst, const float* full, uint32_t width, uint32_t height, uint32_t strideBytes,
                      uint32_t x, uint32_t y, uint32_t w, uint32_t h, float posFactor, float negFactor) {
  // Bad pointers, an empty block, a stride that is not a whole number of floats, or a block
  // outside width x height all return without writing dst.
  if (dst == nullptr || full == nullptr || w == 0 || h == 0 || strideBytes % 4 != 0) return;
  const uint32_t stride = strideBytes / 4;
  if (width > stride || uint64_t{x} + w > width || uint64_t{y} + h > height) return;
  for (uint32_t r = 0; r < h; ++r) {
    const float* in = full + static_cast<size_t>(y + r) * stride + x;
    for (uint32_t c = 0; c < w; ++c) {
      // dst is written densely, w floats a row; positive values are scaled by posFactor, and zero
      // or negative ones by negFactor.
      const float v = in[c];
      *dst++ = v <= 0.0f ? v * negFactor : v * posFactor;
    }
  }
}
