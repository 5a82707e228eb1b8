// The session loop and the preview inside the engine, over the real stages
// with a recording layer on the renderer where the test needs to look in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/engine_ports.h"
#include "common/preview_image.h"
#include "facetrack/tracking_result.h"
#include "support/session_support.h"
#include "rt/animator_rt.h"
#include "rt/fake_engine_ports.h"
#include "support/log_capture.h"

using session_support::FloatParam;
using session_support::Param;
using session_support::SpeechAudio;

namespace {

// Passes everything to the real renderer and notes what the session asks.
class CRecordingRenderer final : public CRendererPort {
public:
  explicit CRecordingRenderer(std::unique_ptr<CRendererPort> inner) : m_inner(std::move(inner)) {}
  uint32_t ImageType() const override { return m_inner->ImageType(); }
  int32_t Init(uint32_t t, uint32_t w, uint32_t h, uint32_t q) override { return m_inner->Init(t, w, h, q); }
  int32_t SetQuality(uint32_t q) override { return m_inner->SetQuality(q); }
  int32_t Resize(uint32_t w, uint32_t h) override { return m_inner->Resize(w, h); }
  int32_t LoadAvatar(const uint8_t* b, uint32_t s) override { return m_inner->LoadAvatar(b, s); }
  int32_t SetBackgroundImage(const uint8_t* b, uint32_t s) override { return m_inner->SetBackgroundImage(b, s); }
  int32_t SetBackgroundColor(uint32_t c) override { return m_inner->SetBackgroundColor(c); }
  void BeginRealTime(float ms, LipSyncMode mode) override { m_inner->BeginRealTime(ms, mode); }
  void SetTime(uint32_t t) override {
    times.push_back(t);
    m_inner->SetTime(t);
  }
  void RunEvent(const char* name) override {
    events.emplace_back(name);
    m_inner->RunEvent(name);
  }
  void SetViseme(uint32_t id, float weight) override {
    if (weight > 0.0f) visemes.push_back(id);
    m_inner->SetViseme(id, weight);
  }
  void SetInput(const char* name, float value) override { m_inner->SetInput(name, value); }
  int32_t RenderFrame() override {
    ++renders;
    return m_inner->RenderFrame();
  }
  int32_t CopyFrame(uint8_t* d) override { return m_inner->CopyFrame(d); }
  void Stop() override { m_inner->Stop(); }
  bool IsStopped() override { return !neverStops && m_inner->IsStopped(); }
  void SetFrameObserver(CFrameObserver* observer) override { m_inner->SetFrameObserver(observer); }
  void End() override { m_inner->End(); }
  int32_t GetFrameSize(uint32_t* bytes) const override { return m_inner->GetFrameSize(bytes); }

  std::vector<uint32_t> times;
  std::vector<std::string> events;
  std::vector<uint32_t> visemes;
  uint32_t renders = 0;
  bool neverStops = false;

private:
  std::unique_ptr<CRendererPort> m_inner;
};

struct FrameCount {
  uint32_t frames = 0;
  static void On(const void*, uint32_t, void* user) { ++static_cast<FrameCount*>(user)->frames; }
};

class SessionEngine : public ::testing::Test {
protected:
  // The library's stages, the renderer behind a recording layer; no avatar
  // (the background alone is rendered).
  void Build(float fps, CEnginePorts ports = CreateEnginePorts()) {
    auto recording = std::make_unique<CRecordingRenderer>(std::move(ports.renderer));
    renderer = recording.get();
    ports.renderer = std::move(recording);
    context = std::make_unique<CAnimatorRT>(std::move(ports));
    std::vector<koParameter> entries = {Param(25, 0), FloatParam(36, fps),
                                        session_support::PointerParam(43, reinterpret_cast<void*>(&FrameCount::On)),
                                        session_support::PointerParam(44, &frames)};
    koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
    ASSERT_EQ(context->SetParameters(&list), 0);
    ASSERT_TRUE(context->IsInitialised());
  }

  FakeJournal journal;  // outlives the context, whose stand-ins write to it
  FrameCount frames;
  CRecordingRenderer* renderer = nullptr;
  std::unique_ptr<CAnimatorRT> context;
};

TEST_F(SessionEngine, FrameIndexRoundsTheAudioTimeHalfUp) {
  struct Case {
    float fps;
    uint32_t ms, index;
  } cases[] = {{15.0f, 64, 1}, {15.0f, 128, 2}, {15.0f, 0, 0}, {15.0f, 32, 0}, {15.0f, 40, 1},
               {25.0f, 16, 0}, {25.0f, 24, 1}, {25.0f, 1000, 25}, {30.0f, 1000, 30}, {10.0f, 48, 0}};
  for (const Case& c : cases) {
    Build(c.fps);
    const std::vector<uint8_t> audio = SpeechAudio(8);
    uint32_t consumed = 0;
    ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, &consumed), KO_NEED_MORE_DATA);
    EXPECT_EQ(context->FrameIndexAt(c.ms), c.index) << c.fps << " fps, " << c.ms << " ms";
  }
}

