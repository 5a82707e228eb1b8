#include "speech/phoneme_recognizer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

constexpr PhonemeInfo kInventory[kPhonemeCount] = {
    {"sil", 0, 3, 10}, {"p", 1, 3, 19},  {"k", 1, 3, 25},  {"t", 1, 3, 18},  {"b", 2, 3, 8},
    {"g", 2, 3, 9},    {"d", 2, 3, 15},  {"dx", 2, 3, 8},  {"ch", 1, 4, 44}, {"jh", 1, 3, 24},
    {"s", 1, 3, 48},   {"z", 1, 3, 35},  {"sh", 1, 3, 33}, {"th", 1, 3, 39}, {"dh", 1, 3, 14},
    {"f", 1, 3, 38},   {"v", 2, 3, 24},  {"m", 2, 3, 32},  {"n", 2, 3, 27},  {"ng", 2, 3, 30},
    {"l", 2, 3, 29},   {"w", 2, 3, 23},  {"y", 2, 3, 21},  {"r", 2, 3, 21},  {"hh", 1, 3, 31},
    {"uw", 3, 3, 47},  {"uh", 3, 3, 23}, {"ih", 3, 3, 50}, {"iy", 3, 3, 53}, {"eh", 3, 3, 35},
    {"ae", 3, 5, 45},  {"ah", 3, 3, 42}, {"aa", 3, 4, 45}, {"er", 3, 3, 43}, {"ey", 3, 3, 40},
    {"ay", 3, 5, 53},  {"aw", 3, 8, 42}, {"oy", 3, 7, 39}, {"ow", 3, 5, 55},
};

constexpr float kInitialFeatureMean[kCepstrumCount] = {
    50.5434f, -3.3185f, -0.8267f, -1.2814f, -1.3696f, -1.3687f, -0.7515f, -0.3711f,
    -0.2644f, -0.4075f, -0.1806f, -0.2486f, -0.1425f, -0.0865f, -0.3719f, -0.0750f,
};
constexpr float kDefaultSilenceMean[kCepstrumCount] = {
    33.9826f, -5.1742f, -0.1010f, -1.2089f, -0.6455f, 0.8202f,  -0.3663f, 0.6144f,
    -0.0769f, -0.1059f, 0.0113f,  -0.2677f, 0.0124f,  -0.4900f, -0.5047f, -0.5379f,
};
constexpr float kDefaultSilenceVariance[kCepstrumCount] = {
    19.6438f, 9.3420f, 2.6720f, 3.2589f, 0.7061f, 1.3583f, 0.1604f, 0.2795f,
    0.3815f,  0.2232f, 0.1895f, 0.1161f, 0.1788f, 0.1459f, 0.1426f, 0.2465f,
};

// The counter is halved once it grows this large, keeping it in 32 bits.
constexpr uint32_t kCounterHalvingLimit = 15600;

// Which of the eight class penalties applies to a phoneme category on a
// frame of a voicing class; -1 none. Silence frames penalise categories 1 to
// 3, unvoiced frames 0, 2 and 3, voiced frames 0 and 1.
constexpr int kPenaltyIndex[3][4] = {
    {-1, 0, 1, 2},  // silence
    {3, -1, 4, 5},  // unvoiced
    {6, 7, -1, -1}, // voiced
};

}  // namespace

const PhonemeInfo& GetPhonemeInfo(uint32_t phoneme) { return kInventory[phoneme < kPhonemeCount ? phoneme : 0]; }

const char* GetPhonemeName(uint32_t phoneme) { return phoneme < kPhonemeCount ? kInventory[phoneme].label : "unknown"; }

const char* GetVoicingClassName(uint32_t voicingClass) {
  static const char* const kNames[4] = {"no signal", "silence", "unvoiced", "voiced"};
  return voicingClass < 4 ? kNames[voicingClass] : "unknown";
}

const float* InitialFeatureMean() { return kInitialFeatureMean; }
const float* DefaultSilenceMean() { return kDefaultSilenceMean; }
const float* DefaultSilenceVariance() { return kDefaultSilenceVariance; }

CPhonemeRecognizer* CPhonemeRecognizer::Create(const AcousticModel* pModel) {
  return new (std::nothrow) CPhonemeRecognizer(pModel);
}

CPhonemeRecognizer::CPhonemeRecognizer(const AcousticModel* pModel) : m_pModel(pModel) {
  for (uint32_t k = 0; k < kHistoryLength; ++k) m_ring[k] = &m_history[k];
}

CPhonemeRecognizer::~CPhonemeRecognizer() { Done(); }

