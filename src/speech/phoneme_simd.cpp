// SSE and SSE2 builds of the recognizer's inner loops. Each does the plain
// build's arithmetic in the same order, four lanes at a time, so the scores
// are the same bits; the decoder's two documented differences are the
// relaxation's test of the bigram and the exit search's tie rule.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "speech/fast_ln.h"
#include "speech/feature_transform.h"
#include "speech/gaussian_mixture.h"
#include "speech/phoneme_decoder.h"

namespace {

#define VOX_SSE [[gnu::target("sse")]]
#define VOX_SSE2 [[gnu::target("sse2")]]

VOX_SSE2 inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

VOX_SSE2 inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// FastLn of four values: each lane's cubic piece as the plain build
// evaluates it; lanes outside the fitted range take the exact logarithm.
VOX_SSE2 inline __m128 FastLn4(__m128 v) {
  const __m128 low = _mm_set1_ps(kFastLnLow);
  const __m128 inRange = _mm_and_ps(_mm_cmpgt_ps(v, low), _mm_cmplt_ps(v, _mm_set1_ps(kFastLnHigh)));
  const __m128 x = _mm_sub_ps(v, low);
  const __m128i piece =
      _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(_mm_set1_ps(kFastLnPiecesPerUnit), x)), _mm_castps_si128(inRange));
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), piece);
  __m128 c0 = _mm_loadu_ps(kFastLnTable[index[0]]), c1 = _mm_loadu_ps(kFastLnTable[index[1]]);
  __m128 c2 = _mm_loadu_ps(kFastLnTable[index[2]]), c3 = _mm_loadu_ps(kFastLnTable[index[3]]);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  __m128 result = _mm_add_ps(c0, _mm_mul_ps(x, _mm_add_ps(c1, _mm_mul_ps(x, _mm_add_ps(c2, _mm_mul_ps(x, c3))))));
  const int inside = _mm_movemask_ps(inRange);
  if (inside != 0xF) {
    alignas(16) float values[4], results[4];
    _mm_store_ps(values, v);
    _mm_store_ps(results, result);
    for (int l = 0; l < 4; ++l)
      if (!(inside & (1 << l))) results[l] = std::log(values[l]);
    result = _mm_load_ps(results);
  }
  return result;
}

// out[k] = sum over r in order of x[r] table[r][k], k = 0..15, for rows of
// `stride` floats: the plain build's sums side by side, held in registers.
VOX_SSE2 inline void SumProducts4(const float* x, const float* table, uint32_t rows, uint32_t stride, float* out) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  for (uint32_t r = 0; r < rows; ++r, table += stride) {
    const __m128 v = _mm_set1_ps(x[r]);
    s0 = _mm_add_ps(s0, _mm_mul_ps(v, _mm_loadu_ps(table)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(v, _mm_loadu_ps(table + 4)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(v, _mm_loadu_ps(table + 8)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(v, _mm_loadu_ps(table + 12)));
  }
  _mm_storeu_ps(out, s0);
  _mm_storeu_ps(out + 4, s1);
  _mm_storeu_ps(out + 8, s2);
  _mm_storeu_ps(out + 12, s3);
}

// DiagonalSums row by row, as the plain build goes: row i adds one term to
// each of the slots 1 to 2i + 1 (twice its entries j < i to slots i - j and
// i + j + 1, its diagonal to slot 2i + 1), so the row's terms are laid out
// in slot order (the doubled row reversed, the doubled row, the diagonal)
// and added four slots at a time; lanes past slot 2i + 1 add +0, which
// changes no sum (none is ever -0). Slot 0 is the diagonal's sum. L may be
// read up to 3 entries past a row's end (the triangle's next row).
VOX_SSE2 void DiagonalSumsSse2(const float* L, float* acc) {
  alignas(16) float sums[64 + 4] = {};
  // terms[4 + s - 1] is the term for slot s; 4 leading entries take the
  // reversed row's lanes before column 0.
  alignas(16) float terms[4 + 64 + 4];
  for (uint32_t i = 0; i < 32; ++i) {
    const float* row = L + TriangleIndex(i, 0);
    float* slot = terms + 4;  // slot[s - 1]: slot s
    for (uint32_t j = 0; j < i; j += 4) {
      __m128 l = _mm_loadu_ps(row + j);
      l = _mm_add_ps(l, l);
      _mm_storeu_ps(slot + i + j, l);  // slots i + j + 1 ...
      // Slots i - j, i - j - 1, ... (reversed): slot[i - j - 4 .. i - j - 1].
      _mm_storeu_ps(slot + static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(j) - 4,
                    _mm_shuffle_ps(l, l, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    slot[2 * i] = row[i];
    slot[2 * i + 1] = slot[2 * i + 2] = slot[2 * i + 3] = 0.0f;
    for (uint32_t s = 0; s < 2 * i + 1; s += 4)
      _mm_storeu_ps(sums + 1 + s, _mm_add_ps(_mm_loadu_ps(sums + 1 + s), _mm_loadu_ps(slot + s)));
  }
  for (uint32_t m = 1; m < 64; ++m) acc[m] = sums[m];
  float diagonal = 0.0f;
  for (uint32_t i = 0; i < 32; ++i) diagonal += L[TriangleIndex(i, i)];
  acc[0] = diagonal;
}

}  // namespace

VOX_SSE2 void FeatureTransformTables::AdaptGaussianSse2(const float* P, const float* PC, const float* N,
                                                        const float* NC, float g, float* outMean, float* outVariance,
                                                        float* work) const {
  alignas(16) float u[32];
  // Square root and quotient are exactly rounded in every lane.
  const __m128 gain = _mm_set1_ps(g), one = _mm_set1_ps(1.0f);
  for (uint32_t i = 0; i < 32; i += 4)
    _mm_store_ps(u + i, _mm_div_ps(one, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gain, _mm_loadu_ps(N + i)),
                                                               _mm_loadu_ps(P + i)))));
  // The triangle with room for the diagonal sums' reads before its start.
  alignas(16) float triangle[4 + kCovarianceCount];
  std::fill(triangle, triangle + 4, 0.0f);
  float* L = triangle + 4;
  for (uint32_t i = 0, n = 0; i < 32; ++i) {
    const __m128 ui = _mm_set1_ps(u[i]);
    uint32_t j = 0;
    for (; j + 4 <= i + 1; j += 4, n += 4) {
      const __m128 q = _mm_add_ps(_mm_mul_ps(gain, _mm_loadu_ps(NC + n)), _mm_loadu_ps(PC + n));
      _mm_storeu_ps(L + n, FastLn4(_mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(q, ui), _mm_load_ps(u + j)))));
    }
    for (; j <= i; ++j, ++n) L[n] = FastLn(1.0f + (g * NC[n] + PC[n]) * u[i] * u[j]);
  }
  FinishAdaptationSse2(u, L, outMean, outVariance, work + kCovarianceCount);
}

