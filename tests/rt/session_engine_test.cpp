// The session loop and the preview inside the engine, over the real stages
// with a recording layer on the renderer where the test needs to look in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "avatar/render/software_device.h"
#include "common/engine_ports.h"
#include "common/engine_renderer.h"
#include "common/face_tracker_rt.h"
#include "common/fake_face_tracker_core.h"
#include "common/preview_image.h"
#include "facetrack/tracking_result.h"
#include "support/avatar_blob.h"
#include "support/session_support.h"
#include "rt/animator_rt.h"
#include "rt/fake_engine_ports.h"
#include "support/live_block.h"
#include "support/log_capture.h"
#include "support/test_labels.h"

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
  void SetInput(const char* name, float value) override {
    inputs[name] = value;
    m_inner->SetInput(name, value);
  }
  int32_t RenderFrame() override {
    ++renders;
    return m_inner->RenderFrame();
  }
  int32_t CopyFrame(uint8_t* d) override {
    ++copies;
    return m_inner->CopyFrame(d);
  }
  const uint8_t* FinishedFrame() override { return m_inner->FinishedFrame(); }
  void Stop() override { m_inner->Stop(); }
  bool IsStopped() override { return !neverStops && m_inner->IsStopped(); }
  void SetFrameObserver(CFrameObserver* observer) override { m_inner->SetFrameObserver(observer); }
  void End() override { m_inner->End(); }
  int32_t GetFrameSize(uint32_t* bytes) const override { return m_inner->GetFrameSize(bytes); }

  // The library renderer's device, for looking at the rendered frame.
  CSoftwareRenderDevice* Device() {
    auto* port = dynamic_cast<CAvatarRendererPort*>(m_inner.get());
    return port != nullptr ? port->Renderer().Runtime().Device() : nullptr;
  }

  std::vector<uint32_t> times;
  std::vector<std::string> events;
  std::vector<uint32_t> visemes;
  std::map<std::string, float> inputs;  // the last value of each
  uint32_t renders = 0;
  uint32_t copies = 0;  // frames copied into the picture
  bool neverStops = false;

private:
  std::unique_ptr<CRendererPort> m_inner;
};

// The last 32-bit picture the raw-frame callback saw.
struct RawPicture {
  std::vector<uint8_t> bytes;
  static void On(const void* picture, uint32_t size, void* user) {
    auto* self = static_cast<RawPicture*>(user);
    const auto* p = static_cast<const uint8_t*>(picture);
    self->bytes.assign(p, p + size);
  }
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

  // The generated test avatar, whose head moves and talks.
  void LoadAvatar() {
    std::vector<uint8_t> blob;
    ASSERT_EQ(MakeAvatarBlob(session_support::TestAvatar(), &blob), PackageStatus::Ok);
    CLiveBlock avatar(blob.data(), static_cast<uint32_t>(blob.size()));
    koParameter entry = session_support::PointerParam(2, avatar.Handle());
    koParameters list{1, &entry};
    ASSERT_EQ(context->SetParameters(&list), 0);
  }

  FakeJournal journal;  // outlives the context, whose stand-ins write to it
  FakeTrackingState tracking;
  StepCounter trackerSteps;
  FrameCount frames;
  CRecordingRenderer* renderer = nullptr;
  std::unique_ptr<CAnimatorRT> context;
};

VOX_TEST_LABEL(SessionEngine, threads);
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

// Compares each converted 32-bit frame (rows in reverse order) with the
// frame the device holds while it is delivered.
struct FrameCheck {
  CSoftwareRenderDevice* device = nullptr;
  uint32_t frames = 0, equal = 0;
  static void On(const void* data, uint32_t size, void* user) {
    auto* self = static_cast<FrameCheck*>(user);
    ++self->frames;
    const CRenderFrameInfo& info = *self->device->FrameInfo();
    const size_t row = size_t{info.setup.width} * 4, height = info.setup.height;
    bool same = size == row * height;
    for (size_t r = 0; same && r < height; ++r)
      same = std::memcmp(static_cast<const uint8_t*>(data) + r * row, info.colour + (height - 1 - r) * row, row) == 0;
    self->equal += same ? 1 : 0;
  }
};

