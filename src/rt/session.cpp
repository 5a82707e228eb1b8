#include "rt/session.h"

#include <cmath>

#include "platform/platform.h"

namespace {

// An avatar script that never reports it has stopped would keep the closing
// call rendering for ever; its stop frames end after this much output.
constexpr double kMaxStopSeconds = 10.0;
// The closing call's drain only empties what the pipeline holds; a stage that
// kept answering with lists would otherwise never let it finish.
constexpr uint32_t kMaxDrainSteps = 1u << 16;
// Steps of the data loop that may complete a list without taking any bytes
// before the stage counts as broken.
constexpr uint32_t kMaxIdleSteps = 1u << 16;

}  // namespace

// In double from the f32 frames per millisecond, so the half-up rounding
// sees the f32 product exactly (no common frame rate meets a tie).
uint32_t CSession::FrameIndexAt(uint32_t milliseconds) const {
  return static_cast<uint32_t>(static_cast<double>(milliseconds) * static_cast<double>(m_framesPerMs) + 0.5);
}

uint32_t CSession::AudioMilliseconds() const { return m_stages.audio->BlockCounter() * CAudioPort::kBlockMilliseconds; }

uint32_t CSession::StopFrameLimit() const {
  const double frames = std::ceil(kMaxStopSeconds * static_cast<double>(Params().videoFps));
  return frames < 1.0 ? 1u : static_cast<uint32_t>(frames);
}

void CSession::PlayAnimationQueue() {
  for (const std::string& name : Params().animationQueue) m_stages.renderer->RunEvent(name.c_str());
  Params().animationQueue.clear();
  Params().animationQueue.shrink_to_fit();
}

void CSession::ApplyVisemes(const VisemeList* list) {
  if (list == nullptr) return;
  const VisemeList events = *list;  // the analyzer reuses its lists
  for (const VisemeEvent& event : events) m_stages.renderer->SetViseme(event.visemeId, event.weight);
}

void CSession::NewFrame(uint32_t index, uint32_t time) {
  m_currentFrame = index;
  const VisemeList* list = m_stages.audio->GetVisemes();
  const VisemeList events = list != nullptr ? *list : VisemeList{};
  m_stages.renderer->SetTime(time);
  PlayAnimationQueue();
  ApplyVisemes(&events);
}

void CSession::ApplyHeadPose(const HeadPose& pose) {
  for (const HeadInput& input : HeadPoseInputs(pose)) m_stages.renderer->SetInput(input.name, input.value);
}

int32_t CSession::RenderAndDeliver(const HeadPose& pose) {
  const int32_t r = m_stages.renderer->RenderFrame();
  if (r < 0) {
    VOX_LOG(kLogError, "internal critical error\n");
    return KO_ERR_INTERNAL;
  }
  const FrameDelivery delivery =
      m_stages.videoOutput->DeliverFrame(*m_stages.renderer, pose, Params().videoWidth, Params().videoHeight);
  if (delivery.status < 0) {
    if (delivery.taken) VOX_LOG(kLogRefusal, "image compressing error [%d]\n", delivery.status);
    else VOX_LOG(kLogRefusal, "image rendering error [%d]\n", delivery.status);
    return delivery.status;
  }
  return 0;
}

int32_t CSession::Start() {
  // No newline: the line reads as hosts have always matched it.
  VOX_LOG(kLogProgress, "[start] signal received...");
  const CAnimatorParams& params = Params();
  int32_t r = m_stages.videoOutput->SetImageFormat(params.videoWidth, params.videoHeight);
  if (r < 0) VOX_LOG(kLogRefusal, "image format error [%d]\n", r);
  if (m_outputFile.HasFile()) {
    r = m_outputFile.Open();
    if (r < 0) return r;
  }
  const float fps = params.videoFps;
  m_framePeriod = 1000.0f / fps;
  m_framesPerMs = fps * 0.001f;
  r = m_stages.audio->Start(params.lipSyncMode, fps, params.outputAudioCallback, params.outputAudioUser,
                            params.inputAudioCallback, params.inputAudioUser);
  if (r < 0) {
    VOX_LOG(kLogRefusal, "starting failed [%d]\n", r);
    return r;
  }
  m_stages.renderer->BeginRealTime(m_framePeriod, params.lipSyncMode);
  m_active = true;
  m_currentFrame = 0;
  m_stages.renderer->SetTime(0);
  PlayAnimationQueue();
  r = RenderAndDeliver(HeadPose{});
  if (r < 0) return r;
  VOX_LOG(kLogProgress, "session started\n");
  return 0;
}

