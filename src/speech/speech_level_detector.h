// Speech-level decisions that know the noise and the recording's level.
//
// The front end judges a frame by its distances to a background and a speech
// template. In steady noise its background template needs tens of seconds to
// climb from the built-in one to the noise, and once it has, weak speech
// lies nearer the background than the speech template of loud speech: the
// first half minute of a noisy call hears noise as speech or misses speech,
// and later the word edges and weak sounds drop out. This detector keeps a
// background template of its own, with the spread of every band, learned
// from the first frames on; it scores each frame by how far the frame stands
// above that background in units of the spread, and judges the frame that a
// result reports by the scores of the frames around it, which the result's
// delay has already seen. In quiet surroundings, where the background's
// power lies about 40 dB or more under the speech template's, the front
// end's own decisions stand.
//
// Standing above the background is not enough: where speech starts is
// relative to the recording, not absolute. The detector also follows the
// recording's speech level (the loudness of its loud frames, without the
// front end's pre-emphasis), and nothing far under it is speech: a quiet
// recording's floor, a breath or a louder stretch of the background between
// words. A quiet recording's speech, which the front end's fixed templates
// miss, is heard by its loudness beside that level.
#pragma once

#include <cstdint>

#include "speech/speech_front_end.h"

struct PhonemeFrameResult;

class CSpeechLevelDetector {
public:
  // Frames of scores kept: the longest decision delay and a window after it.
  static constexpr uint32_t kHistory = 80;

  CSpeechLevelDetector() { Reset(); }
  void Reset();
  // Each block, after the front end analysed and classified it: scores the
  // newest frame against the background, learns from the frame whose window
  // is complete, and decides whether the surroundings are noisy.
  void Observe(const CSpeechFrontEnd& frontEnd);
  // Rewrites the result for the frame `age` blocks back (at most
  // kHistory - 1; at least the window's reach for a whole judgement). In
  // noisy surroundings: speech when the scores around it say so, silence
  // otherwise. In quiet ones the front end's decision, and speech that it
  // missed in a quiet recording. Either way nothing far under the
  // recording's speech level is speech, and a frame's weight is at most its
  // loudness beside that level. Frames without signal are left as they are.
  // With `widen`, in noise a word's first sound and its fading end count as
  // speech from a little before and after the frames that pass.
  void Decide(uint32_t age, PhonemeFrameResult* pOut, bool widen = true) const;

  // Read access for tests and tools.
  bool Noisy() const { return m_noisy; }
  // How far, in natural log units of magnitude (1 is 8.7 dB), the power of
  // the background floor lies under that of the speech template; smoothed.
  float Quietness() const { return m_quietness; }
  const float* BackgroundMean() const { return m_mean; }
  const float* BackgroundSpread() const { return m_spread; }
  // The capped score of the frame `age` blocks back, and the mean over its
  // window.
  float FrameScore(uint32_t age) const { return m_score[Slot(age)]; }
  float WindowScore(uint32_t age) const;
  // The recording's speech level: a high quantile of the frames' loudness,
  // in natural log units of magnitude; 0 before the first frame with signal.
  float SpeechLevel() const { return m_speechLevel; }
  // The loudness of the frame `age` blocks back, and the loudest frame with
  // signal within a window's reach of it (a huge negative value for none).
  float FrameLoudness(uint32_t age) const { return m_power[Slot(age)]; }
  float WindowLoudness(uint32_t age) const;

private:
  uint32_t Slot(uint32_t age) const { return (m_newest + kHistory - age % kHistory) % kHistory; }
  float Score(const float* logBands) const;
  void Learn(const float* logBands);
  void SetVariance(uint32_t band, float variance);

  float m_mean[kBandCount];      // background template
  float m_variance[kBandCount];  // and the variance of each band
  float m_spread[kBandCount];    // its square root, at least kSpreadFloor
  float m_inverseSpread[kBandCount];
  float m_floor[kBandCount];     // a slow low quantile of each band
  float m_level[kBandCount];     // speech template minus 30 dB: no background counts as lower
  float m_recentMin[6][kBandCount];  // least of each band per part of the last 1.5 s, newest first
  float m_olderMin[kBandCount];      // least of each band over all parts but the newest
  uint32_t m_recentCount;            // frames in the newest part
  uint32_t m_learned;            // frames learned from
  uint32_t m_stale;              // frames since the last one learned from
  uint32_t m_started;            // blocks since the reset, up to the window's four
  float m_quietness;            // smoothed distance of the floor under the speech, log units
  uint32_t m_signalFrames;       // frames with signal since the reset
  bool m_noisy;
  float m_speechLevel;           // the recording's loud speech, log units
  bool m_levelStarted;
  float m_levelShift;            // how far a quiet recording's speech lies under the template's
  float m_score[kHistory];
  float m_power[kHistory];       // each frame's loudness, log units
  uint8_t m_signal[kHistory];
  float m_bands[kHistory][kBandCount];
  uint32_t m_newest;
};
