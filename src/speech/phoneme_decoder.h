// Explicit-duration decoding of phonemes: every block re-decodes a window of
// recent frames with 39 three-state phoneme models joined by a bigram, and
// traces the best path back to the frame it decides about.
#pragma once

#include <algorithm>
#include <cstdint>

#include "speech/acoustic_model.h"

constexpr uint32_t kHistoryLength = 64;        // frames the recognizer keeps
constexpr uint32_t kDecodedFrameOffset = 9;    // newest frame with scores: 9 blocks old
constexpr uint32_t kLongestModelledDuration = kDurationScoreCount - 1;
constexpr uint32_t kBigramStride = 40;         // bigram rows padded with one impossible pair

// The lattice of one phoneme. Entry (s, k) is the best score of a path that
// is in state s at the frame just processed and has spent s + k + 1 frames
// in the phoneme. The last state's entries from the shortest duration on are
// the exit array: X[j] is entry (2, j + shortest - 3), duration shortest + j.
//
// A row is computed over its span only: the leading entries that may hold a
// path. Entries past the span hold exactly -1e8, and a step turns each of
// them into one same value; while that value stays impossible the span grows
// by at most one entry a frame, and the results are those of whole rows.
class CPhonemeModel {
public:
  static constexpr uint32_t kStates = kStatesPerPhoneme;

  // False when shortest is below the state count, longest below shortest or
  // above 60 (the duration table's last entry).
  bool Init(uint32_t shortest, uint32_t longest, const float* transitions, const float* durationScores);
  // Lattice and exit score impossible.
  void Clear();
  // Advances one frame with the three state scores a and the score e of
  // entering the phoneme at this frame. The plain build; StepSse2 does the
  // same four lanes at a time, but among equal exit sums keeps the duration
  // whose index is lowest modulo 4.
  void Step(const float* a, float e);
  void StepSse2(const float* a, float e);
  // On a cleared lattice: the phoneme has lasted `duration` frames.
  void Seed(uint32_t duration);
  // Best current entry (entry (0, 0) first, then from the last entry back,
  // strictly larger wins) and its duration.
  float BestCurrent(uint32_t* pDuration) const;

  float ExitScore() const { return m_exitScore; }
  uint32_t BestExitDuration() const { return m_bestExitDuration; }
  uint32_t Shortest() const { return m_shortest; }
  uint32_t Longest() const { return m_longest; }
  uint32_t UsedEntries() const { return m_used; }
  float Lattice(uint32_t state, uint32_t k) const { return Row(state)[k]; }

private:
  static constexpr uint32_t kRowPad = 16;  // keeps rows 64-byte aligned; lane -1 is read
  static constexpr uint32_t kMaxRow = 60;  // (60 - 3 + 4) rounded down to a multiple of 4
  static constexpr uint32_t kMaxExits = 60;

  float* Row(uint32_t s) { return m_lattice[s] + kRowPad; }
  const float* Row(uint32_t s) const { return m_lattice[s] + kRowPad; }
  // Span of row s after a step, from the spans before it.
  uint32_t NextSpan(uint32_t s) const;
  // True (and the exit impossible) when the step leaves an empty lattice
  // empty, which it then need not compute.
  bool StaysEmpty(float e);
  // State score, clamp and span of a row whose first `span` entries were
  // just computed. A score of 0 or below keeps impossible entries
  // impossible, so it is added without first looking for a live entry
  // (the Direct forms).
  void FinishRow(uint32_t s, uint32_t span, float a);
  void FinishRowDirect(uint32_t s, uint32_t span, float a);
  void FinishRowSse2(uint32_t s, uint32_t span, float a);
  // Span of row s once the entries past it hold `beyond`: the whole row
  // when a state score lifted them above impossible.
  void SettleSpan(uint32_t s, uint32_t span, float beyond);
  // Exit searches over the exit array within the last row's span.
  uint32_t ExitCount() const;
  void FindExit();
  void FindExitSse2();

  uint32_t m_shortest = kStates;
  uint32_t m_longest = kStates;
  uint32_t m_used = 1;       // longest - 3 + 1 entries per row
  uint32_t m_rowLength = 4;  // (longest - 3 + 4) rounded down to a multiple of 4
  uint32_t m_exitCount = 1;  // longest - shortest + 1
  uint32_t m_span[kStates] = {};
  float m_transitions[kTransitionCount] = {};
  // What a step makes of an entry past the span, before the state score.
  float m_beyond[kStates] = {};
  bool m_emptyStaysEmpty = true;
  float m_exitScore = kImpossibleScore;
  uint32_t m_bestExitDuration = kStates;
  alignas(64) float m_durationScores[kMaxExits + 4] = {};  // from the shortest duration, padded with 0
  alignas(64) float m_lattice[kStates][kRowPad + kMaxRow + 4] = {};
};

