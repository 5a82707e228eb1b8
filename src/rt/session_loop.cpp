// The session loop of a real-time context: the host's audio drives the
// analysis, and each new output frame on the audio clock is rendered and
// handed to the video output.
#include <cmath>
#include <cstring>

#include "facetrack/tracking_result.h"
#include "logger.h"
#include "rt/animator_rt.h"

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

constexpr double kPi = 3.14159265358979323846;

// Converts a tracker angle from radians to degrees for the renderer; 0.5 gives about 28.65.
float Degrees(float radians) { return static_cast<float>(static_cast<double>(radians) * 180.0 * (1.0 / kPi)); }

}  // namespace

CAnimatorRT::CSessionCallMark::CSessionCallMark(bool& active) : m_active(active) { m_active = true; }
CAnimatorRT::CSessionCallMark::~CSessionCallMark() { m_active = false; }

// Answers a call made while a session call runs: it is logged and refused with KO_ERR_NOT_READY.
int32_t CAnimatorRT::RefuseReentry() const {
  VOX_LOG(1, "context busy: call from inside a callback refused\n");
  return KO_ERR_NOT_READY;
}

// At 25 fps, m_framesPerMs is 0.025: 56 ms gives 1.4 + 0.5, truncated to frame 1, and 64 ms gives
// 2.1, frame 2.
uint32_t CAnimatorRT::FrameIndexAt(uint32_t milliseconds) const {
  return static_cast<uint32_t>(static_cast<double>(milliseconds) * static_cast<double>(m_framesPerMs) + 0.5);
}

// The audio clock the frame index reads: the audio stage's block counter times 8.
uint32_t CAnimatorRT::AudioMilliseconds() const { return m_pAudio->BlockCounter() * 8u; }

// At 25 fps this gives ceil(250) = 250 frames; 0.05 fps gives ceil(0.5) = 1, and 0 fps is raised
// to 1.
uint32_t CAnimatorRT::StopFrameLimit() const {
  const double frames = std::ceil(kMaxStopSeconds * static_cast<double>(m_params.videoFps));
  return frames < 1.0 ? 1u : static_cast<uint32_t>(frames);
}

// Each queued event runs once, in queue order, on the next rendered frame; the queue is then
// emptied and its capacity released.
void CAnimatorRT::PlayAnimationQueue() {
  for (const std::string& name : m_params.animationQueue) m_pRenderer->RunEvent(name.c_str());
  m_params.animationQueue.clear();
  m_params.animationQueue.shrink_to_fit();
}

void CAnimatorRT::ApplyVisemes(const VisemeList* list) {
  if (list == nullptr) return;
  const VisemeList events = *list;  // the analyzer reuses its lists
  for (const VisemeEvent& event : events) m_pRenderer->SetViseme(event.visemeId, event.weight);
}

// The visemes are copied before the time is set and the queue is played, then applied last, so
// they act after any queued events of the same frame.
void CAnimatorRT::NewFrame(uint32_t index, uint32_t time) {
  m_currentFrame = index;
  const VisemeList* list = m_pAudio->GetVisemes();
  const VisemeList events = list != nullptr ? *list : VisemeList{};
  m_pRenderer->SetTime(time);
  PlayAnimationQueue();
  ApplyVisemes(&events);
}

void CAnimatorRT::ApplyTrackerInputs(const TrackingResult& record) {
  m_pRenderer->SetInput("in_ft_is_present", record.IsTracking() ? 1.0f : 0.0f);
  m_pRenderer->SetInput("in_ft_x", record.x);
  m_pRenderer->SetInput("in_ft_y", record.y);
  m_pRenderer->SetInput("in_ft_size", record.width);
  m_pRenderer->SetInput("in_ft_angle_x", Degrees(record.rotationX));
  m_pRenderer->SetInput("in_ft_angle_y", Degrees(record.rotationY));
  m_pRenderer->SetInput("in_ft_angle_z", Degrees(record.rotationZ));
}

