/*
 * Decodes phonemes by a max-sum search over a window of per-frame state scores. Each CPhonemeModel
 * keeps, per state, a row of path scores indexed by how long the phoneme has lasted. It steps that
 * row one frame at a time with the state scores and an entry score, and reports its best exit over
 * the allowed durations. CPhonemeDecoder steps every model from the window's oldest frame to its
 * newest and feeds the exits through the bigram into the next frame's entries, recording
 * predecessors. It then traces the best path back to the segment covering the oldest frame, whose
 * phoneme and running duration seed the next window.
 */
#include "speech/phoneme_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "speech/phoneme_recognizer.h"

bool CPhonemeModel::Init(uint32_t shortest, uint32_t longest, const float* transitions, const float* durationScores) {
  // Bad durations are rejected before anything changes. Row(s)[k] is a path in state s that has
  // lasted s + k + 1 frames, so m_used entries reach the longest duration in the last state. Rows
  // are padded to a multiple of 4: with 3 states and longest 20, 18 entries are used out of 20.
  if (shortest < kStates || longest < shortest || longest > kLongestModelledDuration) return false;
  m_shortest = shortest;
  m_longest = longest;
  m_used = longest - kStates + 1;
  m_rowLength = (longest - kStates + 4) & ~3u;
  m_exitCount = longest - shortest + 1;
  std::memcpy(m_transitions, transitions, sizeof(m_transitions));
  std::fill(std::begin(m_durationScores), std::end(m_durationScores), 0.0f);
  // Stored from the shortest duration on, so index j scores duration shortest + j.
  for (uint32_t j = 0; j < m_exitCount; ++j) m_durationScores[j] = durationScores[shortest + j];
  for (auto& row : m_lattice) std::fill(std::begin(row), std::end(row), kImpossibleScore);
  std::fill(std::begin(m_span), std::end(m_span), 0u);
  // m_beyond[s] is what an entry past the span becomes after one step from impossible neighbours.
  // If no state's value rises above kImpossibleScore, an empty lattice stays empty.
  m_beyond[0] = m_transitions[0] + kImpossibleScore;
  m_emptyStaysEmpty = !(m_beyond[0] > kImpossibleScore);
  for (uint32_t s = 1; s < kStates; ++s) {
    const float viaStay = m_transitions[s] + kImpossibleScore;
    const float viaMove = m_transitions[kStates + s - 1] + kImpossibleScore;
    m_beyond[s] = viaMove > viaStay ? viaMove : viaStay;
    m_emptyStaysEmpty = m_emptyStaysEmpty && !(m_beyond[s] > kImpossibleScore);
  }
  m_exitScore = kImpossibleScore;
  m_bestExitDuration = shortest;
  return true;
}

void CPhonemeModel::Clear() {
  for (uint32_t s = 0; s < kStates; ++s) {
    // Only entries inside each span are written, so the cost follows the part of the lattice in
    // use.
    std::fill(Row(s), Row(s) + m_span[s], kImpossibleScore);
    m_span[s] = 0;
  }
  m_exitScore = kImpossibleScore;
}

void CPhonemeModel::Seed(uint32_t duration) {
  for (uint32_t s = 0; s < kStates; ++s) {
    // Seeds the continuing segment in every state it could be in. Duration 5 sets Row(0)[4],
    // Row(1)[3] and Row(2)[2] to 0. Duration 0 seeds nothing, and durations beyond a row are
    // dropped.
    if (duration < s + 1) continue;
    const uint32_t k = duration - s - 1;
    if (k >= m_used) continue;
    Row(s)[k] = 0.0f;
    m_span[s] = std::max(m_span[s], k + 1);
  }
}

// Whether any used entry is alive decides whether the state score is added;
// the entries past the span all hold m_beyond[s] at this point.
void CPhonemeModel::FinishRow(uint32_t s, uint32_t span, float a) {
  float* row = Row(s);
  // The row is alive if any entry in the span exceeds kImpossibleScore, or if the entries beyond
  // the span, which hold m_beyond[s], do.
  bool alive = span < m_used && m_beyond[s] > kImpossibleScore;
  for (uint32_t k = 0; k < span && !alive; ++k) alive = row[k] > kImpossibleScore;
  // A dead row takes no state score. Step sends scores above 0 here, and adding one would lift
  // impossible entries above kImpossibleScore; entries below it are raised back to it.
  if (!alive) {
    for (uint32_t k = 0; k < span; ++k)
      if (row[k] < kImpossibleScore) row[k] = kImpossibleScore;
    SettleSpan(s, span, m_beyond[s]);
    return;
  }
  FinishRowDirect(s, span, a);
}

void CPhonemeModel::FinishRowDirect(uint32_t s, uint32_t span, float a) {
  float* row = Row(s);
  for (uint32_t k = 0; k < span; ++k) {
    const float v = row[k] + a;
    // Flooring at kImpossibleScore keeps dead entries from drifting lower.
    row[k] = v < kImpossibleScore ? kImpossibleScore : v;
  }
  SettleSpan(s, span, m_beyond[s] + a);
}

