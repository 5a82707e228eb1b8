/*
 * Drives the phoneme recognizer one 8 ms block at a time and gathers its results into viseme
 * lists, one per output period of m_framesPerOutput blocks. Two lists swap roles. AccumulateFrame
 * keeps the largest weight per viseme in the pending list. CompletePeriod adds zero-weight release
 * events for visemes that stopped, passes the previous and the new list to the filter, and scales
 * the weights to sum to at most 1. It then makes the pending list the ready one.
 */
#include "speech/lip_sync_analyzer.h"

#include <algorithm>
#include <new>

#include "speech/phoneme_recognizer.h"
#include "speech/viseme_filter.h"

namespace {

constexpr int32_t kBlocksPerSecond = 125;  // 8 ms blocks
// In SetRecognizerParams, decision delays outside 14 to 64 blocks fall back to 14.
constexpr int32_t kMinDecisionDelay = 14;
constexpr int32_t kMaxDecisionDelay = 64;
// Room for every viseme of a map plus voice activity, so no block allocates.
constexpr size_t kListReserve = 16;

}  // namespace

CLipSyncAnalyzer::CLipSyncAnalyzer() {
  // Until ownership passes to m_recognizer, this local holder deletes the recognizer if Init fails
  // and the constructor throws.
  std::unique_ptr<CPhonemeRecognizer> recognizer(CPhonemeRecognizer::Create());
  if (!recognizer || recognizer->Init() != 0) throw std::bad_alloc();
  recognizer->ResetAdaptation();
  // From here on the holder's deleter calls Done before deleting.
  m_recognizer.reset(recognizer.release());
  m_listA.reserve(kListReserve);
  m_listB.reserve(kListReserve);
}

CLipSyncAnalyzer::CLipSyncAnalyzer(CPhonemeRecognizer* pRecognizer) : m_recognizer(pRecognizer) {
  // A null recognizer leaves m_recognizer empty, so its deleter does not run when the constructor
  // throws.
  if (!m_recognizer) throw std::bad_alloc();
  m_listA.reserve(kListReserve);
  m_listB.reserve(kListReserve);
}

CLipSyncAnalyzer::~CLipSyncAnalyzer() = default;

void CLipSyncAnalyzer::RecognizerDone::operator()(CPhonemeRecognizer* pRecognizer) const {
  pRecognizer->Done();
  delete pRecognizer;
}

void CLipSyncAnalyzer::DestroyOwnedFilter() {
  // Clears m_pFilter as well, even when it pointed at a caller's filter; that filter is left
  // alive.
  m_ownedFilter.reset();
  m_pFilter = nullptr;
}

void CLipSyncAnalyzer::AttachDefaultMap() {
  EnsureDefaultVisemeMap();
  AttachMap(&GetDefaultVisemeMap());
}

void CLipSyncAnalyzer::AttachMap(const CVisemeMap* pMap) {
  // A map without weights is never attached: every block then reports -1350.
  if (pMap != nullptr && pMap->IsEmpty()) pMap = nullptr;
  m_pMap = pMap;
  m_columnCount = pMap ? static_cast<int32_t>(pMap->Columns()) : 0;
  // One event per map column plus the voice-activity event: 20 columns need 21 slots, more than
  // the 16 already reserved.
  const size_t needed = static_cast<size_t>(m_columnCount) + 1;
  if (needed > kListReserve) {
    m_listA.reserve(needed);
    m_listB.reserve(needed);
  }
}

void CLipSyncAnalyzer::SetOutputRate(int32_t fps) {
  // Integer division. 30 fps gives 4 blocks per list (31.25 lists a second), 60 gives 2 and 125
  // gives 1. The filter is told the clamped fps itself.
  fps = std::clamp(fps, 1, kBlocksPerSecond);
  m_framesPerOutput = kBlocksPerSecond / fps;
  if (m_pFilter) m_pFilter->SetRate(fps);
}

void CLipSyncAnalyzer::GetRecognizerDefaults(LipSyncParams* out) const {
  if (out == nullptr) return;
  PhonemeRecognizerParams p{};
  m_recognizer->GetDefaultParams(&p);
  out->decisionDelay = p.decisionDelay;
  out->normalisedCount = p.normalisedCount;
  out->meanSmoothing = p.meanSmoothing;
  out->noiseGain = p.noiseGain;
  out->silenceSmoothing = p.silenceSmoothing;
  out->unusedValue = p.unusedValue;
  out->speechThreshold = p.frontEnd.speechThreshold;
  out->templateRate = p.frontEnd.templateRate;
  out->changeRate = p.frontEnd.changeRate;
  out->changeTest = p.frontEnd.changeTest;
  out->voicedThreshold = p.frontEnd.voicedThreshold;
  out->periodicityRate = p.frontEnd.periodicityRate;
  out->burstTest = p.frontEnd.burstTest;
  out->hangOver = p.frontEnd.hangOver;
  std::copy(p.penalties, p.penalties + 8, out->penalties);
}

