// SSE and SSE2 builds of the recognizer's inner loops. Each does the plain
// build's arithmetic in the same order, four lanes at a time, so the scores
// are the same bits; the decoder's two documented differences are the
// relaxation's test of the bigram and the exit search's tie rule.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>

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

}  // namespace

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

VOX_SSE2 void CPhonemeModel::StepSse2(const float* a, float e) {
  const __m128 floor = _mm_set1_ps(kImpossibleScore);
  const uint32_t length = m_rowLength;
  // Lanes of the last block that hold used entries.
  const uint32_t full = m_used & ~3u;
  const int tailMask = (1 << (m_used - full)) - 1;
  auto addIfAlive = [&](float* row, float score) {
    int alive = 0;
    for (uint32_t k = 0; k < full; k += 4) alive |= _mm_movemask_ps(_mm_cmpgt_ps(_mm_load_ps(row + k), floor));
    if (tailMask) alive |= _mm_movemask_ps(_mm_cmpgt_ps(_mm_load_ps(row + full), floor)) & tailMask;
    if (!alive) return;
    const __m128 add = _mm_set1_ps(score);
    for (uint32_t k = 0; k < length; k += 4) _mm_store_ps(row + k, _mm_add_ps(_mm_load_ps(row + k), add));
  };

  for (uint32_t s = kStates - 1; s >= 1; --s) {
    float* row = Row(s);
    const float* below = Row(s - 1);
    const __m128 stay = _mm_set1_ps(m_transitions[s]), move = _mm_set1_ps(m_transitions[kStates + s - 1]);
    // From the last block down, so each block still reads the old entry
    // before it (lane 0 of the first block reads the row's padding and is
    // rewritten below).
    for (uint32_t k = length; k > 0;) {
      k -= 4;
      const __m128 viaStay = _mm_add_ps(stay, _mm_loadu_ps(row + k - 1));
      const __m128 viaMove = _mm_add_ps(move, _mm_load_ps(below + k));
      _mm_store_ps(row + k, _mm_max_ps(viaMove, viaStay));  // staying wins a tie
    }
    row[0] = m_transitions[kStates + s - 1] + below[0];
    addIfAlive(row, a[s]);
  }
  float* first = Row(0);
  const __m128 stay0 = _mm_set1_ps(m_transitions[0]);
  for (uint32_t k = length; k > 0;) {
    k -= 4;
    _mm_store_ps(first + k, _mm_add_ps(stay0, _mm_loadu_ps(first + k - 1)));
  }
  first[0] = e;
  addIfAlive(first, a[0]);
  for (uint32_t s = 0; s < kStates; ++s) {
    float* row = Row(s);
    for (uint32_t k = 0; k < length; k += 4) _mm_store_ps(row + k, _mm_max_ps(floor, _mm_load_ps(row + k)));
  }
  std::memcpy(m_exits, Row(kStates - 1) + (m_shortest - kStates), m_exitCount * sizeof(float));
  FindExitSse2();
}

// Lane l searches the durations j = l mod 4, the earliest strictly best one
// winning; the lanes are then compared from lane 0, strictly again.
VOX_SSE2 void CPhonemeModel::FindExitSse2() {
  const __m128 floor = _mm_set1_ps(kImpossibleScore);
  __m128 best = floor;
  __m128i index = _mm_set1_epi32(-1);
  __m128i j = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  for (uint32_t k = 0; k < m_exitCount; k += 4) {
    const __m128 x = _mm_load_ps(m_exits + k);
    const __m128 sum = _mm_add_ps(_mm_load_ps(m_durationScores + k), x);
    const __m128 better = _mm_and_ps(_mm_cmpgt_ps(x, floor), _mm_cmpgt_ps(sum, best));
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
// cannot lift a forbidden pair above the impossible score.
VOX_SSE2 void SimdRelax(const float* exits, const uint32_t* exitDurations, const float (*bigram)[kBigramStride],
                        float* entry, uint32_t* predecessorPhoneme, uint32_t* predecessorDuration) {
  const __m128 floor = _mm_set1_ps(kImpossibleScore);
  for (uint32_t r = 0; r < kPhonemeCount; ++r) {
    const float exit = exits[r];
    if (!(exit > kImpossibleScore)) continue;
    const __m128 from = _mm_set1_ps(exit);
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
