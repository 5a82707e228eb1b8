// The engine context's common part: the stages it owns, the stored
// parameters with their dirty groups, and the per-key set and read rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/animator_params.h"
#include "common/engine_ports.h"
#include "common/output_file.h"
#include "voxavatar.h"

// Picture sides above this are refused: the picture sizes derived from them
// must stay well inside 32 bits.
constexpr uint32_t kMaxPictureSide = 8192;
// The output file name is read up to this many bytes; a longer one is
// refused rather than scanned without end.
constexpr size_t kMaxHostText = 4096;

// Values of parameter entries: numbers in the low 32 bits, f32 keys as the
// float's bits there, pointers at full width.
uint32_t ParamU32(const koParameter& entry);
int32_t ParamI32(const koParameter& entry);
float ParamF32(const koParameter& entry);
template <class T>
T* ParamPointer(const koParameter& entry) {
  return reinterpret_cast<T*>(entry.value);
}
void PutParamU32(koParameter& entry, uint32_t value);
void PutParamF32(koParameter& entry, float value);
void PutParamPointer(koParameter& entry, const void* pointer);
// A list we may walk: present, and with entries when it counts any.
bool IsUsableList(const koParameters* list);

class CAnimatorBase {
public:
  explicit CAnimatorBase(CEnginePorts ports);
  virtual ~CAnimatorBase();
  CAnimatorBase(const CAnimatorBase&) = delete;
  CAnimatorBase& operator=(const CAnimatorBase&) = delete;

  // Every key's default and the initial dirty words.
  void SetDefaults();
  // The per-key rules; the entry's result is written and also answered.
  int32_t SetParameter(koParameter& entry);
  int32_t GetParameter(koParameter& entry);
  // Writes an apply result into every entry of key (or, with a sub-key, into
  // that sub-key's entries of key's nested lists) that the setter accepted.
  static void SetParamResult(int32_t result, koParameters* list, int32_t key, int32_t subKey);

  // Writes a tracked camera picture into the output picture's second half.
  void ComposeCameraFrame(const uint8_t* luma, uint32_t width, uint32_t height);

  // Renders the avatar's first real-time frame into image (the engine's
  // buffer when image->data is null). 0, or -10305 without a buffer.
  int32_t RenderPreview(koImage* image);

  bool IsInitialised() const { return m_initialised.load(std::memory_order_acquire); }
  bool InSession() const { return m_inSession; }
  const ParamGroup& Dirty() const { return m_dirty; }
  const CAnimatorParams& Params() const { return m_params; }

protected:
  // Releases the stages in teardown order; safe to call twice.
  void ReleaseStages();
  // Stores one key of a nested list (keys 8 and 24).
  int32_t SetInputSampleEntry(koParameter& sub);
  int32_t SetOutputSampleEntry(koParameter& sub);
  int32_t GetInputSampleEntry(koParameter& sub);
  int32_t GetOutputSampleEntry(koParameter& sub);
  int32_t SetNested(koParameter& entry, int32_t (CAnimatorBase::*rule)(koParameter&));
  int32_t SetPointerKey(koParameter& entry, uint32_t& word, uint32_t bit);
  // Calls visit(field, group word, bit) for one of the pointer keys 20 to 23
  // and 41 to 45.
  template <class TVisit>
  void VisitPointerKey(uint32_t key, TVisit&& visit);
  int32_t SetCallbackKey(koParameter& entry);
  int32_t GetPointerKey(koParameter& entry);
  // The output file name and type, stored as the host gave them.
  int32_t SetFileKey(koParameter& entry);

  float m_framePeriod = 1000.0f;
  float m_framesPerMs = 1.0f;
  std::atomic<bool> m_initialised{false};
  bool m_inSession = false;
  uint32_t m_currentFrame = 0;
  COutputFile m_outputFile;
  std::unique_ptr<CRendererPort> m_pRenderer;
  std::unique_ptr<CVideoOutputPort> m_pVideoOutput;
  ParamGroup m_dirty;
  CAnimatorParams m_params;
  // Completes the input audio format record; then keys 33, 34 and 35.
  uint8_t m_rtFlag = 1;
  uint32_t m_rtSettings[3] = {0, 2, 3};
  uint32_t m_rtKeys[3] = {0, 0, 0};
  std::unique_ptr<CAudioPort> m_pAudio;
  std::unique_ptr<CFaceTrackerPort> m_pTracker;
};
