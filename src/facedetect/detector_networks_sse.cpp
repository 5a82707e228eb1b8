// The four-lane evaluator. Its arithmetic must run under flush-to-zero and
// round-toward-zero, so it lives in functions the compiler may neither
// inline nor analyse across (noipa): nothing of it can be moved to before
// the control word is set or after the caller's word is back.
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "facedetect/detector_networks.h"

namespace {

// Four-lane dot product reduction, in the evaluator's fixed order.
inline float Reduce(__m128 v) {
  float l[4];
  _mm_storeu_ps(l, v);
  return (l[0] + l[3]) + (l[1] + l[2]);
}

// Activation of a total: |t| capped at the table's bound (a NaN becomes the
// bound), segment from the byte offset trunc(a 160) with its low four bits
// cleared, (c1 a + c2 a^2) + (c0 + c3 a^3) in single precision, sign of t.
inline float Activate(float t, const ActivationTableData& table) {
  uint32_t bits;
  std::memcpy(&bits, &t, 4);
  const uint32_t sign = bits & 0x80000000u;
  bits &= 0x7FFFFFFFu;
  float magnitude;
  std::memcpy(&magnitude, &bits, 4);
  const float a = _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(magnitude), _mm_set_ss(table.saturation[0])));
  const uint32_t offset = static_cast<uint32_t>(_mm_cvttss_si32(_mm_set_ss(a * table.bytesPerUnit))) & ~15u;
  const float* c = table.coefficients[offset / 16];
  const float a2 = a * a;
  const float a3 = a2 * a;
  const float v = (c[1] * a + c[2] * a2) + (c[0] + c[3] * a3);
  uint32_t out;
  std::memcpy(&out, &v, 4);
  out |= sign;
  float result;
  std::memcpy(&result, &out, 4);
  return result;
}

[[gnu::noipa]] float ActivateCore(float t, const ActivationTableData* table) { return Activate(t, *table); }

// True when runs[0..3] are four units of one run each, all of one length:
// they can share the loop with an accumulator each.
inline bool SingleRunQuad(const NetConnection* runs, uint32_t left) {
  if (left < 4) return false;
  for (uint32_t k = 0; k < 4; ++k) {
    if (runs[k].length != runs[0].length) return false;
    if (k + 1 < left && runs[k + 1].hiddenUnit == runs[k].hiddenUnit) return false;
  }
  return true;
}

[[gnu::noipa]] float EvaluateCore(float* hidden, const float* weights, const float* outWeights, const float* input,
                                  const NetConnection* runs, uint32_t hiddenCapacity, uint32_t runCount,
                                  const ActivationTableData* table) {
  for (uint32_t i = 0; i < hiddenCapacity; i += 4) _mm_storeu_ps(hidden + i, _mm_setzero_ps());
  // Each unit's lanes add its runs in list order, as the form defines; a
  // unit's sum does not depend on any other unit's, so four single-run
  // units go side by side to keep four additions in flight.
  uint32_t r = 0;
  while (r < runCount) {
    if (SingleRunQuad(runs + r, runCount - r)) {
      __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
      const float* w[4];
      const float* in[4];
      for (uint32_t k = 0; k < 4; ++k) {
        w[k] = weights + runs[r + k].weightOffset;
        in[k] = input + runs[r + k].inputOffset;
      }
      for (uint32_t j = 0; j < runs[r].length; j += 4)
        for (uint32_t k = 0; k < 4; ++k)
          acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_loadu_ps(w[k] + j), _mm_loadu_ps(in[k] + j)));
      for (uint32_t k = 0; k < 4; ++k) hidden[runs[r + k].hiddenUnit] = Activate(Reduce(acc[k]), *table);
      r += 4;
      continue;
    }
    const uint32_t unit = runs[r].hiddenUnit;
    __m128 lanes = _mm_setzero_ps();
    for (; r < runCount && runs[r].hiddenUnit == unit; ++r) {
      const float* w = weights + runs[r].weightOffset;
      const float* in = input + runs[r].inputOffset;
      for (uint32_t j = 0; j < runs[r].length; j += 4)
        lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(w + j), _mm_loadu_ps(in + j)));
    }
    hidden[unit] = Activate(Reduce(lanes), *table);
  }
  __m128 lanes = _mm_setzero_ps();
  for (uint32_t j = 0; j < hiddenCapacity; j += 4)
    lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(hidden + j), _mm_loadu_ps(outWeights + j)));
  return Activate(Reduce(lanes), *table);
}

// Flush-to-zero and round-toward-zero on top of the caller's other bits.
unsigned EvaluatorControlWord(unsigned caller) {
  return (caller & ~(_MM_ROUND_MASK | _MM_FLUSH_ZERO_MASK)) | _MM_ROUND_TOWARD_ZERO | _MM_FLUSH_ZERO_ON;
}

}  // namespace

float EvaluateNetSse(float* hidden, const float* weights, const float* outWeights, const float* input,
                     const NetConnection* paddedRuns, uint32_t hiddenUnits, uint32_t hiddenCapacity,
                     uint32_t paddedRunCount) {
  if (hidden == nullptr || weights == nullptr || outWeights == nullptr || input == nullptr || paddedRuns == nullptr)
    return 0.0f;
  if (hiddenUnits == 0 || hiddenUnits > hiddenCapacity || paddedRunCount == 0 || hiddenCapacity % 4 != 0)
    return 0.0f;
  for (uint32_t r = 0; r < paddedRunCount; ++r) {
    if (paddedRuns[r].hiddenUnit >= hiddenUnits || paddedRuns[r].length % 4 != 0) return 0.0f;
  }
  const unsigned caller = _mm_getcsr();
  _mm_setcsr(EvaluatorControlWord(caller));
  const float score = EvaluateCore(hidden, weights, outWeights, input, paddedRuns, hiddenCapacity, paddedRunCount,
                                   &ActivationTable);
  _mm_setcsr(caller);
  return score;
}

float NetActivationSse(float t) {
  const unsigned caller = _mm_getcsr();
  _mm_setcsr(EvaluatorControlWord(caller));
  const float v = ActivateCore(t, &ActivationTable);
  _mm_setcsr(caller);
  return v;
}