int32_t CSession::Feed(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  int32_t r = 0;
  uint32_t idleSteps = 0;
  while (size > 0) {
    uint32_t taken = 0;
    r = m_stages.audio->ProcessAudio(data, size, &taken);
    if (r < 0) {
      VOX_LOG(kLogRefusal, "sound processing error [%d]\n", r);
      return r;
    }
    if (taken > size) taken = size;
    if (consumed != nullptr) *consumed += taken;
    data += taken;
    size -= taken;
    if (r == KO_NEED_MORE_DATA) return r;
    idleSteps = taken == 0 ? idleSteps + 1 : 0;
    if (idleSteps > kMaxIdleSteps) {
      VOX_LOG(kLogError, "internal critical error\n");
      return KO_ERR_INTERNAL;
    }
    const uint32_t ms = AudioMilliseconds();
    const uint32_t index = FrameIndexAt(ms);
    if (index == m_currentFrame) continue;
    NewFrame(index, ms);
    // The newest head the tracker has; without one the avatar keeps the
    // inputs of the last. Then the camera may run ahead to the end of this
    // frame (and two camera periods).
    HeadPose pose;
    if (m_stages.tracker->GetResult(&pose) == 0) ApplyHeadPose(pose);
    m_stages.tracker->AllowFramesUntil(static_cast<uint32_t>(static_cast<float>(ms) + m_framePeriod));
    r = RenderAndDeliver(pose);
    if (r < 0) return r;
  }
  return r;
}

int32_t CSession::End() {
  VOX_LOG(kLogProgress, "[stop] signal received\n");
  for (uint32_t step = 0;; ++step) {
    uint32_t taken = 0;
    const int32_t r = step < kMaxDrainSteps ? m_stages.audio->ProcessAudio(nullptr, 0, &taken) : KO_NEED_MORE_DATA;
    if (r < 0) {
      VOX_LOG(kLogRefusal, "sound processing error [%d]\n", r);
      return r;
    }
    if (r == KO_NEED_MORE_DATA) {
      VOX_LOG(kLogProgress, "internal audio buffer is empty\n");
      break;
    }
    const uint32_t index = FrameIndexAt(AudioMilliseconds());
    if (index == m_currentFrame) continue;
    NewFrame(index, static_cast<uint32_t>(static_cast<float>(index) * m_framePeriod));
    const int32_t delivered = RenderAndDeliver(HeadPose{});
    if (delivered < 0) return delivered;
  }

  m_stages.renderer->Stop();
  ApplyVisemes(m_stages.audio->FlushVisemes());
  const uint32_t limit = StopFrameLimit();
  for (uint32_t frames = 1;; ++frames) {
    ++m_currentFrame;
    m_stages.renderer->SetTime(static_cast<uint32_t>(static_cast<float>(m_currentFrame) * m_framePeriod));
    const int32_t r = RenderAndDeliver(HeadPose{});
    if (r < 0) return r;
    if (m_stages.renderer->IsStopped()) break;
    if (frames >= limit) {
      VOX_LOG(kLogRefusal, "avatar did not stop within [%u] frames\n", limit);
      break;
    }
  }

  m_active = false;
  m_stages.tracker->Reset(Params().trackerMode);
  m_stages.renderer->End();
  m_stages.audio->Stop();
  m_stages.videoOutput->Finish();
  if (m_outputFile.HasFile()) m_outputFile.Close();
  VOX_LOG(kLogProgress, "...session finished\n");
  return 0;
}

int32_t CSession::Process(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  if (m_active && size == 0) return End();
  if (!m_active) {
    const int32_t r = Start();
    if (r < 0) return r;
  }
  return Feed(data, size, consumed);
}