// Small steps of the lattice shared by both builds.
inline uint32_t CPhonemeModel::NextSpan(uint32_t s) const {
  // Entry k reads entry k - 1 of its own row and entry k of the row below;
  // entry 0 is always written.
  const uint32_t span = s == 0 ? m_span[0] + 1 : std::max(m_span[s] + 1, m_span[s - 1]);
  return std::min(span, m_used);
}

inline bool CPhonemeModel::StaysEmpty(float e) {
  if (!m_emptyStaysEmpty || m_span[0] != 0 || m_span[1] != 0 || m_span[2] != 0 || !(e <= kImpossibleScore))
    return false;
  m_exitScore = kImpossibleScore;
  m_bestExitDuration = m_shortest;
  return true;
}

inline void CPhonemeModel::SettleSpan(uint32_t s, uint32_t span, float beyond) {
  if (beyond < kImpossibleScore) beyond = kImpossibleScore;
  if (span < m_used && !(beyond == kImpossibleScore)) {
    // A score lifted the impossible entries: the whole row counts.
    std::fill(Row(s) + span, Row(s) + m_used, beyond);
    span = m_used;
  }
  m_span[s] = span;
}

inline uint32_t CPhonemeModel::ExitCount() const {
  const uint32_t offset = m_shortest - kStates;
  return m_span[kStates - 1] > offset ? std::min(m_exitCount, m_span[kStates - 1] - offset) : 0;
}

// Relaxation of the entry scores of the next frame: for each phoneme r in
// order whose exit score is possible, and each phoneme q, exit[r] + bigram[r][q]
// replaces entry[q] when strictly larger, recording r and r's best exit
// duration as q's predecessor. The bigram rows are kBigramStride wide, the
// arrays 16-byte aligned. SimdRelax does the same four columns at a time and
// also requires the pair itself to be possible.
void Relax(const float* exits, const uint32_t* exitDurations, const float (*bigram)[kBigramStride], float* entry,
           uint32_t* predecessorPhoneme, uint32_t* predecessorDuration);
void SimdRelax(const float* exits, const uint32_t* exitDurations, const float (*bigram)[kBigramStride], float* entry,
               uint32_t* predecessorPhoneme, uint32_t* predecessorDuration);

class CPhonemeDecoder {
public:
  enum Outcome {
    kDecided,    // *pPhoneme holds the decision
    kWarmingUp,  // too few frames since the start: no decision
    kNoPath,     // no path survived the window: no decision
  };

  // The phoneme models and the bigram of the model. False when the
  // inventory's durations do not fit a model (they always do).
  bool Init(const AcousticModel& model);
  // Current phoneme and duration 0, entry scores and predecessor tables 0,
  // every lattice impossible.
  void Reset();
  // Re-decodes the frames delay - 1 down to 9 blocks old, where scores[t]
  // holds the 117 state scores of the frame t blocks old, and decides the
  // phoneme of the frame delay - 1 blocks old. delay is 13..64. With SSE2
  // (0x40) in the processor-feature point's word the lattice steps, exit
  // searches and relaxation run their SSE2 loops.
  Outcome Decode(const float* const* scores, uint32_t delay, uint32_t frameCounter, uint32_t* pPhoneme);
  // The start of Decode: lattices cleared, the current phoneme seeded with
  // its duration, and the entry scores of the window's first frame: the
  // bigram row of the current phoneme once it may be left, else impossible.
  void StartWindow(uint32_t delay);

  uint32_t CurrentPhoneme() const { return m_currentPhoneme; }
  uint32_t CurrentDuration() const { return m_currentDuration; }
  const float* EntryScores() const { return m_entry; }
  const CPhonemeModel& Model(uint32_t phoneme) const { return m_models[phoneme]; }
  // Test hook: the decision carried into the next block.
  void SetCurrent(uint32_t phoneme, uint32_t duration) {
    m_currentPhoneme = phoneme < kPhonemeCount ? phoneme : 0;
    m_currentDuration = duration;
  }

private:
  CPhonemeModel m_models[kPhonemeCount];
  alignas(16) float m_bigram[kPhonemeCount][kBigramStride] = {};
  alignas(16) float m_entry[kBigramStride] = {};
  float m_exits[kPhonemeCount] = {};
  uint32_t m_exitDurations[kPhonemeCount] = {};
  alignas(16) uint32_t m_predecessorPhoneme[kHistoryLength][kBigramStride] = {};
  alignas(16) uint32_t m_predecessorDuration[kHistoryLength][kBigramStride] = {};
  uint32_t m_currentPhoneme = 0;
  uint32_t m_currentDuration = 0;
};