int32_t CPhonemeRecognizer::Init() {
  Done();
  m_pFrontEnd.reset(new (std::nothrow) CSpeechFrontEnd());
  if (!m_pFrontEnd) return kRecognizerOutOfMemory;
  int32_t result = m_pFrontEnd->Init();
  if (m_pModel != nullptr) {
    if (IsValidAcousticModel(*m_pModel)) {
      m_mixtures.reset(new (std::nothrow) CGaussianMixture[kStateCount]);
      m_pDecoder.reset(new (std::nothrow) CPhonemeDecoder());
      if (!m_mixtures || !m_pDecoder) {
        result = kRecognizerOutOfMemory;
      } else if (!m_pDecoder->Init(*m_pModel)) {
        result = kRecognizerBadModel;
      }
    } else {
      result = kRecognizerBadModel;
    }
    if (result != 0) {
      // Speech levels still work; phoneme decoding does not run.
      m_mixtures.reset();
      m_pDecoder.reset();
      m_pModel = nullptr;
    }
  }
  for (uint32_t k = 0; k < kHistoryLength; ++k) m_ring[k] = &m_history[k];
  PhonemeRecognizerParams defaults;
  GetDefaultParams(&defaults);
  SetParams(&defaults);
  Reset();
  return result;
}

void CPhonemeRecognizer::Done() {
  m_pDecoder.reset();
  m_mixtures.reset();
  m_pFrontEnd.reset();
}

void CPhonemeRecognizer::GetDefaultParams(PhonemeRecognizerParams* p) const {
  if (p == nullptr) return;
  if (m_pFrontEnd) CSpeechFrontEnd::GetDefaultParams(&p->frontEnd);
  p->decisionDelay = 18;
  p->decodingFlag = 1;
  p->normalisedCount = 16;
  p->noiseGain = 0.8f;
  p->unusedValue = 3.0f;
  p->meanSmoothing = 0.995f;
  p->silenceSmoothing = 0.995f;
  for (int i = 0; i < 3; ++i) p->penalties[i] = -30.0f;
  for (int i = 3; i < 8; ++i) p->penalties[i] = 0.0f;
}

void CPhonemeRecognizer::SetParams(const PhonemeRecognizerParams* p) {
  if (p == nullptr) return;
  m_params = *p;
  m_params.decisionDelay = std::clamp(p->decisionDelay, 13u, 64u);
  m_params.normalisedCount = std::min(p->normalisedCount, kCepstrumCount);
  m_params.noiseGain = ClampParameter(p->noiseGain, 0.0f, 1.0f);
  m_params.unusedValue = ClampParameter(p->unusedValue, 0.0f, 100.0f);
  m_params.meanSmoothing = ClampParameter(p->meanSmoothing, 0.7f, 1.0f);
  m_params.silenceSmoothing = ClampParameter(p->silenceSmoothing, 0.7f, 1.0f);
  for (int i = 0; i < 8; ++i) m_params.penalties[i] = ClampParameter(p->penalties[i], -100.0f, 0.0f);
  m_silenceRate = 1.0 - static_cast<double>(m_params.silenceSmoothing);
  // The front end always runs on its own defaults.
  if (m_pFrontEnd) CSpeechFrontEnd::GetDefaultParams(&m_params.frontEnd);
}

void CPhonemeRecognizer::Reset() {
  m_adaptationPending = 1;
  m_adaptationPeriod = kInitialAdaptationPeriod;
  m_frameCounter = 0;
  std::memcpy(m_featureMean, kInitialFeatureMean, sizeof(m_featureMean));
  std::memset(m_noiseMean, 0, sizeof(m_noiseMean));
  std::memset(m_noiseCovariance, 0, sizeof(m_noiseCovariance));
  std::memset(m_silenceMean, 0, sizeof(m_silenceMean));
  std::memset(m_silenceVariance, 0, sizeof(m_silenceVariance));
  if (m_pDecoder) {
    for (uint32_t s = 0; s < kStateCount; ++s) m_mixtures[s].Load(*m_pModel, s);
    m_pDecoder->Reset();
  }
  std::memset(m_history, 0, sizeof(m_history));
  m_framesSinceSpeech = kSpeechTail + 1;
  m_speechLevel.Reset();
  if (m_pFrontEnd) m_pFrontEnd->Configure(&m_params.frontEnd, nullptr, 0);
}

void CPhonemeRecognizer::ResetAdaptation() {
  std::memcpy(m_silenceMean, kDefaultSilenceMean, sizeof(m_silenceMean));
  std::memcpy(m_silenceVariance, kDefaultSilenceVariance, sizeof(m_silenceVariance));
  AdaptationTail();
}