// The plain FinishAdaptation with its two transforms summed four
// coefficients at a time, each coefficient in the same order.
VOX_SSE2 void FeatureTransformTables::FinishAdaptationSse2(const float* u, const float* L, float* outMean,
                                                           float* outVariance, float* acc) const {
  float lambda[32];
  LogMeans(u, L, lambda);
  float sum = 0.0f;
  for (uint32_t j = 0; j < 32; ++j) sum += lambda[j];
  outMean[0] = sum / std::sqrt(32.0f);
  alignas(16) float coefficients[16];
  SumProducts4(lambda, m_dctT[0], 32, 31, coefficients);
  for (uint32_t k = 1; k < kCepstrumCount; ++k) outMean[k] = coefficients[k - 1];

  DiagonalSumsSse2(L, acc);
  sum = 0.0f;
  for (uint32_t m = 0; m < 64; ++m) sum += acc[m];
  outVariance[0] = sum * 0.015625f;
  SumProducts4(acc, m_aT[0], 64, 31, coefficients);
  for (uint32_t k = 1; k < kCepstrumCount; ++k) outVariance[k] = coefficients[k - 1];
}

VOX_SSE float CGaussianMixture::ScoreSse(const float* x) const {
  float best = 0.0f;
  for (uint32_t c = 0; c < componentCount; ++c) {
    const Component& k = components[c];
    __m128 lanes = _mm_setzero_ps();
    for (uint32_t j = 0; j < kFeatureCount; j += 4) {
      const __m128 d = _mm_sub_ps(_mm_load_ps(x + j), _mm_load_ps(k.mean + j));
      lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_mul_ps(d, d), _mm_load_ps(k.inverseVariance + j)));
    }
    // (lane 0 + lane 2) + (lane 1 + lane 3), as the plain build adds them.
    const __m128 pairs = _mm_add_ps(lanes, _mm_movehl_ps(lanes, lanes));
    const __m128 sum = _mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1)));
    const float score = -0.5f * (k.logConstant + _mm_cvtss_f32(sum));
    if (c == 0 || score > best) best = score;
  }
  return best;
}

// Lanes of the first `count` entries in the block at k.
VOX_SSE2 inline int LaneMask(uint32_t k, uint32_t count) {
  return count >= k + 4 ? 0xF : count > k ? (1 << (count - k)) - 1 : 0;
}