void CPhonemeModel::Step(const float* a, float e) {
  if (StaysEmpty(e)) return;
  // States run from last to first and k from high to low. That way row[k - 1] and below[k] still
  // hold the previous frame's values when row[k] is written.
  for (uint32_t s = kStates - 1; s >= 1; --s) {
    float* row = Row(s);
    const float* below = Row(s - 1);
    const float stay = m_transitions[s], move = m_transitions[kStates + s - 1];
    const uint32_t span = NextSpan(s);
    for (uint32_t k = span - 1; k >= 1; --k) {
      // Staying one more frame moves k - 1 to k. Moving up from state s - 1 at the same k also
      // gives total duration s + k + 1.
      const float viaStay = stay + row[k - 1], viaMove = move + below[k];
      row[k] = viaMove > viaStay ? viaMove : viaStay;  // staying wins a tie
    }
    // Index 0 has only one way in: the first frame in state s, after one frame in each lower
    // state.
    row[0] = move + below[0];
    // Non-positive scores cannot lift an impossible entry, so they skip the liveness check.
    if (a[s] <= 0.0f) {
      FinishRowDirect(s, span, a[s]);
    } else {
      FinishRow(s, span, a[s]);
    }
  }
  float* first = Row(0);
  const uint32_t span = NextSpan(0);
  for (uint32_t k = span - 1; k >= 1; --k) first[k] = m_transitions[0] + first[k - 1];
  // The entry score starts a new segment of this phoneme at duration 1.
  first[0] = e;
  if (a[0] <= 0.0f) {
    FinishRowDirect(0, span, a[0]);
  } else {
    FinishRow(0, span, a[0]);
  }
  FindExit();
}

void CPhonemeModel::FindExit() {
  // In the last state, index k means duration kStates + k, so the exits start at the shortest
  // allowed duration.
  const float* exits = Row(kStates - 1) + (m_shortest - kStates);
  const uint32_t count = ExitCount();
  float best = kImpossibleScore;
  uint32_t found = 0;
  for (uint32_t j = 0; j < count; ++j) {
    if (!(exits[j] > kImpossibleScore)) continue;
    const float sum = m_durationScores[j] + exits[j];
    // The strict comparison keeps the shorter duration on ties.
    if (sum > best) {
      best = sum;
      found = j;
    }
  }
  m_exitScore = best;
  m_bestExitDuration = found + m_shortest;  // the shortest when none was found
}

float CPhonemeModel::BestCurrent(uint32_t* pDuration) const {
  // Entries past the spans are impossible and never beat entry (0, 0).
  float best = Row(0)[0];
  uint32_t duration = 1;
  // Rows are scanned from the last state and the longest duration down, so on ties the first entry
  // scanned wins. Row(0)[0], set beforehand, wins any tie with it. Duration is s + k + 1.
  for (uint32_t s = kStates; s-- > 0;) {
    const float* row = Row(s);
    for (uint32_t k = m_span[s]; k-- > (s == 0 ? 1u : 0u);) {
      if (row[k] > best) {
        best = row[k];
        duration = s + k + 1;
      }
    }
  }
  if (pDuration) *pDuration = duration;
  return best;
}

bool CPhonemeDecoder::Init(const AcousticModel& model) {
  for (uint32_t q = 0; q < kPhonemeCount; ++q) {
    const PhonemeInfo& info = GetPhonemeInfo(q);
    // A model that rejects its durations stops with false, leaving the earlier models initialised
    // and Reset not run.
    if (!m_models[q].Init(info.shortest, info.longest, model.transitions[q], model.durationScores[q])) return false;
    std::memcpy(m_bigram[q], model.bigram[q], kPhonemeCount * sizeof(float));
    // Entries into the extra bigram column are always kImpossibleScore.
    m_bigram[q][kPhonemeCount] = kImpossibleScore;
  }
  Reset();
  return true;
}

void CPhonemeDecoder::Reset() {
  // With duration 0 the next StartWindow seeds nothing and allows no leaving transition, since
  // Init requires shortest >= kStates.
  m_currentPhoneme = 0;
  m_currentDuration = 0;
  std::fill(std::begin(m_entry), std::end(m_entry), 0.0f);
  std::memset(m_predecessorPhoneme, 0, sizeof(m_predecessorPhoneme));
  std::memset(m_predecessorDuration, 0, sizeof(m_predecessorDuration));
  for (CPhonemeModel& m : m_models) m.Clear();
}

void Relax(const float* exits, const uint32_t* exitDurations, const float (*bigram)[kBigramStride], float* entry,
           uint32_t* predecessorPhoneme, uint32_t* predecessorDuration) {
  for (uint32_t r = 0; r < kPhonemeCount; ++r) {
    const float exit = exits[r];
    // Dead exits are skipped. Each phoneme's entry takes the best exit plus bigram score, with
    // ties keeping the lower exiting phoneme, and records that phoneme and its best exit duration.
    if (!(exit > kImpossibleScore)) continue;
    for (uint32_t q = 0; q < kPhonemeCount; ++q) {
      const float v = exit + bigram[r][q];
      if (v > entry[q]) {
        entry[q] = v;
        predecessorPhoneme[q] = r;
        predecessorDuration[q] = exitDurations[r];
      }
    }
  }
}