void CPhonemeRecognizer::SetAdaptation(const float* /*pFirst*/, const float* pSilenceMean,
                                       const float* pSilenceVariance) {
  if (pSilenceMean == nullptr || pSilenceVariance == nullptr) return;
  std::memcpy(m_silenceMean, pSilenceMean, sizeof(m_silenceMean));
  std::memcpy(m_silenceVariance, pSilenceVariance, sizeof(m_silenceVariance));
  AdaptationTail();
}

void CPhonemeRecognizer::GetAdaptation(float* pFeatureMean, float* pSilenceMean, float* pSilenceVariance) const {
  if (pFeatureMean) std::memcpy(pFeatureMean, m_featureMean, sizeof(m_featureMean));
  if (pSilenceMean) std::memcpy(pSilenceMean, m_silenceMean, sizeof(m_silenceMean));
  if (pSilenceVariance) std::memcpy(pSilenceVariance, m_silenceVariance, sizeof(m_silenceVariance));
}

// Starts the history as ten frames of settled silence, so that speech at the
// very start is judged against silence rather than against nothing.
void CPhonemeRecognizer::AdaptationTail() {
  m_frameCounter = 10;
  for (uint32_t e = 0; e < 10; ++e) {
    HistoryElement& h = m_history[e];
    for (uint32_t s = 0; s < kStateCount; ++s) h.scores[s] = kImpossibleScore;
    for (uint32_t s = 0; s < kStatesPerPhoneme; ++s) h.scores[s] = 0.0f;
    for (uint32_t s = 0; s < kStateCount; ++s) h.scores[s] += m_params.penalties[0];
    h.result.voicingClass = kVoicingSilence;
  }
  if (m_pFrontEnd) m_pFrontEnd->ResetTemplates();
}

void CPhonemeRecognizer::GetInfo(PhonemeRecognizerInfo* pInfo) {
  if (pInfo == nullptr) return;
  pInfo->version = 3;
  pInfo->reserved = 0;
  pInfo->name = "Realtime Phoneme Recognition (version 3.00)";
  pInfo->sampleRate = 8000;
  pInfo->frameLength = kBlockSamples;
}

void CPhonemeRecognizer::UpdateSilenceStatistics() {
  const SpeechFrameRecord& newest = m_pFrontEnd->Frame(0);
  if (m_frameCounter < 4) {
    std::memcpy(m_silenceMean, newest.features, sizeof(m_silenceMean));
    for (float& v : m_silenceVariance) v = 1e-10f;
    return;
  }
  if (m_frameCounter <= 10 || m_ring[9]->result.voicingClass != kVoicingSilence) return;
  const float* x = m_pFrontEnd->Frame(9).features;
  const float b = m_params.silenceSmoothing;
  const float r = static_cast<float>(m_silenceRate);
  for (uint32_t k = 0; k < kCepstrumCount; ++k) {
    m_silenceMean[k] = b * m_silenceMean[k] + r * x[k];
    const float d = x[k] - m_silenceMean[k];
    m_silenceVariance[k] = b * m_silenceVariance[k] + r * d * d;
  }
}

