#include "common/engine_ports.h"

#include "avatar/avatar.h"
#include "common/audio_lipsync.h"
#include "common/engine_renderer.h"
#include "common/face_tracking_stage.h"
#include "common/video_output.h"

namespace {

constexpr int32_t kUnavailable = KO_ERR_NOT_SUPPORTED;

// ImageType answers AIT_NONE always, since Init always refuses; the frame cycle keeps the base
// defaults, under which RenderFrame and CopyFrame refuse.
class CUnavailableRenderer final : public CRendererPort {
public:
  uint32_t ImageType() const override { return AIT_NONE; }
  int32_t Init(uint32_t, uint32_t, uint32_t, uint32_t) override { return kUnavailable; }
  int32_t SetQuality(uint32_t) override { return kUnavailable; }
  int32_t Resize(uint32_t, uint32_t) override { return kUnavailable; }
  int32_t LoadAvatar(const uint8_t*, uint32_t) override { return kUnavailable; }
  int32_t SetBackgroundImage(const uint8_t*, uint32_t) override { return kUnavailable; }
  int32_t SetBackgroundColor(uint32_t) override { return kUnavailable; }
  void BeginRealTime(float, LipSyncMode) override {}
};

// DeliverFrame keeps the base default: it takes no frame and answers the frame's size failure or
// the not-ready code.
class CUnavailableVideoOutput final : public CVideoOutputPort {
public:
  void SetCallbacks(koEncodedFrameCallback, void*, koVideoFrameCallback, void*) override {}
  void SetFlags(uint32_t) override {}
  int32_t InitEncoder(int32_t, uint32_t, uint32_t) override { return kUnavailable; }
  int32_t SetImageFormat(uint32_t, uint32_t) override { return kUnavailable; }
  int32_t CheckEncoder() override { return kUnavailable; }
  int32_t SetOutputBuffer(uint8_t*) override { return kUnavailable; }
  void ComposeCameraFrame(const uint8_t*, uint32_t, uint32_t) override {}
};

// Start and ProcessAudio keep the base refusals, and the block counter stays 0, so a session's
// clock never advances.
class CUnavailableAudio final : public CAudioPort {
public:
  int32_t NormalizeFormat(AudioDirection, int32_t, CAudioFormat&) override { return kUnavailable; }
  int32_t SetInputFormat(int32_t, CAudioFormat&) override { return kUnavailable; }
  int32_t SetOutputFormat(int32_t, CAudioFormat&) override { return kUnavailable; }
  // Nothing runs, so the speech format is what is in effect.
  CAudioFormat InputFormat() const override { return SpeechAudioFormat(); }
};

// GetResult keeps the base answer that more data is needed.
class CUnavailableFaceTracker final : public CFaceTrackerPort {
public:
  int32_t Start(uint32_t, uint32_t, uint32_t, float, uint32_t, uint32_t) override { return kUnavailable; }
  bool HasThread() const override { return false; }
  int32_t PushFrame(const uint8_t*, uint32_t*) override { return kUnavailable; }
  void SetCameraSink(CCameraPictureSink*) override {}
};

}  // namespace

std::unique_ptr<CRendererPort> CreateUnavailableRenderer() { return std::make_unique<CUnavailableRenderer>(); }
std::unique_ptr<CVideoOutputPort> CreateUnavailableVideoOutput() {
  return std::make_unique<CUnavailableVideoOutput>();
}
std::unique_ptr<CAudioPort> CreateUnavailableAudio() { return std::make_unique<CUnavailableAudio>(); }
std::unique_ptr<CFaceTrackerPort> CreateUnavailableFaceTracker() {
  return std::make_unique<CUnavailableFaceTracker>();
}

// The real stages; each call builds a fresh set for one context.
CEnginePorts CreateEnginePorts() {
  CEnginePorts ports;
  ports.renderer = std::make_unique<CAvatarRendererPort>();
  ports.videoOutput = std::make_unique<CVideoOutput>();
  ports.audio = CreateLipSyncAudio();
  ports.tracker = CreateFaceTrackerStage();
  return ports;
}