// A render failure becomes KO_ERR_INTERNAL; the copy and the delivery return their own negative
// results.
int32_t CAnimatorRT::RenderAndDeliver(const TrackingResult& record) {
  int32_t r = m_pRenderer->RenderFrame();
  if (r < 0) {
    VOX_LOG(2, "internal critical error\n");
    return KO_ERR_INTERNAL;
  }
  {
    // The renderer has no idea of the picture's capacity: copy only into a
    // picture that holds the whole frame.
    CAutoLock<CRecursiveLock> picture(m_pVideoOutput->PictureLock());
    uint32_t frameBytes = 0;
    r = m_pRenderer->GetFrameSize(&frameBytes);
    // A missing picture, or one smaller than the frame, is refused as KO_ERR_NOT_READY. Because
    // the picture lock spans both the check and the copy, the picture cannot change between them.
    if (r >= 0 && (m_pVideoOutput->PictureData() == nullptr || m_pVideoOutput->PictureSize() < frameBytes))
      r = KO_ERR_NOT_READY;
    if (r >= 0) r = m_pRenderer->CopyFrame(m_pVideoOutput->PictureData());
  }
  if (r < 0) {
    VOX_LOG(1, "image rendering error [%d]\n", r);
    return r;
  }
  r = m_pVideoOutput->DeliverFrame(&record, m_params.videoWidth, m_params.videoHeight);
  if (r < 0) {
    VOX_LOG(1, "image compressing error [%d]\n", r);
    return r;
  }
  return 0;
}

int32_t CAnimatorRT::StartSession() {
  VOX_LOG(0, "[start] signal received...");
  // A format failure is only logged: r is overwritten by the next step, and the start goes on.
  int32_t r = m_pVideoOutput->SetImageFormat(m_pRenderer->ImageType(), m_params.videoWidth, m_params.videoHeight);
  if (r < 0) VOX_LOG(1, "image format error [%d]\n", r);
  if (m_outputFile.HasFile()) {
    r = m_outputFile.Open();
    if (r < 0) return r;
  }
  const float fps = m_params.videoFps;
  // At 25 fps the frame period is 40 ms; both rates stay fixed until the next start.
  m_framePeriod = 1000.0f / fps;
  m_framesPerMs = fps * 0.001f;
  r = m_pAudio->Start(m_params.lipSyncMode, fps, m_params.outputAudioCallback, m_params.outputAudioUser,
                      m_params.inputAudioCallback, m_params.inputAudioUser);
  if (r < 0) {
    VOX_LOG(1, "starting failed [%d]\n", r);
    return r;
  }
  m_pRenderer->BeginRealTime(m_framePeriod, m_params.lipSyncMode);
  m_inSession = true;
  m_currentFrame = 0;
  m_pRenderer->SetTime(0);
  PlayAnimationQueue();
  // Frame 0 is rendered at time 0 with an empty tracker record, after the audio stage has started
  // and m_inSession has been set.
  r = RenderAndDeliver(TrackingResult{});
  if (r < 0) return r;
  VOX_LOG(0, "session started\n");
  return 0;
}