void CPhonemeRecognizer::ProcessFrame(const int16_t* pSamples, PhonemeFrameResult* pOut) {
  if (!m_pFrontEnd || pSamples == nullptr || pOut == nullptr) {
    if (pOut) *pOut = PhonemeFrameResult{};
    return;
  }
  HistoryElement* oldest = m_ring[kHistoryLength - 1];
  std::memmove(m_ring + 1, m_ring, sizeof(m_ring[0]) * (kHistoryLength - 1));
  m_ring[0] = oldest;

  CSpeechFrontEnd& fe = *m_pFrontEnd;
  fe.AnalyzeFrame(pSamples);
  PhonemeFrameResult& decided = m_ring[9]->result;
  uint32_t words[4];
  fe.ClassifyFrame(words);
  decided.phoneme = words[0];
  decided.voicingClass = words[1];
  std::memcpy(&decided.speechScore, &words[2], sizeof(float));
  if (m_frameCounter < 10) {
    decided.phoneme = 0;
    decided.voicingClass = kVoicingNoSignal;
    decided.speechScore = 0.0f;
  }

  const FeatureTransformTables& tables = GetFeatureTransformTables();
  SpeechFrameRecord& f0 = fe.Frame(0);
  SpeechFrameRecord& f9 = fe.Frame(9);
  tables.Cepstrum(f0.logBands, f0.features);
  decided.energy = f9.features[0];

  if (decided.voicingClass > kVoicingUnvoiced) {
    const float a = m_params.meanSmoothing, rest = 1.0f - a;
    for (uint32_t k = 0; k < kCepstrumCount; ++k) m_featureMean[k] = a * m_featureMean[k] + rest * f9.features[k];
  }
  for (uint32_t k = 0; k < m_params.normalisedCount; ++k)
    f9.features[k] = f9.features[k] - m_featureMean[k] + kInitialFeatureMean[k];

  // Deltas of the frame two blocks old, from cepstra not yet normalised.
  const float* c0 = fe.Frame(0).features;
  const float* c1 = fe.Frame(1).features;
  const float* c3 = fe.Frame(3).features;
  const float* c4 = fe.Frame(4).features;
  float* delta = fe.Frame(2).features + kCepstrumCount;
  for (uint32_t k = 0; k < kCepstrumCount; ++k) delta[k] = 0.5f * (c1[k] - c3[k]) + (c0[k] - c4[k]);

  ++m_frameCounter;
  if (m_frameCounter >= kCounterHalvingLimit && ((m_frameCounter - m_adaptationPeriod) * 3u) % 39u == 0)
    m_frameCounter /= 2;

  UpdateSilenceStatistics();
  if (m_adaptationPeriod != 0 && m_frameCounter % m_adaptationPeriod == 0) {
    tables.NoiseModel(m_silenceMean, m_silenceVariance, m_noiseMean, m_noiseCovariance);
    m_adaptationPending = 1;
  }

  const PhonemeFrameResult& decisionFrame = m_ring[m_params.decisionDelay - 1]->result;
  *pOut = decisionFrame;
  pOut->phoneme = 0;
  m_speechLevel.Observe(fe);
  // Speech levels alone: the voicing decision of the frame (delay - 1)
  // blocks back, with no phoneme, its speech runs widened; the speech-level
  // detector judges it against the recording's level, and in noisy
  // surroundings against the background.
  if (static_cast<uint16_t>(m_params.decodingFlag) == 0 || !m_pDecoder) {
    WidenSpeechRun(pOut);
    m_speechLevel.Decide(m_params.decisionDelay - 1, pOut);
    return;
  }

  if (m_frameCounter >= m_adaptationPeriod && m_adaptationPending) AdaptGaussians();
  // The class penalties follow the detector's judgement of the scored frame,
  // so that a vowel heard in noise is not scored as silence; the frame's own
  // record, which the feature statistics read, keeps the front end's class.
  // Phonemes need no widened word edges: those are for the speech-level
  // mouth.
  PhonemeFrameResult judged = m_ring[kDecodedFrameOffset]->result;
  m_speechLevel.Decide(kDecodedFrameOffset, &judged, false);
  ScoreDecidedFrame(judged.voicingClass);
  const float* scores[kHistoryLength];
  for (uint32_t t = 0; t < kHistoryLength; ++t) scores[t] = m_ring[t]->scores;
  uint32_t phoneme = 0;
  if (m_pDecoder->Decode(scores, m_params.decisionDelay, m_frameCounter, &phoneme) == CPhonemeDecoder::kDecided) {
    pOut->phoneme = phoneme;
    m_speechLevel.Decide(m_params.decisionDelay - 1, pOut, false);
  } else {
    pOut->speechScore = 0.0f;
    pOut->energy = 0.0f;
  }
}

namespace {
// What the lip-sync analyzer counts as speech.
bool CountsAsSpeech(const PhonemeFrameResult& r) {
  return (r.voicingClass == kVoicingUnvoiced || r.voicingClass == kVoicingVoiced) && r.speechScore > 0.0f;
}
}  // namespace

