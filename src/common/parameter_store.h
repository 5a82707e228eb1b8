// The stored value of every parameter key, the five dirty-group words, and
// the per-key rules that check, store, mark and read them back.
#pragma once

#include <cstdint>
#include <string>

#include "common/animator_params.h"
#include "common/audio_format.h"
#include "common/param_keys.h"
#include "voxavatar.h"

// Picture sides above this are refused: the picture sizes derived from them
// must stay well inside 32 bits.
constexpr uint32_t kMaxPictureSide = 8192;
// Host texts (the output file name, animation names) are read up to this
// many bytes; a longer one is refused rather than scanned without end.
constexpr size_t kMaxHostText = 4096;
// Animation names waiting for the next output frame. A host queues a few a
// frame; this many outlasts any real burst (seconds of frames with several
// names each) while bounding the queue outside a session, where nothing
// plays it, to 4 MiB of names.
constexpr size_t kMaxQueuedAnimations = 1024;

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

class CParameterStore {
public:
  // owner is the context, named in the refusal lines of unknown keys.
  explicit CParameterStore(const void* owner) : m_owner(owner) { SetDefaults(); }

  // Every key's default and the initial dirty words.
  void SetDefaults();
  // The real-time part of a context's defaults: an empty animation queue,
  // the input format's context words and keys 33 to 35, and their bits.
  void SetRealTimeDefaults();

  // The per-key rules; the entry's result is written and also answered.
  // Keys 3, 33, 34 and 35 have rules of their own below.
  int32_t Set(koParameter& entry);
  // inputInEffect is what keys 6, 7 and 8/0 read back: the audio stage's.
  int32_t Get(koParameter& entry, const CAudioFormat& inputInEffect) const;

  // Key 3: queues a copy of the host's animation name.
  int32_t QueueAnimation(koParameter& entry);
  // Keys 33, 34 and 35.
  int32_t SetRealTimeEncoderKey(koParameter& entry);
  uint32_t RealTimeEncoderValue(ParamKey key) const;

  // Writes an apply result into every entry of key (or of a sub-key in the
  // key's nested lists) that the setter accepted.
  static void SetResult(int32_t result, koParameters* list, ParamKey key);
  static void SetResult(int32_t result, koParameters* list, InputSampleKey subKey);
  static void SetResult(int32_t result, koParameters* list, OutputSampleKey subKey);

  CAnimatorParams& Params() { return m_params; }
  const CAnimatorParams& Params() const { return m_params; }
  ParamGroup& Dirty() { return m_dirty; }
  const ParamGroup& Dirty() const { return m_dirty; }
  InputFormatExtras& InputExtras() { return m_inputExtras; }
  const RealTimeEncoderSettings& RealTimeEncoder() const { return m_realTimeEncoder; }

private:
  int32_t SetInputSampleEntry(koParameter& sub);
  int32_t SetOutputSampleEntry(koParameter& sub);
  int32_t GetInputSampleEntry(koParameter& sub, const CAudioFormat& inputInEffect) const;
  int32_t GetOutputSampleEntry(koParameter& sub) const;
  int32_t SetNested(koParameter& entry, int32_t (CParameterStore::*rule)(koParameter&));
  int32_t SetPointerKey(koParameter& entry, uint32_t& word, uint32_t bit);
  int32_t SetFileKey(koParameter& entry);

  const void* m_owner;
  CAnimatorParams m_params;
  ParamGroup m_dirty;
  InputFormatExtras m_inputExtras;
  RealTimeEncoderSettings m_realTimeEncoder;
};
