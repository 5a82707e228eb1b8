/*
 * Two filters that rewrite each output frame's viseme list in place so mouth weights change by
 * bounded steps. The slew filter clamps each event toward the weight its viseme id had in the
 * previous list. The dominant filter ignores that list and keeps its own state: a current viseme
 * taken from the strongest event, and a previous one fading out. Configure leaves either filter
 * untouched unless word 0 is 20.
 */
#include "speech/viseme_filter.h"

#include <cstring>
#include <utility>

namespace {

// memcpy copies the bit pattern without the undefined behaviour of a pointer cast; WordAsFloat
// reverses it exactly.
uint32_t FloatBits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof(u));
  return u;
}

float WordAsFloat(uint32_t u) {
  float v;
  std::memcpy(&v, &u, sizeof(v));
  return v;
}

constexpr float kDefaultRiseStep = 0.4f;
constexpr float kDefaultFallStep = 0.3f;

}  // namespace

VisemeFilterConfig MakeSlewFilterConfig(int32_t warmUp, uint8_t filterDuringWarmUp, float deadZone, float stepLimit) {
  return VisemeFilterConfig{{20u, static_cast<uint32_t>(warmUp), filterDuringWarmUp, FloatBits(deadZone), FloatBits(stepLimit)}};
}

// Word 1 stays 0 because the dominant Configure reads only words 2 to 4, so this config cannot set
// a warm-up.
VisemeFilterConfig MakeDominantFilterConfig(float riseStep, float fallStep, float deadZone) {
  return VisemeFilterConfig{{20u, 0u, FloatBits(riseStep), FloatBits(fallStep), FloatBits(deadZone)}};
}

// ---------------------------------------------------------------------------

void CVisemeSlewFilter::SetDefaults() {
  m_counter = 0;
  m_warmUp = 0;
  m_filterDuringWarmUp = 0;
  m_deadZone = 0.1f;
  m_stepLimit = 0.3f;
}

void CVisemeSlewFilter::Configure(const VisemeFilterConfig* c) {
  if (c == nullptr || c->words[0] != 20) return;
  m_warmUp = static_cast<int32_t>(c->words[1]);
  m_filterDuringWarmUp = static_cast<uint8_t>(c->words[2] & 0xFFu);
  m_counter = 0;
  m_deadZone = WordAsFloat(c->words[3]);
  m_stepLimit = WordAsFloat(c->words[4]);
}

void CVisemeSlewFilter::Process(const VisemeList& previous, VisemeList& current) {
  for (VisemeEvent& e : current) {
    // A viseme missing from the previous list starts from 0, so it can rise by at most the step
    // limit.
    float p = 0.0f;
    for (const VisemeEvent& q : previous) {
      if (q.visemeId == e.visemeId) {
        p = q.weight;
        break;
      }
    }
    // The counter counts events, so the warm-up is measured in events.
    ++m_counter;
    if (m_counter <= m_warmUp && m_filterDuringWarmUp == 0) continue;
    float w = e.weight;
    // The dead zone includes its bounds. With dead zone 0.1, step limit 0.3 and previous 0.5: 0.55
    // holds at 0.5, 1.0 becomes 0.8 and 0.1 becomes 0.2.
    if (p - m_deadZone <= w && w <= p + m_deadZone) {
      w = p;
    } else {
      const float d = w - p;
      if (d > m_stepLimit) w = p + m_stepLimit;
      else if (d < -m_stepLimit) w = p - m_stepLimit;
    }
    e.weight = w;
  }
}

// ---------------------------------------------------------------------------

void CVisemeDominantFilter::SetDefaults() {
  m_counter = 0;
  m_warmUp = 0;
  m_deadZone = 0.0f;
  m_rate = 30;
  m_riseStep = kDefaultRiseStep;
  m_fallStep = kDefaultFallStep;
  ResetState();
}

void CVisemeDominantFilter::ResetState() {
  m_counter = 0;
  m_current = {-1, 0.0f};
  m_previous = {-1, 0.0f};
}

