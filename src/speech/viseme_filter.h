// Smoothing of successive viseme lists so that mouth shapes move by bounded
// steps per output frame.
#pragma once

#include <cstdint>

#include "speech/viseme_list.h"

// Five words; the meaning of words 1 to 4 depends on the filter type.
//   slew:     warm-up count (i32), filter-during-warm-up flag (low byte),
//             dead zone (f32), step limit (f32)
//   dominant: unused, rise step (f32), fall step (f32), dead zone (f32)
struct VisemeFilterConfig {
  uint32_t words[5];
};
static_assert(sizeof(VisemeFilterConfig) == 20, "five words");
VisemeFilterConfig MakeSlewFilterConfig(int32_t warmUp, uint8_t filterDuringWarmUp, float deadZone, float stepLimit);
VisemeFilterConfig MakeDominantFilterConfig(float riseStep, float fallStep, float deadZone);

class CVisemeFilter {
public:
  virtual ~CVisemeFilter() = default;
  virtual void SetDefaults() = 0;
  virtual void ResetState() = 0;
  virtual void Configure(const VisemeFilterConfig* pConfig) = 0;
  // Rewrites current in place; previous is the list completed before it.
  virtual void Process(const VisemeList& previous, VisemeList& current) = 0;
  virtual void SetRate(int32_t framesPerSecond) = 0;
};

// Type 1: limits the change of every viseme separately.
class CVisemeSlewFilter : public CVisemeFilter {
public:
  CVisemeSlewFilter() { SetDefaults(); }
  void SetDefaults() override;
  void ResetState() override { m_counter = 0; }
  void Configure(const VisemeFilterConfig* pConfig) override;
  void Process(const VisemeList& previous, VisemeList& current) override;
  void SetRate(int32_t) override {}

private:
  int32_t m_counter;
  int32_t m_warmUp;
  uint8_t m_filterDuringWarmUp;
  float m_deadZone;
  float m_stepLimit;
};

// Type 2: keeps the strongest viseme, fading the one it displaced.
class CVisemeDominantFilter : public CVisemeFilter {
public:
  CVisemeDominantFilter() { SetDefaults(); }
  void SetDefaults() override;
  void ResetState() override;
  void Configure(const VisemeFilterConfig* pConfig) override;
  void Process(const VisemeList& previous, VisemeList& current) override;
  void SetRate(int32_t framesPerSecond) override;

  float RiseStep() const { return m_riseStep; }
  float FallStep() const { return m_fallStep; }
  float DeadZone() const { return m_deadZone; }
  int32_t Rate() const { return m_rate; }

  // Index of the strongest event (highest active field, then weight; the
  // later one on ties), or -1 for an empty list.
  static int32_t FindStrongest(const VisemeList& list);

private:
  struct Held {
    int64_t id;  // -1 for none
    float weight;
    bool Exists() const { return id >= 0; }
  };
  float Step(float from, float to) const;
  void Release(Held& held);
  void Emit(const Held& held, uint32_t active);

  int32_t m_counter;
  int32_t m_warmUp;
  int32_t m_rate;
  float m_riseStep;
  float m_fallStep;
  float m_deadZone;
  VisemeList m_output;
  Held m_current;
  Held m_previous;
};