void CLipSyncAnalyzer::SetRecognizerParams(uint8_t phonemeMode, const LipSyncParams* in) {
  // Without parameters only the recognizer is reset; the mode, the delay and the analyzer's lists
  // stay as they are.
  if (in == nullptr) {
    m_recognizer->Reset();
    return;
  }
  m_speechLevel = phonemeMode ? 0 : 1;
  const uint32_t delay = in->decisionDelay;
  // Out-of-range delays are replaced, not clamped: 100 becomes 14, not 64.
  m_decisionDelay = (delay >= static_cast<uint32_t>(kMinDecisionDelay) && delay <= static_cast<uint32_t>(kMaxDecisionDelay))
                        ? static_cast<int32_t>(delay)
                        : kMinDecisionDelay;
  PhonemeRecognizerParams p{};
  p.frontEnd.speechThreshold = in->speechThreshold;
  p.frontEnd.voicedThreshold = in->voicedThreshold;
  p.frontEnd.templateRate = in->templateRate;
  p.frontEnd.changeRate = in->changeRate;
  p.frontEnd.periodicityRate = in->periodicityRate;
  p.frontEnd.hangOver = in->hangOver;
  p.frontEnd.burstTest = in->burstTest;
  p.frontEnd.changeTest = in->changeTest;
  p.decisionDelay = static_cast<uint32_t>(m_decisionDelay);
  p.decodingFlag = phonemeMode;
  p.normalisedCount = in->normalisedCount;
  p.noiseGain = in->noiseGain;
  p.unusedValue = in->unusedValue;
  p.meanSmoothing = in->meanSmoothing;
  p.silenceSmoothing = in->silenceSmoothing;
  std::copy(in->penalties, in->penalties + 8, p.penalties);
  m_recognizer->SetParams(&p);
  // The analyzer's counters, lists and filter state restart under the new parameters.
  Reset();
}

void CLipSyncAnalyzer::SetFilterType(int32_t type) {
  // With the same type, a missing filter or a caller's filter from SetFilter is replaced by a new
  // owned one. An owned filter already in place is kept.
  if (type == m_filterType) {
    if (m_pFilter == nullptr || m_pFilter != m_ownedFilter.get()) CreateFilter();
    return;
  }
  m_filterType = type;
  CreateFilter();
  // The rate given is 125 / m_framesPerOutput, which is 31 when 30 fps set 4 blocks per list.
  if (m_pFilter) m_pFilter->SetRate(kBlocksPerSecond / m_framesPerOutput);
}

void CLipSyncAnalyzer::CreateFilter() {
  DestroyOwnedFilter();
  // kVisemeFilterNone, an unknown type or a failed nothrow allocation leaves no filter, and lists
  // then go out unfiltered.
  if (m_filterType == kVisemeFilterSlew) m_ownedFilter.reset(new (std::nothrow) CVisemeSlewFilter());
  else if (m_filterType == kVisemeFilterDominant) m_ownedFilter.reset(new (std::nothrow) CVisemeDominantFilter());
  m_pFilter = m_ownedFilter.get();
}

void CLipSyncAnalyzer::SetFilter(CVisemeFilter* pFilter) {
  DestroyOwnedFilter();
  // The filter is not owned here: the caller keeps it alive while it is attached. Null turns
  // filtering off.
  m_pFilter = pFilter;
  if (m_pFilter) m_pFilter->SetRate(kBlocksPerSecond / m_framesPerOutput);
}

void CLipSyncAnalyzer::SetWarmupFrames(int32_t frames) {
  m_warmupFrames = frames;
  m_warmupCounter = 0;
}

void CLipSyncAnalyzer::ResetRecognizer(const float* pFirst, const float* pSilenceMean, const float* pSilenceVariance) {
  m_recognizer->Reset();
  if (pFirst && pSilenceMean && pSilenceVariance) m_recognizer->SetAdaptation(pFirst, pSilenceMean, pSilenceVariance);
  else m_recognizer->ResetAdaptation();
}

void CLipSyncAnalyzer::GetAdaptation(float* pFeatureMean, float* pSilenceMean, float* pSilenceVariance) const {
  m_recognizer->GetAdaptation(pFeatureMean, pSilenceMean, pSilenceVariance);
}

void CLipSyncAnalyzer::Reset() {
  // With no warm-up configured, the counter is left alone.
  if (m_warmupFrames > 0) m_warmupCounter = 0;
  m_frameCounter = 0;
  // Emptied, capacity kept: the lists are reused every period.
  m_listA.clear();
  // m_pReady and m_pPending keep their current roles; only their contents go.
  m_listB.clear();
  if (m_pFilter) m_pFilter->ResetState();
}