void CVisemeDominantFilter::Configure(const VisemeFilterConfig* c) {
  if (c == nullptr || c->words[0] != 20) return;
  m_counter = 0;
  const float rise = WordAsFloat(c->words[2]);
  const float fall = WordAsFloat(c->words[3]);
  const float dead = WordAsFloat(c->words[4]);
  m_riseStep = rise > 0.0f ? rise : kDefaultRiseStep;
  m_fallStep = fall > 0.0f ? fall : kDefaultFallStep;
  m_deadZone = dead >= 0.0f ? dead : 0.0f;
}

void CVisemeDominantFilter::SetRate(int32_t fps) {
  if (fps <= 0) return;  // no rate to scale by
  // Steps are per frame, so they scale by old rate over new. Going from 30 to 60 fps halves the
  // default rise of 0.4 to 0.2, which keeps the change per second the same.
  const float factor = static_cast<float>(m_rate) / static_cast<float>(fps);
  m_rate = fps;
  m_riseStep *= factor;
  m_fallStep *= factor;
}

float CVisemeDominantFilter::Step(float c, float t) const {
  // Unlike the slew filter, this dead zone is open: a target exactly dead-zone away still moves.
  if (c - m_deadZone < t && t < c + m_deadZone) return c;
  const float d = t - c;
  if (d > m_riseStep) return c + m_riseStep;
  if (d < -m_fallStep) return c - m_fallStep;
  return t;
}

int32_t CVisemeDominantFilter::FindStrongest(const VisemeList& list) {
  if (list.empty()) return -1;
  size_t i = 0, j = list.size() - 1;
  // Each comparison drops the weaker of the two ends, so one pass leaves the strongest. Between
  // equal events the front one is dropped, so ties go to the later index.
  while (i < j) {
    const VisemeEvent& a = list[i];
    const VisemeEvent& b = list[j];
    const bool frontWeaker = a.active < b.active || (a.active == b.active && !(a.weight > b.weight));
    if (frontWeaker) ++i;
    else --j;
  }
  return static_cast<int32_t>(i);
}

void CVisemeDominantFilter::Emit(const Held& held, uint32_t active) {
  m_output.push_back(VisemeEvent{0, static_cast<uint32_t>(held.id), held.weight, active});
}

// The current viseme steps toward 0 and becomes the fading previous one.
void CVisemeDominantFilter::Release(Held& held) {
  const float w = Step(held.weight, 0.0f);
  m_previous = {held.id, w};
  Emit(m_previous, 0);
}

void CVisemeDominantFilter::Process(const VisemeList& /*previous*/, VisemeList& list) {
  // Warm-up counts calls and leaves the list as given.
  if (m_counter < m_warmUp) {
    ++m_counter;
    return;
  }
  m_output.clear();
  // Example with default steps: an empty list with current {3, 0.8} and previous {5, 0.2} emits 5
  // at 0, then 3 at 0.5 as the new previous, and no current remains.
  if (list.empty()) {
    if (m_previous.Exists()) {
      // While a current is held, the old previous drops straight to 0 because Release is about to
      // make the current the new previous.
      m_previous.weight = m_current.Exists() ? 0.0f : Step(m_previous.weight, 0.0f);
      Emit(m_previous, 0);
    }
    if (m_current.Exists()) {
      Release(m_current);
      m_current = {-1, 0.0f};
    }
  } else {
    const VisemeEvent& s = list[static_cast<size_t>(FindStrongest(list))];
    const int64_t v = s.visemeId;
    float x;
    if (m_current.Exists() && v == m_current.id) {
      if (m_previous.Exists()) {
        m_previous.weight = Step(m_previous.weight, 0.0f);
        Emit(m_previous, 0);
      }
      x = Step(m_current.weight, s.weight);
    } else if (m_previous.Exists() && v == m_previous.id) {
      x = Step(m_previous.weight, s.weight);
      if (m_current.Exists()) Release(m_current);
      else m_previous = {-1, 0.0f};
    } else {
      x = Step(0.0f, s.weight);
      if (m_previous.Exists()) {
        m_previous.weight = m_current.Exists() ? 0.0f : Step(m_previous.weight, 0.0f);
        Emit(m_previous, 0);
      }
      if (m_current.Exists()) Release(m_current);
      else m_previous = {-1, 0.0f};
    }
    m_current = {v, x};
    Emit(m_current, 1);
  }
  // The caller's old storage becomes m_output, which is cleared on the next call.
  std::swap(list, m_output);
}