TEST_F(SessionEngine, ConvertedFramesAreTheRenderedOnesWithAndWithoutThePicture) {
  Build(25.0f);
  LoadAvatar();
  FrameCheck check;
  check.device = renderer->Device();
  ASSERT_NE(check.device, nullptr);
  RawPicture raw;
  std::vector<koParameter> entries = {Param(25, 1), session_support::PointerParam(43, reinterpret_cast<void*>(&FrameCheck::On)),
                                      session_support::PointerParam(44, &check)};
  koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
  ASSERT_EQ(context->SetParameters(&list), 0);
  const std::vector<uint8_t> audio = SpeechAudio(1600);
  // Straight from the renderer, then through the picture the raw frames show.
  ASSERT_GE(context->ProcessAudioData(audio.data(), 12800, nullptr), 0);
  EXPECT_GT(check.frames, 10u);
  EXPECT_EQ(renderer->copies, 0u);
  entries = {session_support::PointerParam(41, reinterpret_cast<void*>(&RawPicture::On)),
             session_support::PointerParam(42, &raw)};
  list = {static_cast<uint32_t>(entries.size()), entries.data()};
  ASSERT_EQ(context->SetParameters(&list), 0);
  ASSERT_GE(context->ProcessAudioData(audio.data() + 12800, static_cast<uint32_t>(audio.size()) - 12800, nullptr), 0);
  ASSERT_FALSE(raw.bytes.empty());
  EXPECT_GT(renderer->copies, 10u);
  const CRenderFrameInfo& info = *check.device->FrameInfo();
  EXPECT_EQ(std::memcmp(raw.bytes.data(), info.colour, info.colourBytes), 0);
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
  EXPECT_EQ(check.frames, renderer->renders);
  EXPECT_EQ(check.equal, check.frames);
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

TEST_F(SessionEngine, TheLibraryTrackerTakesFramesAndSeesNoFaceInAFlatPicture) {
  Build(15.0f);
  std::vector<koParameter> entries = {Param(10, 0), Param(12, 176), Param(13, 144)};
  koParameters list{3, entries.data()};
  ASSERT_EQ(context->SetParameters(&list), 0);
  for (const koParameter& e : entries) EXPECT_EQ(e.result, 0);
  EXPECT_TRUE(context->IsInitialised());
  std::vector<uint8_t> frame(176 * 144 * 3, 128);
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  for (uint32_t at = 128; at + 512 <= audio.size(); at += 512) {
    uint32_t consumed = 9;
    ASSERT_EQ(context->ProcessVideoData(frame.data(), static_cast<uint32_t>(frame.size()), &consumed), 0);
    EXPECT_EQ(consumed, frame.size());
    ASSERT_GE(context->ProcessAudioData(audio.data() + at, 512, nullptr), 0);
  }
  // Nothing pretends to track: no frame of the session saw a face.
  EXPECT_NE(renderer->inputs["in_ft_is_present"], 1.0f);
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
}

// A speech-mode change during a session ends the session first. When the
// stop sequence fails (here: no converter for the output format), the
// session goes on, the change stays pending with the failure in its entry,
// and a later call that mends the cause ends the session then.
TEST_F(SessionEngine, ASpeechModeChangeThatCannotEndTheSessionStaysPending) {
  Build(15.0f);
  const std::vector<uint8_t> audio = SpeechAudio(8);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  LogCapture capture(0);
  std::vector<koParameter> entries = {Param(25, 3), Param(53, 0)};
  koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
  ASSERT_EQ(context->SetParameters(&list), 0);
  EXPECT_EQ(entries[1].result, KO_ERR_NOT_READY);
  EXPECT_TRUE(capture.HasAt(1, "image compressing error [-10303]\n"));
  EXPECT_FALSE(capture.HasAt(0, "...session finished\n"));
  EXPECT_TRUE(context->InSession());
  EXPECT_NE(context->Dirty().Scene & paramgroup::kSceneMode, 0u);
  EXPECT_FALSE(context->IsInitialised());

  koParameter format = Param(25, 0);
  koParameters mend{1, &format};
  ASSERT_EQ(context->SetParameters(&mend), 0);
  EXPECT_EQ(format.result, 0);
  EXPECT_TRUE(capture.HasAt(0, "...session finished\n"));
  EXPECT_FALSE(context->InSession());
  EXPECT_EQ(context->Dirty().Scene & paramgroup::kSceneMode, 0u);
  EXPECT_TRUE(context->IsInitialised());
  EXPECT_EQ(context->Params().lipSyncMode, LipSyncMode::Phoneme);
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


class CameraPath : public SessionEngine {
protected:
  // The library's stages with the tracker thread over the stand-ins, a
  // 160 x 100 camera at 15 fps (tracked at 176 x 144) and the camera half
  // of the output picture on.
  void BuildCamera() {
    tracking.result.tracking = 1;
    tracking.result.x = 132.0f;
    tracking.result.y = 72.0f;
    tracking.result.height = 36.0f;
    tracking.result.rotationY = 0.5f;
    CEnginePorts ports = CreateEnginePorts();
    auto tracker = std::make_unique<CFaceTrackerRT>(FakeCoreFactory(tracking), FakeConverterFactory(tracking));
    tracker->SetStepObserver([this] { trackerSteps.Step(); });
    trackerThread = tracker.get();
    ports.tracker = std::move(tracker);
    Build(15.0f, std::move(ports));
    std::vector<koParameter> entries = {Param(10, 0),
                                        Param(12, 160),
                                        Param(13, 100),
                                        session_support::FloatParam(14, 15.0f),
                                        Param(38, 1),
                                        Param(25, 0),
                                        session_support::PointerParam(41, reinterpret_cast<void*>(&RawPicture::On)),
                                        session_support::PointerParam(42, &raw)};
    koParameters list{static_cast<uint32_t>(entries.size()), entries.data()};
    ASSERT_EQ(context->SetParameters(&list), 0);
    for (const koParameter& e : entries) ASSERT_EQ(e.result, 0) << "key " << e.key;
    ASSERT_TRUE(context->IsInitialised());
  }
  int32_t PushCamera(uint8_t gray) {
    std::vector<uint8_t> frame(160 * 100, gray);
    uint32_t consumed = 0;
    const int32_t r = context->ProcessVideoData(frame.data(), static_cast<uint32_t>(frame.size()), &consumed);
    if (r == 0) {
      EXPECT_EQ(consumed, frame.size());
    }
    return r;
  }

  // The gray value of the camera half's first pixel in the last raw frame.
  uint8_t CameraHalfGray() const { return raw.bytes.size() > 176u * 144 * 4 ? raw.bytes[176 * 144 * 4] : 0; }

  RawPicture raw;
  CFaceTrackerRT* trackerThread = nullptr;  // owned by the context
};

VOX_TEST_LABEL(CameraPath, threads);
TEST_F(CameraPath, TrackedHeadReachesTheAvatarAndTheCameraHalf) {
  BuildCamera();
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  // Frame 0 of the session sizes the picture (its camera half black).
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  ASSERT_EQ(raw.bytes.size(), 176u * 288 * 4);
  EXPECT_EQ(raw.bytes[176 * 144 * 4], 0);
  ASSERT_EQ(PushCamera(90), 0);
  ASSERT_TRUE(trackerSteps.Wait(1));
  ASSERT_GE(context->ProcessAudioData(audio.data() + 128, static_cast<uint32_t>(audio.size()) - 128, nullptr), 0);
  EXPECT_EQ(renderer->inputs["in_ft_is_present"], 1.0f);
  EXPECT_FLOAT_EQ(renderer->inputs["in_ft_x"], 0.5f);
  EXPECT_FLOAT_EQ(renderer->inputs["in_ft_y"], 0.0f);
  EXPECT_FLOAT_EQ(renderer->inputs["in_ft_size"], 0.25f);
  EXPECT_LT(renderer->inputs["in_ft_angle_y"], -28.0f);  // -0.5 rad in degrees
  EXPECT_EQ(renderer->inputs["in_ft_angle_y"], -28.6478901f);
  EXPECT_EQ(renderer->inputs["in_ft_angle_x"], 0.0f);
  // The tracked camera picture in the second half, as gray.
  const uint8_t* half = raw.bytes.data() + 176 * 144 * 4;
  for (size_t i : {size_t{0}, size_t{176 * 144 - 1}})
    EXPECT_EQ(std::vector<uint8_t>(half + 4 * i, half + 4 * i + 4), (std::vector<uint8_t>{90, 90, 90, 0}));
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
}

// A camera frame handed over before the first audio moves the head of
// frame 0 already, however far the tracker's worker got.
TEST_F(CameraPath, AFrameBeforeTheFirstAudioReachesFrameZero) {
  BuildCamera();
  ASSERT_EQ(PushCamera(90), 0);  // no wait for the worker
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  EXPECT_EQ(tracking.tracks, 1u);
  EXPECT_EQ(renderer->inputs["in_ft_is_present"], 1.0f);
  EXPECT_FLOAT_EQ(renderer->inputs["in_ft_x"], 0.5f);
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
}

// The frame a face is lost in still reaches the avatar, flagged absent and
// in the tracker's own units (pixels and radians): hosts' scripts have always
// seen it so.
TEST_F(CameraPath, AnUntrackedResultReachesTheAvatarInTheTrackersUnits) {
  BuildCamera();
  tracking.result.tracking = 0;
  tracking.result.width = 50.0f;
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  ASSERT_EQ(PushCamera(90), 0);
  ASSERT_TRUE(trackerSteps.Wait(1));
  ASSERT_GE(context->ProcessAudioData(audio.data() + 128, static_cast<uint32_t>(audio.size()) - 128, nullptr), 0);
  EXPECT_EQ(renderer->inputs["in_ft_is_present"], 0.0f);
  EXPECT_EQ(renderer->inputs["in_ft_x"], 132.0f);
  EXPECT_EQ(renderer->inputs["in_ft_y"], 72.0f);
  EXPECT_EQ(renderer->inputs["in_ft_size"], 50.0f);
  EXPECT_EQ(renderer->inputs["in_ft_angle_y"], 28.6478901f);
  // No face, yet the camera picture shows the live frame.
  EXPECT_EQ(CameraHalfGray(), 90);
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
}

// While the context does not count as initialised, tracked camera pictures
// are not shown; the camera half keeps the last one that was.
TEST_F(CameraPath, NoCameraPictureWhileTheContextIsNotInitialised) {
  BuildCamera();
  const std::vector<uint8_t> audio = SpeechAudio(1000);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  // Four frames in one buffer: frames 0 to 2 are allowed at the start and
  // the newest of them (gray 30) is shown; frame 3 waits for the audio.
  const size_t frame = 160 * 100;
  std::vector<uint8_t> frames(4 * frame);
  for (size_t i = 0; i < 4; ++i)
    std::fill_n(frames.begin() + static_cast<std::ptrdiff_t>(i * frame), frame, static_cast<uint8_t>(10 * (i + 1)));
  ASSERT_EQ(context->ProcessVideoData(frames.data(), static_cast<uint32_t>(frames.size()), nullptr), 0);
  ASSERT_TRUE(trackerSteps.Wait(1));
  ASSERT_EQ(tracking.conversions.load(), 3u);
  // An input audio format without a codec keeps a group dirty.
  koParameter entry = Param(5, 2);
  koParameters list{1, &entry};
  ASSERT_EQ(context->SetParameters(&list), 0);
  ASSERT_NE(entry.result, 0);
  ASSERT_FALSE(context->IsInitialised());
  // Frame 3 is let through and tracked, but not shown.
  trackerThread->AllowFramesUntil(1000);
  ASSERT_TRUE(trackerSteps.Wait(2));
  ASSERT_EQ(tracking.conversions.load(), 4u);
  entry = Param(5, 0);
  ASSERT_EQ(context->SetParameters(&list), 0);
  ASSERT_TRUE(context->IsInitialised());
  ASSERT_GE(context->ProcessAudioData(audio.data() + 128, static_cast<uint32_t>(audio.size()) - 128, nullptr), 0);
  EXPECT_EQ(renderer->inputs["in_ft_is_present"], 1.0f);
  EXPECT_EQ(CameraHalfGray(), 30);
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
}

// Camera keys changed during a session restart the worker while the audio
// goes on: the new worker must not touch the tracking record the session
// fills when it tracks due frames itself (each round queues a frame at once,
// so the session tracks it while the new worker is still starting).
TEST_F(CameraPath, CameraKeysChangedDuringASessionRestartTheWorkerBesideTheAudio) {
  BuildCamera();
  const std::vector<uint8_t> audio = SpeechAudio(4000);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  size_t at = 128;
  for (uint32_t round = 0; round < 24 && at + 1024 <= audio.size(); ++round, at += 1024) {
    koParameter fps = session_support::FloatParam(14, round % 2 == 0 ? 30.0f : 15.0f);
    koParameters list{1, &fps};
    ASSERT_EQ(context->SetParameters(&list), 0);
    ASSERT_EQ(fps.result, 0);
    ASSERT_TRUE(trackerThread->HasThread());
    ASSERT_EQ(PushCamera(static_cast<uint8_t>(100 + round)), 0);
    ASSERT_GE(context->ProcessAudioData(audio.data() + at, 1024, nullptr), 0);
  }
  EXPECT_TRUE(context->InSession());
  EXPECT_EQ(renderer->inputs["in_ft_is_present"], 1.0f);
  EXPECT_FLOAT_EQ(renderer->inputs["in_ft_x"], 0.5f);
  ASSERT_EQ(context->ProcessAudioData(nullptr, 0, nullptr), 0);
}

TEST_F(CameraPath, CameraFramesBesideTheAudioThenTeardownInSession) {
  BuildCamera();
  const std::vector<uint8_t> audio = SpeechAudio(3000);
  ASSERT_EQ(context->ProcessAudioData(audio.data(), 128, nullptr), KO_NEED_MORE_DATA);
  CThread camera;
  std::atomic<uint32_t> refused{0};
  ASSERT_TRUE(camera.Start([&] {
    for (uint32_t i = 0; i < 60; ++i)
      if (PushCamera(static_cast<uint8_t>(i)) != 0) ++refused;
  }));
  // Audio in 64 ms chunks on this thread while the camera thread hands frames in.
  for (size_t at = 128; at + 1024 <= audio.size(); at += 1024)
    ASSERT_GE(context->ProcessAudioData(audio.data() + at, 1024, nullptr), 0);
  camera.Join();
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_TRUE(context->InSession());
  context.reset();  // mid-session, the worker possibly mid-step
}
