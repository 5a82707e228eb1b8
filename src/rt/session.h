// The session loop of a real-time context: the host's audio drives the
// analysis, and each new output frame on the audio clock is rendered and
// handed to the video output. A session starts with the first audio call
// and ends with a call of size 0.
#pragma once

#include <cstdint>

#include "common/common.h"

class CSession {
public:
  // The stages, the output file and the parameters are the context's; they
  // outlive the session object.
  CSession(CEnginePorts& stages, COutputFile& outputFile, CParameterStore& store)
      : m_stages(stages), m_outputFile(outputFile), m_store(store) {}
  CSession(const CSession&) = delete;
  CSession& operator=(const CSession&) = delete;

  // One audio call of the host: starts a session when none runs, then feeds
  // the bytes; size 0 ends a running session. The answers of
  // koProcessAudioData (10301 when the bytes are used up).
  int32_t Process(const uint8_t* data, uint32_t size, uint32_t* consumed);

  bool Active() const { return m_active; }
  uint32_t CurrentFrame() const { return m_currentFrame; }
  // The output frame of an audio time: rounded half up on the session's
  // frames per millisecond.
  uint32_t FrameIndexAt(uint32_t milliseconds) const;

private:
  int32_t Start();
  int32_t Feed(const uint8_t* data, uint32_t size, uint32_t* consumed);
  int32_t End();
  int32_t RenderAndDeliver(const HeadPose& pose);
  void NewFrame(uint32_t index, uint32_t time);
  void PlayAnimationQueue();
  void ApplyVisemes(const VisemeList* list);
  void ApplyHeadPose(const HeadPose& pose);
  uint32_t AudioMilliseconds() const;
  uint32_t StopFrameLimit() const;
  CAnimatorParams& Params() { return m_store.Params(); }
  const CAnimatorParams& Params() const { return m_store.Params(); }

  CEnginePorts& m_stages;
  COutputFile& m_outputFile;
  CParameterStore& m_store;
  float m_framePeriod = 1000.0f;
  float m_framesPerMs = 1.0f;
  bool m_active = false;
  uint32_t m_currentFrame = 0;
};
