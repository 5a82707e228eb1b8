// Speech front end: spectrum, 32-band filter bank and the voicing decision of
// 8 ms blocks of 8 kHz speech, nine blocks late.
#pragma once

#include <cstdint>

#include "speech/speech_shared.h"

constexpr uint32_t kWindowSamples = 256;   // analysis window: the last four blocks
constexpr uint32_t kSpectrumBins = 129;    // bins 0..128 of a 256-point transform
constexpr uint32_t kBandCount = 32;
constexpr uint32_t kFrontEndFrames = 10;   // frames the front end keeps
constexpr uint32_t kChangeHistoryLength = 60;
constexpr float kFloatEpsilon = 1.1920929e-7f;

enum VoicingClass : uint32_t {
  kVoicingNoSignal = 0,
  kVoicingSilence = 1,
  kVoicingUnvoiced = 2,
  kVoicingVoiced = 3,
  kVoicingUndecided = 4,  // never leaves the front end
};

struct SpeechFrameRecord {
  float samples[kWindowSamples];  // pre-emphasised, oldest first
  float magnitudes[kSpectrumBins];
  float bands[kBandCount];
  float logBands[kBandCount];
  float centredLogBands[kBandCount];
  float features[kBandCount];  // 16 cepstra then 16 deltas, written by the recognizer
  uint32_t reserved0;
  uint32_t voicingClass;
  float speechScore;
  uint32_t reserved1;
  float burstScore;
  float templateScore;
  float periodicity;
  float voicingScore;
  uint8_t speechFlag;
};

struct SpeechFrontEndParams {
  float speechThreshold;  // 0.45, 0.01..0.99
  float voicedThreshold;  // 0.4, 0.01..0.99
  float templateRate;     // 0.035, 0..1
  float changeRate;       // 0.0001, 0..1
  float periodicityRate;  // 0.01, 0..1
  uint8_t hangOver;       // 1
  uint8_t burstTest;      // 1
  uint8_t changeTest;     // 1
  uint8_t pad;
};
static_assert(sizeof(SpeechFrontEndParams) == 24, "six words");

struct FrontEndState {
  float changeLower, changeUpper;
  float periodicityLower, periodicityUpper;
  float background[kBandCount];
  float speech[kBandCount];
};

// Clamp of a caller's parameter; NaN becomes the lower bound.
inline float ClampParameter(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// (v - lo) / (hi - lo) clamped to 0..1, with a span of at least one float epsilon.
float LinearRamp(float v, float lo, float hi);
// Root of the mean squared difference, summed at double precision.
double RmsDistance(const float* a, const float* b, uint32_t n);
float SumAbs(const float* x, uint32_t n);
// Score 0 for a block whose middle third is at least three times louder than
// both outer thirds of 512 samples, 1 below twice as loud.
float BurstScore(const float* s512);
// Normalised autocorrelation peak over pitch lags of 512 samples decimated by 3.
float PeriodicityScore(const float* s512);

// Adaptive range [lower, upper] of a measure.
class LevelFollower {
public:
  LevelFollower();
  void Init(float lower, float upper, float fastRate, float slowRate, uint8_t enabled);
  // Widens the range to take v in (fast).
  void Grow(float v);
  // Follows v slowly: the upper level from above the midpoint, the lower one always.
  void Track(float v);
  float Ramp(float v) const { return LinearRamp(v, m_lower, m_upper); }
  float WeightedRamp(const float* values7);
  float Lower() const { return m_lower; }
  float Upper() const { return m_upper; }

private:
  float m_lower, m_upper, m_fastRate, m_slowRate;
  uint8_t m_enabled, m_first;
  float m_lastWeightedSum;
  float m_weights[7];
};

// A speech and a background template of log band energies.
class SpectralTemplates {
public:
  SpectralTemplates();
  void Init(const float* background, const float* speech, float warmUpRate, float rate, uint8_t enabled);
  float Score(const float* x) const;
  void Update(const float* x);
  void WarmUpdate(const float* x);
  const float* Background() const { return m_background; }
  const float* Speech() const { return m_speech; }
  void Set(const float* background, const float* speech);

private:
  float m_background[kBandCount];
  float m_speech[kBandCount];
  float m_warmUpRate, m_rate;
  uint8_t m_enabled, m_first;
};

class ChangeHistory {
public:
  ChangeHistory() { Clear(); }
  void Clear();
  void Push(float v);
  float Max() const;

private:
  float m_values[kChangeHistoryLength];
};

// Spreads spectrum bins over bands; the table fits 256 points, 32 bands, 8000 Hz.
class FilterBank {
public:
  FilterBank(uint32_t points, uint32_t bands, uint32_t sampleRate);
  void Apply(const float* magnitudes, float* bands) const;
  uint32_t BandIndex(uint32_t bin) const { return m_index[bin]; }
  float Weight(uint32_t bin) const { return m_weight[bin]; }

private:
  uint32_t m_points;
  uint32_t m_bands;
  uint32_t m_index[kSpectrumBins];
  float m_weight[kSpectrumBins];
};

// Real 256-point transform: tables built once per front end.
struct FftTables {
  float window[kWindowSamples];   // Hamming
  double cosTable[128];           // cos(2 pi k / 256)
  double sinTable[128];
  uint8_t bitReverse[128];
};
void BuildFftTables(FftTables& tables);
// |X[k]| for k = 0..128 of the unnormalised transform of 256 real samples.
void RealFftMagnitudes(const FftTables& tables, const float* x256, float* magnitudes129);

class CSpeechFrontEnd {
public:
  CSpeechFrontEnd();
  int32_t Init();
  void Configure(const SpeechFrontEndParams* pParams, const FrontEndState* pState, uint8_t mode);
  static void GetDefaultParams(SpeechFrontEndParams* pParams);
  void AnalyzeFrame(const int16_t* pSamples);
  // {0, class, speech score, 0} of the frame nine blocks old.
  void ClassifyFrame(uint32_t* pOut);
  void ResetTemplates();
  void GetTemplates(float* pBackground, float* pSpeech) const;
  void SetTemplates(const float* pBackground, const float* pSpeech);
  void GetState(FrontEndState* pState) const;
  static bool IsSpeech(const SpeechFrameRecord& record);

  // Record k blocks old (0 the newest).
  SpeechFrameRecord& Frame(uint32_t k) { return *m_ring[k]; }
  const SpeechFrameRecord& Frame(uint32_t k) const { return *m_ring[k]; }
  const SpeechFrontEndParams& Params() const { return m_params; }

  // The two last steps of ClassifyFrame, open for tests: the class of the
  // frame six blocks old, then the hang-over rules up to the frame leaving.
  void DecideFrame();
  void ApplyHangOver();

private:
  void Promote(SpeechFrameRecord& frame) const;

  SpeechFrameRecord m_records[kFrontEndFrames];
  SpeechFrameRecord* m_ring[kFrontEndFrames];
  float m_preEmphasis;
  FftTables m_fft;
  SpeechFrontEndParams m_params;
  LevelFollower m_change;
  SpectralTemplates m_templates;
  LevelFollower m_periodicity;
  int32_t m_templateWarmUp;
  int32_t m_changeWarmUp;
  int32_t m_voicedRun;
  int32_t m_nonVoicedRun;
  int32_t m_speechRun;
  ChangeHistory m_changeHistory;
};

// The built-in speech and background templates (log band energies).
const float* BuiltInSpeechTemplate();
const float* BuiltInBackgroundTemplate();
