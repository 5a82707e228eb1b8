/*
 * Checks that CAvatarRuntime can record the inputs of frames and replay them to the same pixels,
 * and how CFrameRecorder collects one frame's values, entries and text. The Recording fixture
 * builds a playing runtime in a fixed order: Init, model, script, textures for the Head and Body
 * nodes, controller config, BindScript, then BeginMovie. Drive derives every input from the frame
 * number alone, so a second runtime given the same numbers sees the same inputs. Further tests
 * cover movie start values, scene and mesh accessor status codes, and when a buffer cache may be
 * attached.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avatar/avatar_runtime.h"
#include "avatar/frame_recorder.h"
#include "avatar/render/software_device.h"
#include "avatar/runtime/runtime_test_support.h"
#include "avatar/scene.h"
#include "avatar/script/script_machine.h"
#include "imaging/buffer_cache.h"

namespace {

using namespace runtime_test;

// A runtime with the sample model and the contract script, playing.
class Recording : public ::testing::Test {
protected:
  // Each call builds a separate runtime, so live and offline runs share no state besides the
  // static texture.
  static std::unique_ptr<CAvatarRuntime> Playing(Bytes& model, Bytes& script) {
    auto runtime = std::make_unique<CAvatarRuntime>();
    EXPECT_EQ(runtime->Init(176, 144, 0, 0, 0, 1), RuntimeStatus::Ok);
    EXPECT_EQ(runtime->LoadModel(CMemoryBlockRef(model.data(), static_cast<uint32_t>(model.size()))),
              RuntimeStatus::Ok);
    EXPECT_EQ(runtime->LoadScript(CMemoryBlockRef(script.data(), static_cast<uint32_t>(script.size())), 0),
              RuntimeStatus::Ok);
    // A patterned texture under each name the model asks for.
    static std::vector<uint8_t> texels = [] {
      std::vector<uint8_t> t(64 * 64 * 4 + 4);
      for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 7 + i / 256 * 31);
      return t;
    }();
    for (const char* node : {"Head", "Body"}) {
      CSceneNode* found = runtime->Scene()->FindNode(node);
      // Nodes the model lacks are skipped.
      if (found == nullptr) continue;
      const CMemoryBlockRef pixels(texels.data(), static_cast<uint32_t>(texels.size()));
      runtime->AddTexture(found->TextureName().c_str(), pixels, 0, 64, 64);
    }
    // BindScript runs only after the model, script, textures and controller config are in place.
    runtime->LoadControllerConfig(nullptr);
    EXPECT_EQ(runtime->BindScript(), RuntimeStatus::Ok);
    // 2000 and 40 set the movie: 40 becomes the frame duration checked in
    // MovieBeginsWithItsDurations.
    runtime->BeginMovie(2000, 40.0f);
    return runtime;
  }

  void SetUp() override {
    model = ReadTestAvatar("sample.faf");
    script = Assemble(kContractScript);
    runtime = Playing(model, script);
  }

  // The inputs of frame n of a short session.
  static void Drive(CAvatarRuntime& r, uint32_t n) {
    // Angle cycles -0.6, -0.3, 0, 0.3, 0.6; viseme 1 is 0 on every third frame, otherwise 0.25 *
    // (n % 4), e.g. 0.25 at n = 5.
    r.SetTime(n * 40);
    r.SetInput("in_ft_angle_y", 0.3f * static_cast<float>(n % 5) - 0.6f);
    r.SetViseme(1, n % 3 == 0 ? 0.0f : 0.25f * static_cast<float>(n % 4));
  }

  static std::vector<uint8_t> Frame(CAvatarRuntime& r) {
    // The buffer is sized from the device, so it matches whatever image type Init chose.
    std::vector<uint8_t> frame(r.Device()->OutputFrameBytes());
    EXPECT_EQ(r.CopyFrame(frame.data()), RuntimeStatus::Ok);
    return frame;
  }

  float Value(const char* name) {
    float value = -1.0f;
    EXPECT_TRUE(runtime->ScriptMachine()->GetValue(std::string(name), value)) << name;
    return value;
  }

  Bytes model, script;
  std::unique_ptr<CAvatarRuntime> runtime;
};

TEST_F(Recording, ReplayingARecordedSessionGivesTheLiveFramesByteForByte) {
  constexpr uint32_t kFrames = 12;
  std::vector<std::vector<uint8_t>> live;
  for (uint32_t n = 0; n < kFrames; ++n) {
    Drive(*runtime, n);
    ASSERT_EQ(runtime->RenderFrame(), RuntimeStatus::Ok);
    live.push_back(Frame(*runtime));
  }
  // Frames 1 and 2 must differ, or matching replays would prove nothing.
  EXPECT_NE(live[1], live[2]);  // the session moves

  std::unique_ptr<CAvatarRuntime> offline = Playing(model, script);
  for (uint32_t n = 0; n < kFrames; ++n) {
    Drive(*offline, n);
    // Recording stores each frame's inputs without needing a render in between.
    ASSERT_EQ(offline->RecordFrame(n), RuntimeStatus::Ok);
  }
  // Out of order, to show nothing but the stored values is used.
  for (uint32_t n : {7u, 3u, 0u, 11u, 5u, 1u, 2u, 4u, 6u, 8u, 9u, 10u}) {
    // Each replay sets its frame's inputs from the recording before drawing.
    ASSERT_EQ(offline->ReplayFrame(n), RuntimeStatus::Ok);
    EXPECT_EQ(Frame(*offline), live[n]) << "frame " << n;
  }
}

TEST_F(Recording, RecordingAFrameTwiceAppendsAndReplayUsesTheFirst) {
  runtime->SetInput("in_ft_angle_y", 0.2f);
  runtime->RecordFrame(5);
  runtime->SetInput("in_ft_angle_y", 0.4f);
  runtime->RecordFrame(5);
  // The angle set through in_ft_angle_y is reported as head rotation X, and the first recording of
  // frame 5 is the one kept.
  EXPECT_EQ(runtime->GetRecordedHeadRotationX(5), 0.2f);
  EXPECT_EQ(runtime->GetRecordedHeadRotationY(5), 0.0f);
  // Only triples whose x is bound are recorded: the head scale is not.
  EXPECT_EQ(runtime->GetRecordedHeadScaleX(5), 0.0f);
  // Replaying 5 draws the head turned by 0.2, as a frame recorded at 0.2 alone.
  runtime->SetInput("in_ft_angle_y", 0.2f);
  // Frame 6 holds a single recording at 0.2, so its replay is the reference for frame 5.
  runtime->RecordFrame(6);
  runtime->ReplayFrame(6);
  const std::vector<uint8_t> two = Frame(*runtime);
  runtime->ReplayFrame(5);
  EXPECT_EQ(Frame(*runtime), two);
  runtime->SetInput("in_ft_angle_y", 0.4f);
  runtime->RecordFrame(7);
  runtime->ReplayFrame(7);
  // Frame 7 at 0.4 differs, which shows frame 5's replay did not take its second recording.
  EXPECT_NE(Frame(*runtime), two);
  // Nothing recorded: zeros, and no entry is created by asking.
  EXPECT_EQ(runtime->GetRecordedHeadPositionX(8), 0.0f);
  // ClearRecordings drops frame 5, which then reads as zero.
  runtime->ClearRecordings();
  EXPECT_EQ(runtime->GetRecordedHeadRotationX(5), 0.0f);
}

TEST_F(Recording, ReplayingAnUnrecordedFrameZeroesEveryBoundChannel) {
  runtime->SetViseme(1, 1.0f);
  ASSERT_EQ(runtime->RenderFrame(), RuntimeStatus::Ok);
  const std::vector<uint8_t> open = Frame(*runtime);
  // Frame 99 was never recorded, so every bound channel is replayed as 0.
  ASSERT_EQ(runtime->ReplayFrame(99), RuntimeStatus::Ok);
  const std::vector<uint8_t> replayed = Frame(*runtime);
  EXPECT_NE(replayed, open);
  // The same picture as a live frame whose weights are all 0.
  ASSERT_EQ(runtime->RenderFrame(), RuntimeStatus::Ok);
  // The viseme set before the first render no longer applies, so this live frame has all weights
  // at 0.
  EXPECT_EQ(Frame(*runtime), replayed);
}

TEST_F(Recording, RecorderCollectsOneFrameAtATime) {
  CFrameRecorder recorder;
  runtime->SetRecorder(&recorder);
  runtime->SetTime(120);
  runtime->SetViseme(1, 0.5f);
  ASSERT_EQ(runtime->RenderFrame(), RuntimeStatus::Ok);
  // The recorder holds the time of the frame just rendered.
  EXPECT_EQ(recorder.time, 120u);
  // in_shPH_A is an input at 0.5 (visemes go back to 0 only after the
  // values are taken); jaw follows it; values at 0.0 are skipped.
  ASSERT_EQ(recorder.inputValues.size(), 1u);
  // Only the viseme input is non-zero, so it is the single entry.
  EXPECT_EQ(recorder.inputValues[0].first, "in_shPH_A");
  EXPECT_EQ(recorder.inputValues[0].second, 0.5f);
  for (const auto& value : recorder.otherValues) EXPECT_NE(value.second, 0.0f) << value.first;

  // The next access clears the frame first, then records the entry run.
  runtime->RunEvent("on_Stop");
  // The event both clears the previous frame's values and adds its own name.
  ASSERT_EQ(recorder.entryNames.size(), 1u);
  EXPECT_EQ(recorder.entryNames[0], "on_Stop");
  EXPECT_TRUE(recorder.inputValues.empty());
  EXPECT_EQ(recorder.time, 0u);

  recorder.recordZeros = 1;
  ASSERT_EQ(runtime->RecordFrame(1), RuntimeStatus::Ok);
  // With recordZeros set, the two viseme inputs are kept even at 0.0.
  EXPECT_EQ(recorder.inputValues.size(), 2u);  // both visemes, at 0.0
  runtime->SetRecorder(nullptr);
  // After SetRecorder(nullptr) this event must not reach the recorder.
  runtime->RunEvent("on_Play");
  // A removed recorder is left as it was.
  EXPECT_EQ(recorder.entryNames.size(), 1u);
}

TEST(FrameRecorder, ScriptTextIsLoggedWithOneFloatConversionAtMost) {
  // A single float conversion with flags, width and precision is formatted; anything else comes
  // back unchanged.
  EXPECT_EQ(FormatScriptValue("%f", 0.5f), "0.500000");
  EXPECT_EQ(FormatScriptValue("v=%6.2f%%", 1.25f), "v=  1.25%");
  EXPECT_EQ(FormatScriptValue("%s", 1.0f), "%s");
  EXPECT_EQ(FormatScriptValue("%f %f", 1.0f), "%f %f");
  EXPECT_EQ(FormatScriptValue("%n", 1.0f), "%n");
  // A width this large is refused, and the text is returned as given.
  EXPECT_EQ(FormatScriptValue("%9999f", 1.0f), "%9999f");
  EXPECT_EQ(FormatScriptValue(nullptr, 1.0f), "");
  CFrameRecorder recorder;
  // Two bytes below the limit, so only "ab" of the next append fits.
  recorder.AppendText(std::string(CFrameRecorder::kMaxTextLog - 2, 'x'));
  recorder.AppendText("abcd");
  EXPECT_EQ(recorder.textLog.size(), CFrameRecorder::kMaxTextLog);
  // The log ends at the limit with the last x then "ab".
  EXPECT_EQ(recorder.textLog.substr(recorder.textLog.size() - 3), "xab");
}

TEST_F(Recording, MovieBeginsWithItsDurations) {
  EXPECT_EQ(Value("in_FrameDuration"), 40.0f);
  // A movie is not real time, so RealTime is 0, and BeginMovie has already run the script's play
  // entry.
  EXPECT_EQ(Value("RealTime"), 0.0f);
  EXPECT_EQ(Value("played"), 1.0f);
  EXPECT_EQ(runtime->FrameDuration(), 40.0f);
}

TEST_F(Recording, SceneAndMeshAccessors) {
  float x = 0, y = 0, z = 0;
  ASSERT_EQ(runtime->SetModelPosition(1.0f, 2.0f, 3.0f), 0);
  ASSERT_EQ(runtime->GetModelPosition(&x, &y, &z), 0);
  // The stored y is not the 2.0 passed in.
  EXPECT_EQ(y, -18.0f);
  ASSERT_EQ(runtime->SetSceneRotation(0.5f, 0.25f, 0.0f), 0);
  ASSERT_EQ(runtime->GetSceneRotation(&x, &y, &z), 0);
  EXPECT_EQ(y, 0.25f);
  EXPECT_EQ(runtime->SetSceneScale(1, 1, 1), 0);
  EXPECT_EQ(runtime->GetHeadCentre(&x, &y, &z), 0);
  EXPECT_EQ(runtime->GetBodyPosition(&x, &y, &z), 0);

  CAvatarRuntime bare;
  // Scene calls on a runtime without Init return 3; head and body queries return 7.
  EXPECT_EQ(bare.SetModelPosition(0, 0, 0), 3);
  EXPECT_EQ(bare.GetSceneRotation(&x, &y, &z), 3);
  EXPECT_EQ(bare.GetHeadPosition(&x, &y, &z), 7);
  EXPECT_EQ(bare.GetBodyCentre(&x, &y, &z), 7);
}

TEST(RuntimeBufferCache, HeldForTheNextInit) {
  CBufferCache cache(8);
  CAvatarRuntime runtime;
  // A null cache is refused.
  EXPECT_EQ(runtime.SetBufferCache(nullptr), RuntimeStatus::NoCache);
  EXPECT_EQ(runtime.SetBufferCache(&cache), RuntimeStatus::Ok);
  ASSERT_EQ(runtime.InitDefault(176, 144), RuntimeStatus::Ok);
  // Once Init has made a device, the cache can no longer be replaced.
  EXPECT_EQ(runtime.SetBufferCache(&cache), RuntimeStatus::DeviceExists);
  ASSERT_EQ(runtime.RenderFrame(), RuntimeStatus::Ok);
  std::vector<uint8_t> frame(runtime.Device()->OutputFrameBytes());
  EXPECT_EQ(runtime.CopyFrame(frame.data()), RuntimeStatus::Ok);
}

}  // namespace