// The plain FinishRow four entries at a time. The lanes past the span in the
// last block were computed from impossible entries and hold m_beyond[s], so
// they end impossible again unless the row is lifted whole.
VOX_SSE2 void CPhonemeModel::FinishRowSse2(uint32_t s, uint32_t span, float a) {
  const __m128 floor = _mm_set1_ps(kImpossibleScore);
  float* row = Row(s);
  const uint32_t blocks = (span + 3) & ~3u;
  bool alive = span < m_used && m_beyond[s] > kImpossibleScore;
  for (uint32_t k = 0; k < blocks && !alive; k += 4)
    alive = (_mm_movemask_ps(_mm_cmpgt_ps(_mm_load_ps(row + k), floor)) & LaneMask(k, span)) != 0;
  const __m128 add = _mm_set1_ps(alive ? a : 0.0f);
  for (uint32_t k = 0; k < blocks; k += 4) {
    const __m128 v = _mm_load_ps(row + k);
    _mm_store_ps(row + k, _mm_max_ps(floor, alive ? _mm_add_ps(v, add) : v));
  }
  SettleSpan(s, span, alive ? m_beyond[s] + a : m_beyond[s]);
}

// With a state score of 0 or below, each block is scored and clamped as it
// is computed (see FinishRowDirect); otherwise FinishRowSse2 looks first.
VOX_SSE2 void CPhonemeModel::StepSse2(const float* a, float e) {
  if (StaysEmpty(e)) return;
  const __m128 floor = _mm_set1_ps(kImpossibleScore);
  for (uint32_t s = kStates - 1; s >= 1; --s) {
    float* row = Row(s);
    const float* below = Row(s - 1);
    const __m128 stay = _mm_set1_ps(m_transitions[s]), move = _mm_set1_ps(m_transitions[kStates + s - 1]);
    const uint32_t span = NextSpan(s);
    const bool direct = a[s] <= 0.0f;
    const __m128 score = _mm_set1_ps(a[s]);
    // From the last block down, so each block still reads the old entry
    // before it (lane 0 of the first block reads the row's padding and takes
    // entry 0's move alone; a separate scalar store would stall the loads
    // that follow).
    for (uint32_t k = (span + 3) & ~3u; k > 0;) {
      k -= 4;
      const __m128 viaStay = _mm_add_ps(stay, _mm_loadu_ps(row + k - 1));
      const __m128 viaMove = _mm_add_ps(move, _mm_load_ps(below + k));
      __m128 best = _mm_max_ps(viaMove, viaStay);  // staying wins a tie
      if (k == 0) best = _mm_move_ss(best, viaMove);
      _mm_store_ps(row + k, direct ? _mm_max_ps(floor, _mm_add_ps(best, score)) : best);
    }
    if (direct) {
      SettleSpan(s, span, m_beyond[s] + a[s]);
    } else {
      FinishRowSse2(s, span, a[s]);
    }
  }
  float* first = Row(0);
  const __m128 stay0 = _mm_set1_ps(m_transitions[0]);
  const uint32_t span = NextSpan(0);
  const bool direct = a[0] <= 0.0f;
  const __m128 score = _mm_set1_ps(a[0]);
  for (uint32_t k = (span + 3) & ~3u; k > 0;) {
    k -= 4;
    __m128 stayed = _mm_add_ps(stay0, _mm_loadu_ps(first + k - 1));
    if (k == 0) stayed = _mm_move_ss(stayed, _mm_set_ss(e));
    _mm_store_ps(first + k, direct ? _mm_max_ps(floor, _mm_add_ps(stayed, score)) : stayed);
  }
  if (direct) {
    SettleSpan(0, span, m_beyond[0] + a[0]);
  } else {
    FinishRowSse2(0, span, a[0]);
  }
  FindExitSse2();
}

// Lane l searches the durations j = l mod 4, the earliest strictly best one
// winning; the lanes are then compared from lane 0, strictly again.
VOX_SSE2 void CPhonemeModel::FindExitSse2() {
  const __m128 floor = _mm_set1_ps(kImpossibleScore);
  const float* exits = Row(kStates - 1) + (m_shortest - kStates);
  const uint32_t count = ExitCount();
  if (count <= 4) {
    // One block: the earliest duration wins ties in both builds.
    FindExit();
    return;
  }
  __m128 best = floor;
  __m128i index = _mm_set1_epi32(-1);
  __m128i j = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  for (uint32_t k = 0; k < count; k += 4) {
    const __m128 x = _mm_loadu_ps(exits + k);
    const __m128 sum = _mm_add_ps(_mm_load_ps(m_durationScores + k), x);
    __m128 better = _mm_and_ps(_mm_cmpgt_ps(x, floor), _mm_cmpgt_ps(sum, best));
    if (count < k + 4) better = _mm_and_ps(better, _mm_castsi128_ps(_mm_cmplt_epi32(j, _mm_set1_epi32(count))));
    best = Select(better, sum, best);
    index = Select(_mm_castps_si128(better), j, index);
    j = _mm_add_epi32(j, four);
  }
  alignas(16) float lanes[4];
  alignas(16) int32_t indexes[4];
  _mm_store_ps(lanes, best);
  _mm_store_si128(reinterpret_cast<__m128i*>(indexes), index);
  float exit = kImpossibleScore;
  int32_t found = 0;
  for (int l = 0; l < 4; ++l) {
    if (lanes[l] > exit) {
      exit = lanes[l];
      found = indexes[l];
    }
  }
  m_exitScore = exit;
  m_bestExitDuration = static_cast<uint32_t>(found) + m_shortest;
}

