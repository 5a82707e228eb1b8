// Real-time phoneme recognizer over 64-sample blocks of 8 kHz speech: front
// end, cepstral features, acoustic scores of 117 states, explicit-duration
// decoding, and adaptation of the acoustic model to the background noise.
#pragma once

#include <cstdint>
#include <memory>

#include "speech/acoustic_model.h"
#include "speech/feature_transform.h"
#include "speech/gaussian_mixture.h"
#include "speech/phoneme_decoder.h"
#include "speech/speech_front_end.h"
#include "speech/speech_level_detector.h"
#include "speech/viseme_map.h"

// Results of CPhonemeRecognizer::Init besides the front end's 0.
constexpr int32_t kRecognizerOutOfMemory = -1;
constexpr int32_t kRecognizerBadModel = -2;  // the model was refused; speech levels only
// Noise adaptation: the first pass starts at this frame count, later passes
// every kAdaptationPeriod blocks.
constexpr uint32_t kInitialAdaptationPeriod = 11;
constexpr uint32_t kAdaptationPeriod = 78;
// Speech-level results: frames before reported speech (at most the decided
// frames the result waits for) and after it that count as speech.
constexpr uint32_t kSpeechLead = 8;
constexpr uint32_t kSpeechTail = 10;

struct PhonemeInfo {
  const char* label;
  uint32_t category;  // 0 silence, 1 unvoiced consonant, 2 voiced consonant, 3 vowel
  uint32_t shortest;  // frames
  uint32_t longest;
};
const PhonemeInfo& GetPhonemeInfo(uint32_t phoneme);  // index below 39
const char* GetPhonemeName(uint32_t phoneme);
const char* GetVoicingClassName(uint32_t voicingClass);

// What the recognizer reports per block, for the frame (decision delay - 1)
// blocks back.
struct PhonemeFrameResult {
  uint32_t phoneme;
  uint32_t voicingClass;
  float speechScore;
  float energy;  // cepstral coefficient 0 before normalisation
};
static_assert(sizeof(PhonemeFrameResult) == 16, "four words");

struct PhonemeRecognizerParams {
  SpeechFrontEndParams frontEnd;  // words 0..5
  uint32_t decisionDelay;         // 18, 13..64
  uint32_t decodingFlag;          // 1, read as 16 bits
  uint32_t normalisedCount;       // 16, at most 16
  float noiseGain;                // 0.8, 0..1
  float unusedValue;              // 3.0, 0..100
  float meanSmoothing;            // 0.995, 0.7..1
  float silenceSmoothing;         // 0.995, 0.7..1
  // Silence frame: categories 1, 2, 3; unvoiced frame: 0, 2, 3; voiced frame: 0, 1.
  float penalties[8];             // -30 x3, 0 x5; -100..0
};
static_assert(sizeof(PhonemeRecognizerParams) == 84, "21 words");

struct PhonemeRecognizerInfo {
  uint32_t version;
  uint32_t reserved;
  const char* name;
  uint32_t sampleRate;
  uint32_t frameLength;
};

// Without an acoustic model (none is built in yet) only the front end's
// speech levels are reported: the decoding flag then has no effect.
class CPhonemeRecognizer {
public:
  // A recognizer that still needs Init, or null when out of memory. The
  // model, when given, must outlive the recognizer; Init checks it.
  static CPhonemeRecognizer* Create(const AcousticModel* pModel = BuiltInAcousticModel());
  explicit CPhonemeRecognizer(const AcousticModel* pModel = BuiltInAcousticModel());
  virtual ~CPhonemeRecognizer();
  CPhonemeRecognizer(const CPhonemeRecognizer&) = delete;
  CPhonemeRecognizer& operator=(const CPhonemeRecognizer&) = delete;

  virtual int32_t Init();
  virtual void Done();
  virtual void GetDefaultParams(PhonemeRecognizerParams* pParams) const;
  virtual void SetParams(const PhonemeRecognizerParams* pParams);
  virtual void Reset();
  // Each frame scores with SSE (0x20) and adapts and decodes with SSE2
  // (0x40) where the processor-feature point's word has them.
  virtual void ProcessFrame(const int16_t* pSamples, PhonemeFrameResult* pOut);
  virtual void ResetAdaptation();
  virtual void SetAdaptation(const float* pFirst, const float* pSilenceMean, const float* pSilenceVariance);
  virtual void GetAdaptation(float* pFeatureMean, float* pSilenceMean, float* pSilenceVariance) const;

  static void GetInfo(PhonemeRecognizerInfo* pInfo);

  // Read access for tests and tools.
  const PhonemeRecognizerParams& Params() const { return m_params; }
  uint32_t FrameCounter() const { return m_frameCounter; }
  uint32_t AdaptationPeriod() const { return m_adaptationPeriod; }
  uint32_t AdaptationPending() const { return m_adaptationPending; }
  const float* NoiseMean() const { return m_noiseMean; }
  const float* NoiseCovariance() const { return m_noiseCovariance; }
  const CSpeechFrontEnd* FrontEnd() const { return m_pFrontEnd.get(); }
  const CSpeechLevelDetector& SpeechLevel() const { return m_speechLevel; }
  // Result kept with the history element k blocks old.
  const PhonemeFrameResult& HistoryResult(uint32_t k) const { return m_ring[k]->result; }
  const float* HistoryScores(uint32_t k) const { return m_ring[k]->scores; }
  // Test hook: restarts the frame counter (the halving rule is keyed to it).
  void SetFrameCounter(uint32_t counter) { m_frameCounter = counter; }

  // True once Init accepted an acoustic model: phoneme decoding can run.
  bool HasAcousticModel() const { return m_pDecoder != nullptr; }
  const CGaussianMixture& Mixture(uint32_t state) const { return m_mixtures[state]; }
  const CPhonemeDecoder* Decoder() const { return m_pDecoder.get(); }

private:
  struct HistoryElement {
    float scores[kStateCount];  // phoneme-major, three states each
    PhonemeFrameResult result;
  };

  void AdaptationTail();
  void UpdateSilenceStatistics();
  void AdaptGaussians();
  void ScoreDecidedFrame(uint32_t voicing);
  void WidenSpeechRun(PhonemeFrameResult* pOut);

  uint32_t m_adaptationPending = 0;
  uint32_t m_adaptationPeriod = 11;
  uint32_t m_frameCounter = 0;
  PhonemeRecognizerParams m_params{};
  double m_silenceRate = 0.005;
  float m_featureMean[kCepstrumCount] = {};
  float m_noiseMean[kFeatureCount] = {};
  float m_noiseCovariance[kCovarianceCount] = {};
  float m_silenceMean[kCepstrumCount] = {};
  float m_silenceVariance[kCepstrumCount] = {};
  HistoryElement m_history[kHistoryLength] = {};
  HistoryElement* m_ring[kHistoryLength] = {};
  std::unique_ptr<CSpeechFrontEnd> m_pFrontEnd;
  const AcousticModel* m_pModel = nullptr;
  // With a model: the 117 state mixtures, index 3 x phoneme + state, and the
  // decoder with its phoneme models, current decision and tables.
  std::unique_ptr<CGaussianMixture[]> m_mixtures;
  std::unique_ptr<CPhonemeDecoder> m_pDecoder;
  float m_adaptationWork[kAdaptationWorkCount] = {};
  uint32_t m_framesSinceSpeech = kSpeechTail + 1;
  CSpeechLevelDetector m_speechLevel;
};

// Built-in statistics of the feature space.
const float* InitialFeatureMean();
const float* DefaultSilenceMean();
const float* DefaultSilenceVariance();