TEST_F(SessionEngine, FramesCarryTheirAudioTimeAndSpeechOpensTheMouth) {
  Build(15.0f);
  koParameter entry = Param(3, reinterpret_cast<uintptr_t>("wave"));
  koParameters list{1, &entry};
  ASSERT_EQ(context->SetParameters(&list), 0);
  const std::vector<uint8_t> audio = SpeechAudio(2000);
  uint32_t consumed = 0;
  ASSERT_GE(context->ProcessAudioData(audio.data(), static_cast<uint32_t>(audio.size()), &consumed), 0);
  ASSERT_GE(renderer->times.size(), 2u);
  EXPECT_EQ(renderer->times[0], 0u);
  // The queued animation plays at frame 0 and only there.
  EXPECT_EQ(renderer->events, std::vector<std::string>{"wave"});
  // Every data frame's time is an 8 ms block boundary that rounds to its index.
  for (size_t i = 1; i < renderer->times.size(); ++i) {
    EXPECT_EQ(renderer->times[i] % 8, 0u);
    EXPECT_EQ(context->FrameIndexAt(renderer->times[i]), i);
  }
  // Speech-level mode: the voice-activity viseme reaches the renderer.
  EXPECT_NE(std::find(renderer->visemes.begin(), renderer->visemes.end(), 16u), renderer->visemes.end());
  EXPECT_EQ(frames.frames, renderer->renders);
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
  EXPECT_FALSE(context->InSession());
}

TEST_F(SessionEngine, StopFramesEndAfterTenSecondsOfOutput) {
  Build(15.0f);
  renderer->neverStops = true;
  const std::vector<uint8_t> audio = SpeechAudio(8);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  LogCapture capture(0);
  const uint32_t before = renderer->renders;
  EXPECT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
  EXPECT_EQ(renderer->renders - before, 150u);
  EXPECT_TRUE(capture.HasAt(1, "avatar did not stop within [150] frames\n"));
  EXPECT_TRUE(capture.HasAt(0, "...session finished\n"));
  EXPECT_FALSE(context->InSession());
}

TEST_F(SessionEngine, NoCopyIntoAPictureThatCannotHoldTheFrame) {
  CEnginePorts ports = CreateEnginePorts();
  ports.videoOutput = std::make_unique<CFakeVideoOutput>(journal);  // no picture at all
  Build(15.0f, std::move(ports));
  LogCapture capture(0);
  const std::vector<uint8_t> audio = SpeechAudio(8);
  EXPECT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_ERR_NOT_READY);
  EXPECT_TRUE(capture.HasAt(1, "image rendering error [-10303]\n"));
  EXPECT_TRUE(context->InSession());
}

TEST_F(SessionEngine, TrackerStageWithoutFaceTracking) {
  Build(15.0f);
  // The camera group applied without a worker: frames are refused, sessions
  // get no tracker inputs.
  std::vector<koParameter> entries = {Param(10, 0), Param(12, 176), Param(13, 144)};
  koParameters list{3, entries.data()};
  ASSERT_EQ(context->SetParameters(&list), 0);
  for (const koParameter& e : entries) EXPECT_EQ(e.result, 0);
  EXPECT_TRUE(context->IsInitialised());
  std::vector<uint8_t> frame(176 * 144 * 3);
  uint32_t consumed = 9;
  EXPECT_EQ(context->ProcessVideoData(frame.data(), static_cast<uint32_t>(frame.size()), &consumed),
            KO_ERR_NOT_READY);
  std::unique_ptr<CFaceTrackerPort> tracker = CreateNoFaceTracker();
  TrackingResult record;
  record.tracking = 1;
  EXPECT_EQ(tracker->GetResult(&record, 100), KO_NEED_MORE_DATA);
  EXPECT_EQ(tracker->PushFrame(frame.data(), &consumed), KO_ERR_NOT_READY);
}

TEST(PreviewPixels, YuvToRgbExamples) {
  auto pack = [](uint32_t y, uint32_t cb, uint32_t cr) { return cr | (cb << 8) | (y << 16) | 0xAB000000u; };
  EXPECT_EQ(YuvToRgbPixel(pack(235, 128, 128)), 0x00FFFFFFu);
  EXPECT_EQ(YuvToRgbPixel(pack(16, 128, 128)), 0x00000000u);
  EXPECT_EQ(YuvToRgbPixel(pack(81, 90, 240)), 0x00FF0000u);  // red 255, green 0, blue 0
  EXPECT_EQ(PreviewStride(177), 532u);
  EXPECT_EQ(PreviewStride(176), 528u);
  EXPECT_EQ(PreviewStride(1), 4u);
}

}  // namespace