// Also requires the pair itself to be allowed, so that a large exit score
// cannot lift a forbidden pair above the impossible score. Two phonemes with
// a possible exit pass over the columns together, the first before the
// second in each column: the same comparisons in the same order as one by
// one, with half the loads and stores of the entry scores and predecessors.
VOX_SSE2 void SimdRelax(const float* exits, const uint32_t* exitDurations, const float (*bigram)[kBigramStride],
                        float* entry, uint32_t* predecessorPhoneme, uint32_t* predecessorDuration) {
  const __m128 floor = _mm_set1_ps(kImpossibleScore);
  uint32_t live[kPhonemeCount];
  uint32_t count = 0;
  for (uint32_t r = 0; r < kPhonemeCount; ++r)
    if (exits[r] > kImpossibleScore) live[count++] = r;
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const uint32_t r0 = live[i], r1 = live[i + 1];
    const __m128 from0 = _mm_set1_ps(exits[r0]), from1 = _mm_set1_ps(exits[r1]);
    const __m128i phoneme0 = _mm_set1_epi32(static_cast<int32_t>(r0)),
                  phoneme1 = _mm_set1_epi32(static_cast<int32_t>(r1));
    const __m128i duration0 = _mm_set1_epi32(static_cast<int32_t>(exitDurations[r0])),
                  duration1 = _mm_set1_epi32(static_cast<int32_t>(exitDurations[r1]));
    for (uint32_t q = 0; q < kBigramStride; q += 4) {
      __m128i* p = reinterpret_cast<__m128i*>(predecessorPhoneme + q);
      __m128i* d = reinterpret_cast<__m128i*>(predecessorDuration + q);
      __m128 best = _mm_load_ps(entry + q);
      __m128i phonemes = _mm_load_si128(p), durations = _mm_load_si128(d);
      const __m128 pair0 = _mm_load_ps(bigram[r0] + q);
      const __m128 v0 = _mm_add_ps(from0, pair0);
      const __m128 wins0 = _mm_and_ps(_mm_cmpgt_ps(v0, best), _mm_cmpgt_ps(pair0, floor));
      best = Select(wins0, v0, best);
      phonemes = Select(_mm_castps_si128(wins0), phoneme0, phonemes);
      durations = Select(_mm_castps_si128(wins0), duration0, durations);
      const __m128 pair1 = _mm_load_ps(bigram[r1] + q);
      const __m128 v1 = _mm_add_ps(from1, pair1);
      const __m128 wins1 = _mm_and_ps(_mm_cmpgt_ps(v1, best), _mm_cmpgt_ps(pair1, floor));
      _mm_store_ps(entry + q, Select(wins1, v1, best));
      _mm_store_si128(p, Select(_mm_castps_si128(wins1), phoneme1, phonemes));
      _mm_store_si128(d, Select(_mm_castps_si128(wins1), duration1, durations));
    }
  }
  for (; i < count; ++i) {
    const uint32_t r = live[i];
    const __m128 from = _mm_set1_ps(exits[r]);
    const __m128i phoneme = _mm_set1_epi32(static_cast<int32_t>(r));
    const __m128i duration = _mm_set1_epi32(static_cast<int32_t>(exitDurations[r]));
    for (uint32_t q = 0; q < kBigramStride; q += 4) {
      const __m128 pair = _mm_load_ps(bigram[r] + q);
      const __m128 v = _mm_add_ps(from, pair);
      const __m128 old = _mm_load_ps(entry + q);
      const __m128 wins = _mm_and_ps(_mm_cmpgt_ps(v, old), _mm_cmpgt_ps(pair, floor));
      const __m128i winsInt = _mm_castps_si128(wins);
      _mm_store_ps(entry + q, Select(wins, v, old));
      __m128i* p = reinterpret_cast<__m128i*>(predecessorPhoneme + q);
      __m128i* d = reinterpret_cast<__m128i*>(predecessorDuration + q);
      _mm_store_si128(p, Select(winsInt, phoneme, _mm_load_si128(p)));
      _mm_store_si128(d, Select(winsInt, duration, _mm_load_si128(d)));
    }
  }
}
