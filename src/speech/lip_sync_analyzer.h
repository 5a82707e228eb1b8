// Turns 64-sample blocks of 8 kHz speech into one viseme list per output
// frame, from phonemes through the visemes map (phoneme mode) or from the
// speech score alone (speech-level mode).
#pragma once

#include <cstdint>
#include <memory>

#include "speech/viseme_list.h"
#include "speech/viseme_map.h"

// The recognizer and the filters stay inside the folder; callers outside it
// only hand them over or hold them.
class CPhonemeRecognizer;
class CVisemeFilter;
struct PhonemeFrameResult;

// Results of CLipSyncAnalyzer::ProcessFrame.
constexpr int32_t kLipSyncListReady = 0;
constexpr int32_t kLipSyncWarmUp = -1301;
constexpr int32_t kLipSyncPending = -1302;
constexpr int32_t kLipSyncNoMap = -1350;

enum VisemeFilterType : int32_t {
  kVisemeFilterNone = 0,
  kVisemeFilterSlew = 1,
  kVisemeFilterDominant = 2,
};

// The caller's view of the recognizer's parameters.
struct LipSyncParams {
  uint32_t decisionDelay;
  uint32_t normalisedCount;
  float meanSmoothing;
  float noiseGain;
  float silenceSmoothing;
  float unusedValue;
  float speechThreshold;
  float templateRate;
  float changeRate;
  uint8_t changeTest;
  float voicedThreshold;
  float periodicityRate;
  uint8_t burstTest;
  uint8_t hangOver;
  float penalties[8];
};

class CLipSyncAnalyzer {
public:
  CLipSyncAnalyzer();
  // Takes ownership of a recognizer that is already initialised (tests feed
  // scripted results through it).
  explicit CLipSyncAnalyzer(CPhonemeRecognizer* pRecognizer);
  ~CLipSyncAnalyzer();
  CLipSyncAnalyzer(const CLipSyncAnalyzer&) = delete;
  CLipSyncAnalyzer& operator=(const CLipSyncAnalyzer&) = delete;

  // Attaches the engine's default map, filling it first when it is empty.
  void AttachDefaultMap();
  void SetOutputRate(int32_t framesPerSecond);
  void GetRecognizerDefaults(LipSyncParams* pOut) const;
  void SetRecognizerParams(uint8_t phonemeMode, const LipSyncParams* pParams);
  void SetFilterType(int32_t type);
  void CreateFilter();
  void Reset();
  int32_t ProcessFrame(const int16_t* pSamples);
  const VisemeList* GetVisemes() const { return m_pReady; }
  const VisemeList* Flush();

  // Operations the engine does not use.
  void SetFilter(CVisemeFilter* pFilter);  // stays the caller's
  void AttachMap(const CVisemeMap* pMap);
  void SetWarmupFrames(int32_t frames);
  void ResetRecognizer(const float* pFirst, const float* pSilenceMean, const float* pSilenceVariance);
  void GetAdaptation(float* pFeatureMean, float* pSilenceMean, float* pSilenceVariance) const;
  int32_t GetDelayMs() const { return m_decisionDelay * 8; }

  int32_t FramesPerOutput() const { return m_framesPerOutput; }
  int32_t FilterType() const { return m_filterType; }
  CVisemeFilter* Filter() const { return m_pFilter; }
  bool IsSpeechLevel() const { return m_speechLevel != 0; }
  int32_t DecisionDelay() const { return m_decisionDelay; }
  const CPhonemeRecognizer* Recognizer() const { return m_recognizer.get(); }

private:
  void AccumulateFrame(const PhonemeFrameResult& result);
  void AddReleaseEvents();
  static void NormalizeVisemeWeights(VisemeList& list);
  void CompletePeriod();
  void DestroyOwnedFilter();

  // The recognizer is shut down through its own Done before it goes, so a
  // recognizer a test derives sees its own shutdown.
  struct RecognizerDone {
    void operator()(CPhonemeRecognizer* pRecognizer) const;
  };

  const CVisemeMap* m_pMap = nullptr;
  // Declared before the filter: the filter goes first, then the recognizer.
  std::unique_ptr<CPhonemeRecognizer, RecognizerDone> m_recognizer;
  // The filter in use: the one this analyzer made (m_ownedFilter) or one the
  // caller keeps (SetFilter).
  std::unique_ptr<CVisemeFilter> m_ownedFilter;
  CVisemeFilter* m_pFilter = nullptr;
  int32_t m_filterType = kVisemeFilterSlew;
  int32_t m_framesPerOutput = 4;
  int32_t m_warmupFrames = 0;
  int32_t m_warmupCounter = 0;
  int32_t m_decisionDelay = 14;
  int32_t m_columnCount = 0;
  int32_t m_frameCounter = 0;
  VisemeList m_listA;
  VisemeList m_listB;
  VisemeList* m_pReady = &m_listA;
  VisemeList* m_pPending = &m_listB;
  uint8_t m_speechLevel = 0;
};