// The result reports a frame (delay - 1) blocks back, and the frames after it
// down to 9 blocks back are decided already: a frame with signal counts as
// speech when speech follows within kSpeechLead frames, or when it lies
// within kSpeechTail frames after reported speech. So the mouth opens on a
// word's first sound and keeps its quiet end. While the templates stand at
// least as far apart as the built-in pair (quiet surroundings) only a frame
// whose score passes the hang-over level (0.8 x speech threshold) is
// widened; once steady noise has drawn them closer, the template score of
// speech sinks towards the threshold and any frame with signal is.
void CPhonemeRecognizer::WidenSpeechRun(PhonemeFrameResult* pOut) {
  if (CountsAsSpeech(*pOut)) {
    m_framesSinceSpeech = 0;
    return;
  }
  if (m_framesSinceSpeech <= kSpeechTail) ++m_framesSinceSpeech;
  if (pOut->voicingClass == kVoicingNoSignal || !(pOut->speechScore > 0.0f)) return;
  static const float builtInGap =
      static_cast<float>(RmsDistance(BuiltInBackgroundTemplate(), BuiltInSpeechTemplate(), kBandCount));
  float backgroundTemplate[kBandCount], speechTemplate[kBandCount];
  m_pFrontEnd->GetTemplates(backgroundTemplate, speechTemplate);
  const float gap = static_cast<float>(RmsDistance(backgroundTemplate, speechTemplate, kBandCount));
  const float hangOver = 0.8f * m_pFrontEnd->Params().speechThreshold;
  if (gap >= builtInGap && !(pOut->speechScore > hangOver)) return;
  bool speech = m_framesSinceSpeech <= kSpeechTail;
  const uint32_t decision = m_params.decisionDelay - 1;
  for (uint32_t k = 1; k <= kSpeechLead && decision - k >= kDecodedFrameOffset && !speech; ++k)
    speech = CountsAsSpeech(m_ring[decision - k]->result);
  if (speech) pOut->voicingClass = kVoicingUnvoiced;
}

// Re-derives the cepstral half of three phonemes' Gaussians from their clean
// Gaussians and the noise model; a pass covers the 39 phonemes in 13 blocks.
void CPhonemeRecognizer::AdaptGaussians() {
  const FeatureTransformTables& tables = GetFeatureTransformTables();
  const uint32_t first = ((m_frameCounter - m_adaptationPeriod) * 3u) % kPhonemeCount;
  const bool sse2 = (DispatchFeatureWord() & CpuFeatureFlags::Sse2) != 0;
  const auto adapt = sse2 ? &FeatureTransformTables::AdaptGaussianSse2 : &FeatureTransformTables::AdaptGaussian;
  float mean[kCepstrumCount], variance[kCepstrumCount];
  for (uint32_t p = first; p < first + 3; ++p) {
    for (uint32_t s = 0; s < kStatesPerPhoneme; ++s) {
      CGaussianMixture& mixture = m_mixtures[kStatesPerPhoneme * p + s];
      for (uint32_t c = 0; c < kMixtureComponents; ++c) {
        const uint32_t g = GaussianIndex(p, s, c);
        (tables.*adapt)(m_pModel->cleanMeans[g], m_pModel->cleanCovariances[g], m_noiseMean, m_noiseCovariance,
                        m_params.noiseGain, mean, variance, m_adaptationWork);
        // The deltas keep their trained values.
        std::memcpy(mixture.components[c].mean, mean, sizeof(mean));
        std::memcpy(mixture.components[c].variance, variance, sizeof(variance));
      }
      mixture.RepairAdapted();
      mixture.UpdateInverseVariances();
    }
  }
  if (first == kPhonemeCount - 3) {
    m_adaptationPending = 0;
    m_adaptationPeriod = kAdaptationPeriod;
  }
}

// The 117 state scores of the frame 9 blocks old, with the penalty of the
// given voicing class for each phoneme's category.
void CPhonemeRecognizer::ScoreDecidedFrame(uint32_t voicing) {
  HistoryElement& element = *m_ring[kDecodedFrameOffset];
  if (voicing == kVoicingNoSignal) {
    std::fill(std::begin(element.scores), std::end(element.scores), kImpossibleScore);
    std::fill(element.scores, element.scores + kStatesPerPhoneme, 0.0f);  // "sil"
    return;
  }
  alignas(64) float x[kFeatureCount];
  std::memcpy(x, m_pFrontEnd->Frame(kDecodedFrameOffset).features, sizeof(x));
  if (DispatchFeatureWord() & CpuFeatureFlags::Sse) {
    for (uint32_t s = 0; s < kStateCount; ++s) element.scores[s] = m_mixtures[s].ScoreSse(x);
  } else {
    for (uint32_t s = 0; s < kStateCount; ++s) element.scores[s] = m_mixtures[s].Score(x);
  }
  const int* penaltyOf = kPenaltyIndex[voicing == kVoicingSilence ? 0 : voicing == kVoicingUnvoiced ? 1 : 2];
  for (uint32_t p = 0; p < kPhonemeCount; ++p) {
    const int index = penaltyOf[GetPhonemeInfo(p).category];
    if (index < 0) continue;
    const float penalty = m_params.penalties[index];
    for (uint32_t s = 0; s < kStatesPerPhoneme; ++s) element.scores[kStatesPerPhoneme * p + s] += penalty;
  }
}