int32_t CLipSyncAnalyzer::ProcessFrame(const int16_t* pSamples) {
  // With no map, nothing reaches the recognizer and warm-up does not advance.
  if (m_pMap == nullptr) return kLipSyncNoMap;
  // Warm-up blocks are dropped before the recognizer sees them.
  if (m_warmupFrames > 0 && m_warmupCounter < m_warmupFrames) {
    ++m_warmupCounter;
    return kLipSyncWarmUp;
  }
  PhonemeFrameResult result{};
  m_recognizer->ProcessFrame(pSamples, &result);
  AccumulateFrame(result);
  // With 4 blocks per list, calls 1 to 3 of a period return kLipSyncPending and the 4th completes
  // the period.
  if (++m_frameCounter < m_framesPerOutput) return kLipSyncPending;
  m_frameCounter = 0;
  CompletePeriod();
  return kLipSyncListReady;
}

const VisemeList* CLipSyncAnalyzer::Flush() {
  // When no block has arrived since the last period, a made-up unvoiced result is accumulated
  // first. The period is then completed whatever its length, and m_frameCounter is not reset.
  if (m_frameCounter == 0) AccumulateFrame(PhonemeFrameResult{0, kVoicingUnvoiced, 1.0f, 0.0f});
  CompletePeriod();
  return m_pReady;
}

void CLipSyncAnalyzer::CompletePeriod() {
  // Release events are added before the filter sees the lists, and weights are scaled only after
  // filtering.
  AddReleaseEvents();
  if (m_pFilter) m_pFilter->Process(*m_pReady, *m_pPending);
  NormalizeVisemeWeights(*m_pPending);
  // After the swap, the old ready list becomes pending and is emptied for the next period.
  std::swap(m_pReady, m_pPending);
  m_pPending->clear();
}

void CLipSyncAnalyzer::AccumulateFrame(const PhonemeFrameResult& r) {
  const bool speech = r.voicingClass == kVoicingVoiced || r.voicingClass == kVoicingUnvoiced;
  const float s = r.speechScore;
  // Only voiced or unvoiced blocks with a positive speech score count, and a NaN score fails the
  // test.
  if (!speech || !(s > 0.0f)) return;
  VisemeList& pending = *m_pPending;
  // Speech level keeps a single event at the front that holds the period's largest speech score.
  if (m_speechLevel) {
    if (pending.empty()) {
      pending.push_back(VisemeEvent{0, kVisemeVoiceActivity, s, 1});
    } else {
      pending[0].visemeId = kVisemeVoiceActivity;
      if (s > pending[0].weight) pending[0].weight = s;
    }
    return;
  }
  if (m_pMap == nullptr) return;
  // Each weight above 0 in the phoneme's row gives its viseme weight times score, kept as a
  // maximum over the period. Weight 0.5 with score 0.8 gives 0.4, and a later frame giving 0.6
  // raises it.
  const float* row = m_pMap->GetRow(r.phoneme);
  if (row == nullptr) return;  // phoneme outside the map
  const uint32_t columns = m_pMap->Columns();
  for (uint32_t c = 0; c < columns; ++c) {
    const float w = row[c];
    if (!(w > 0.0f)) continue;
    const uint32_t id = m_pMap->VisemeIdOf(c);
    const float x = w * s;
    auto it = std::find_if(pending.begin(), pending.end(), [id](const VisemeEvent& e) { return e.visemeId == id; });
    if (it != pending.end()) {
      if (x > it->weight) it->weight = x;
    } else {
      pending.push_back(VisemeEvent{0, id, x, 1});
    }
  }
}

void CLipSyncAnalyzer::AddReleaseEvents() {
  VisemeList& ready = *m_pReady;
  VisemeList& pending = *m_pPending;
  // Entries at weight 0 or below, including last period's release events, are dropped before the
  // check, so a viseme released last period gets no second release.
  ready.erase(std::remove_if(ready.begin(), ready.end(), [](const VisemeEvent& e) { return !(e.weight > 0.0f); }),
              ready.end());
  for (const VisemeEvent& e : ready) {
    const uint32_t id = e.visemeId;
    const bool held = std::any_of(pending.begin(), pending.end(), [id](const VisemeEvent& p) { return p.visemeId == id; });
    // A viseme present last period but absent now gets a zero-weight event whose last field is 0,
    // where accumulated events carry 1.
    if (!held) pending.push_back(VisemeEvent{0, id, 0.0f, 0});
  }
}

void CLipSyncAnalyzer::NormalizeVisemeWeights(VisemeList& list) {
  // Summed in long double. Lists summing to 1 or less, or to NaN, are left alone; 0.6 and 0.9 sum
  // to 1.5 and become 0.4 and 0.6.
  long double sum = 0.0L;
  for (const VisemeEvent& e : list) sum += e.weight;
  if (!(sum > 1.0L)) return;
  const float factor = static_cast<float>(1.0L / sum);
  for (VisemeEvent& e : list) e.weight *= factor;
}