void CPhonemeDecoder::StartWindow(uint32_t delay) {
  const uint32_t c = m_currentPhoneme;
  for (CPhonemeModel& m : m_models) m.Clear();
  m_models[c].Seed(m_currentDuration);
  const bool mayLeave = m_currentDuration >= m_models[c].Shortest();
  // The window's first frame may start a new phoneme only if the current one has reached its
  // shortest duration. The entry then carries the bigram score out of it.
  for (uint32_t q = 0; q < kBigramStride; ++q) m_entry[q] = mayLeave ? m_bigram[c][q] : kImpossibleScore;
  // Rows the window writes start empty, so that a path that entered a phoneme
  // where nothing led into it is seen as broken instead of being traced
  // through a row of an earlier block.
  for (uint32_t row = kDecodedFrameOffset - 1; row + 1 < delay && row < kHistoryLength; ++row) {
    std::fill(std::begin(m_predecessorPhoneme[row]), std::end(m_predecessorPhoneme[row]), 0u);
    std::fill(std::begin(m_predecessorDuration[row]), std::end(m_predecessorDuration[row]), 0u);
  }
}

CPhonemeDecoder::Outcome CPhonemeDecoder::Decode(const float* const* scores, uint32_t delay, uint32_t frameCounter,
                                                 uint32_t* pPhoneme) {
  // At least kDecodedFrameOffset + 1, so the window has a frame to step; at most kHistoryLength.
  delay = std::clamp(delay, kDecodedFrameOffset + 1, kHistoryLength);
  const bool sse2 = (DispatchFeatureWord() & CpuFeatureFlags::Sse2) != 0;
  StartWindow(delay);
  // Higher t is older. The window runs from its oldest frame, delay - 1, down to
  // kDecodedFrameOffset.
  for (uint32_t t = delay - 1; t >= kDecodedFrameOffset; --t) {
    const float* frame = scores[t];
    if (sse2) {
      for (uint32_t q = 0; q < kPhonemeCount; ++q) m_models[q].StepSse2(frame + kStatesPerPhoneme * q, m_entry[q]);
    } else {
      for (uint32_t q = 0; q < kPhonemeCount; ++q) m_models[q].Step(frame + kStatesPerPhoneme * q, m_entry[q]);
    }
    // Entries are rebuilt from this frame's exits for the next, newer frame, and the predecessors
    // go in row t - 1, the frame where those entries are used.
    std::fill(std::begin(m_entry), std::end(m_entry), kImpossibleScore);
    for (uint32_t q = 0; q < kPhonemeCount; ++q) {
      m_exits[q] = m_models[q].ExitScore();
      m_exitDurations[q] = m_models[q].BestExitDuration();
    }
    (sse2 ? SimdRelax : Relax)(m_exits, m_exitDurations, m_bigram, m_entry, m_predecessorPhoneme[t - 1],
                                 m_predecessorDuration[t - 1]);
  }

  float bestScore = kImpossibleScore;
  uint32_t best = 0, d = 0;
  for (uint32_t q = 0; q < kPhonemeCount; ++q) {
    uint32_t duration;
    const float score = m_models[q].BestCurrent(&duration);
    // The strict comparison keeps the lower phoneme on ties. If every score is impossible, best
    // and d stay 0 and the no-path case below handles it.
    if (score > bestScore) {
      bestScore = score;
      best = q;
      d = duration;
    }
  }

  // This is an unsigned difference: with delay 14, frame counters 10 through 24 give kWarmingUp.
  // pPhoneme is left untouched here and on no path.
  if (frameCounter - 10u <= delay) {
    m_currentPhoneme = 0;
    return kWarmingUp;
  }
  // With no path, the segment goes on counting as phoneme 0, one frame longer.
  auto noPath = [&] {
    m_currentPhoneme = 0;
    ++m_currentDuration;
    return kNoPath;
  };
  if (!(bestScore > kImpossibleScore)) return noPath();

  // Back to the segment that covers the decision frame; each step moves at
  // least one frame older, so this ends within the window.
  uint32_t t = kDecodedFrameOffset, q = best;
  // A segment of d frames ending at frame t began at frame t + d - 1. Predecessor row t + d - 1
  // names the phoneme that exited at t + d and its duration. Tracing stops once a segment reaches
  // the window's oldest frame.
  while (t + d < delay) {
    t += d;
    const uint32_t previousDuration = m_predecessorDuration[t - 1][q];
    const uint32_t previousPhoneme = m_predecessorPhoneme[t - 1][q];
    // A zero duration marks a row StartWindow emptied, meaning nothing led into the phoneme inside
    // the window.
    if (previousDuration == 0 || previousPhoneme >= kPhonemeCount) return noPath();
    d = previousDuration;
    q = previousPhoneme;
  }
  m_currentPhoneme = q;
  // Counts the segment's frames up to and including the window's oldest frame: t 5, d 12 and delay
  // 14 give 4, the length the next window seeds.
  m_currentDuration = t + d - delay + 1;
  *pPhoneme = q;
  return kDecided;
}
