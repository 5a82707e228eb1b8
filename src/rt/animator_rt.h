// The real-time engine context behind a context handle: the lock, the
// real-time parameter rules, the fixed apply order and the ready decision.
#pragma once

#include <cstdint>
#include <memory>
#include <initializer_list>
#include <optional>

#include "common/common.h"
#include "platform/platform.h"
#include "voxavatar.h"

// The session a context runs; its header stays inside the folder.
class CSession;

class CAnimatorRT : public CAnimatorBase {
public:
  // With the library's stages (see CreateEnginePorts).
  CAnimatorRT();
  // With the given stages; a missing one refuses its steps.
  explicit CAnimatorRT(CEnginePorts ports);
  ~CAnimatorRT() override;

  void SetDefaults();
  bool InSession() const;

  // Store every entry, apply the dirty groups, decide whether the context is
  // initialised. 0, or -10302 for a missing list; per-entry results are in
  // the list.
  int32_t SetParameters(koParameters* list);
  int32_t GetParameters(koParameters* list);
  void ApplyParameters(koParameters* list);
  int32_t SetAnimationValue(koParameter& entry);

  int32_t ProcessAudioData(const uint8_t* data, uint32_t size, uint32_t* consumed);
  int32_t ProcessVideoData(const uint8_t* data, uint32_t size, uint32_t* consumed);
  int32_t GetPreviewImage(koImage* image);

  // The handle the host holds for this context.
  koHandle Handle() { return static_cast<koHandle>(this); }

  // The output frame of an audio time: rounded half up on the session's
  // frames per millisecond.
  uint32_t FrameIndexAt(uint32_t milliseconds) const;
  uint32_t CurrentFrame() const;

private:
  // A dirty bit and one key (or sub-key of a nested list) that answers for it.
  class BitKey {
  public:
    BitKey(uint32_t bit, ParamKey key) : m_bit(bit), m_key(key) {}
    BitKey(uint32_t bit, InputSampleKey sub) : m_bit(bit), m_key(ParamKey::InputSampleFormat), m_inputSub(sub) {}
    BitKey(uint32_t bit, OutputSampleKey sub) : m_bit(bit), m_key(ParamKey::OutputSampleFormat), m_outputSub(sub) {}
    uint32_t Bit() const { return m_bit; }
    void WriteResult(int32_t r, koParameters* list) const;

  private:
    uint32_t m_bit;
    ParamKey m_key;
    std::optional<InputSampleKey> m_inputSub;
    std::optional<OutputSampleKey> m_outputSub;
  };

  // After a step with result r: for each pair whose bit is set, the key's
  // entries get r; the bits are cleared when r counts as applied (0 or
  // -10301).
  static void Settle(uint32_t& word, int32_t r, koParameters* list, std::initializer_list<BitKey> results);

  // Runs rule(entry, key, index) on each entry that is not refused as having
  // no real-time meaning.
  template <class TRule>
  void ForEachEntry(koParameters* list, TRule&& rule);
  void ApplyInputAudio(koParameters* list);
  void ApplyInputVideo(koParameters* list);
  void ApplyOutputVideo(koParameters* list);
  void ApplyOutputFile(koParameters* list);
  void ApplyRendererType(koParameters* list);
  void ApplyEncoder(koParameters* list);
  void ApplyOutputAudio(koParameters* list);
  void ApplyScene(koParameters* list);
  // Ends the running session from inside the parameter apply (a new speech
  // mode); the session's own answer.
  int32_t EndSession();
  bool ComputeInitialised() const;

  // Marks the context as inside a session call for the call's duration, so a
  // host callback that calls back into the context is refused.
  class CSessionCallMark {
  public:
    explicit CSessionCallMark(bool& active) : m_active(active) { m_active = true; }
    ~CSessionCallMark() { m_active = false; }
    CSessionCallMark(const CSessionCallMark&) = delete;
    CSessionCallMark& operator=(const CSessionCallMark&) = delete;

  private:
    bool& m_active;
  };
  int32_t RefuseReentry() const;

  std::unique_ptr<CSession> m_session;
  CRecursiveLock m_lock;
  // Set while a session call runs (host callbacks run inside it); only read
  // and written under m_lock.
  bool m_sessionCallActive = false;
};