// Renders only the newest frame when one step moves the audio clock past several frame indices.
int32_t CAnimatorRT::FeedSession(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  int32_t r = 0;
  uint32_t idleSteps = 0;
  while (size > 0) {
    uint32_t taken = 0;
    r = m_pAudio->ProcessAudio(data, size, &taken);
    if (r < 0) {
      VOX_LOG(1, "sound processing error [%d]\n", r);
      return r;
    }
    if (taken > size) taken = size;
    // The count is added to, so the caller must zero *consumed first; a null consumed is allowed.
    if (consumed != nullptr) *consumed += taken;
    data += taken;
    size -= taken;
    if (r == KO_NEED_MORE_DATA) return r;
    // Any step that takes bytes resets the count, so only more than 65536 consecutive empty steps
    // end as KO_ERR_INTERNAL.
    idleSteps = taken == 0 ? idleSteps + 1 : 0;
    if (idleSteps > kMaxIdleSteps) {
      VOX_LOG(2, "internal critical error\n");
      return KO_ERR_INTERNAL;
    }
    const uint32_t ms = AudioMilliseconds();
    const uint32_t index = FrameIndexAt(ms);
    if (index == m_currentFrame) continue;
    NewFrame(index, ms);
    TrackingResult record;
    // The tracker may hand over a result up to the end of this frame, ms plus one frame period.
    const uint32_t until = static_cast<uint32_t>(static_cast<float>(ms) + m_framePeriod);
    // When there is no result, no inputs are set, but the record still goes to the video output.
    if (m_pTracker->GetResult(&record, until) == 0) {
      ApplyTrackerInputs(record);
    } else {
      record.tracking = 0;  // the avatar keeps the inputs of the last result
    }
    r = RenderAndDeliver(record);
    if (r < 0) return r;
  }
  return r;
}

// Any error return here leaves m_inSession set, so the next size-0 call runs the end again from
// the drain.
int32_t CAnimatorRT::EndSession() {
  VOX_LOG(0, "[stop] signal received\n");
  for (uint32_t step = 0;; ++step) {
    uint32_t taken = 0;
    // After kMaxDrainSteps steps, the drain counts as empty, exactly as if the stage had answered
    // KO_NEED_MORE_DATA.
    const int32_t r = step < kMaxDrainSteps ? m_pAudio->ProcessAudio(nullptr, 0, &taken) : KO_NEED_MORE_DATA;
    if (r < 0) {
      VOX_LOG(1, "sound processing error [%d]\n", r);
      return r;
    }
    if (r == KO_NEED_MORE_DATA) {
      VOX_LOG(0, "internal audio buffer is empty\n");
      break;
    }
    const uint32_t index = FrameIndexAt(AudioMilliseconds());
    if (index == m_currentFrame) continue;
    // Here the time comes from the index: frame 3 at 40 ms per frame is time 120.
    NewFrame(index, static_cast<uint32_t>(static_cast<float>(index) * m_framePeriod));
    const int32_t delivered = RenderAndDeliver(TrackingResult{});
    if (delivered < 0) return delivered;
  }

  m_pRenderer->Stop();
  ApplyVisemes(m_pAudio->FlushVisemes());
  const uint32_t limit = StopFrameLimit();
  // At least one stop frame always renders, even when the renderer already reports that it has
  // stopped.
  for (uint32_t frames = 1;; ++frames) {
    ++m_currentFrame;
    m_pRenderer->SetTime(static_cast<uint32_t>(static_cast<float>(m_currentFrame) * m_framePeriod));
    const int32_t r = RenderAndDeliver(TrackingResult{});
    if (r < 0) return r;
    if (m_pRenderer->IsStopped()) break;
    // Reaching the limit is only logged; the teardown then runs as after a normal stop.
    if (frames >= limit) {
      VOX_LOG(1, "avatar did not stop within [%u] frames\n", limit);
      break;
    }
  }

  m_inSession = false;
  m_pTracker->Reset(m_params.trackerMode);
  m_pRenderer->End();
  m_pAudio->Stop();
  m_pVideoOutput->Finish();
  if (m_outputFile.HasFile()) m_outputFile.Close();
  VOX_LOG(0, "...session finished\n");
  return 0;
}

// A size-0 call while no session runs starts a session and returns 0 without ending it, because
// the feed loop does nothing.
int32_t CAnimatorRT::RunSessionCall(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  CSessionCallMark mark(m_sessionCallActive);
  if (m_inSession && size == 0) return EndSession();
  if (!m_inSession) {
    const int32_t r = StartSession();
    if (r < 0) return r;
  }
  return FeedSession(data, size, consumed);
}
