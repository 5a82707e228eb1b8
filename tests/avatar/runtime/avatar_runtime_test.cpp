/*
 * Tests the avatar runtime's contract with its script machine. The fixture calls Init, LoadModel,
 * LoadScript, LoadControllerConfig and BindScript in that order, with the last three done by Load
 * for each test's script. Tests then read the binding tables and script variables to check several
 * things: how morph, viseme and transform inputs bind from default tables or an XML description,
 * what one frame does to the meshes, when the avatar counts as stopped, that the ready loop is
 * bounded, and how resize, release and failing input behave.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "avatar/avatar_package.h"
#include "avatar/avatar_runtime.h"
#include "avatar/render/software_device.h"
#include "avatar/scene.h"
#include "avatar/script/script_machine.h"
#include "avatar/runtime/runtime_test_support.h"

namespace {

using namespace runtime_test;

class RuntimeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs without
    // a model.
    ASSERT_EQ(runtime.Init(176, 144, 0, 0, 0, 1), RuntimeStatus::Ok);
    model = ReadTestAvatar("sample.faf");
    ASSERT_EQ(runtime.LoadModel(CMemoryBlockRef(model.data(), static_cast<uint32_t>(model.size()))), RuntimeStatus::Ok);
  }

  // Assembles the source, loads it, and hands the runtime either the parsed description or nullptr
  // before binding. Because a failed ASSERT only returns from this helper, the calling test
  // continues after a failed load and its later checks fail too.
  void Load(const std::string& source, const char* description = nullptr) {
    script = Assemble(source);
    ASSERT_EQ(runtime.LoadScript(CMemoryBlockRef(script.data(), static_cast<uint32_t>(script.size())), 0), RuntimeStatus::Ok);
    CXmlDocumentHolder xml;
    if (description != nullptr) {
      CMemoryBlockRef text(reinterpret_cast<const uint8_t*>(description), static_cast<uint32_t>(std::strlen(description)));
      ASSERT_TRUE(xml.Parse(&text));
      runtime.LoadControllerConfig(&xml);
    } else {
      runtime.LoadControllerConfig(nullptr);
    }
    ASSERT_EQ(runtime.BindScript(), RuntimeStatus::Ok);
  }

  // The value starts as NaN, so a failed lookup also fails any equality check on the result; the
  // variable name is streamed into the failure message.
  float Value(const char* name) {
    float value = NAN;
    EXPECT_TRUE(runtime.ScriptMachine()->GetValue(std::string(name), value)) << name;
    return value;
  }

  // FindVariable's result is ignored and the index starts at -1, the same value the transform
  // table holds for unbound slots in the loop below.
  int32_t Index(const char* name) {
    int32_t index = -1;
    runtime.ScriptMachine()->FindVariable(name, index);
    return index;
  }

  CAvatarRuntime runtime;
  Bytes model, script;
};

TEST_F(RuntimeTest, BindsVisemesMorphsAndTransformsFromTheDefaultTables) {
  Load(kContractScript);
  const auto& visemes = runtime.VisemeBindings();
  ASSERT_EQ(visemes.size(), 2u);  // in_VAD has the wrong category
  EXPECT_EQ(visemes.at(1), Index("in_shPH_A"));
  EXPECT_EQ(visemes.at(2), Index("in_shPH_O"));

  // "phon_a_i" matches the default head target "PHON_A_I" (order 3) without
  // regard to case; the body's "Breath" is order 0.
  const auto& head = runtime.HeadMorphBindings();
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head.at(Index("jaw")).first, "3");
  EXPECT_EQ(head.at(Index("jaw")).second, "jaw");
  ASSERT_EQ(runtime.BodyMorphBindings().size(), 1u);
  EXPECT_EQ(runtime.BodyMorphBindings().at(Index("breath")).first, "0");

  // Head rotation x is slot 3, body rotation y slot 13; an upper-case X
  // axis binds nothing.
  const int32_t* slots = runtime.TransformBindings();
  // Checks every slot, not just the two bound ones, so a stray binding in any other slot also
  // fails.
  for (int i = 0; i < CAvatarRuntime::kTransformSlots; ++i)
    EXPECT_EQ(slots[i], i == 3 ? Index("turn") : (i == 13 ? Index("nod") : -1)) << i;
  EXPECT_EQ(Value("inits"), 1.0f);  // "init" ran once
}

TEST_F(RuntimeTest, DescriptionTargetsReplaceTheDefaultTableAndPresetsApply) {
  // The first preset's value has trailing text after the number yet reads as 2.5; of the three
  // presets, two are kept. The "tail" targets leave the body's default table in use.
  const char* description = R"(<avatar>
    <presets><preset var="in_ft_angle_y" value="2.5xyz"/><preset var="nothing" value="1"/><preset var="inits"/></presets>
    <targets object="HEAD"><target name="Smile" order="7"/><target name="neg" order="-1"/></targets>
    <targets object="tail"><target name="PHON_A_I" order="9"/></targets>
  </avatar>)";
  Load(kContractScript, description);
  // Head targets listed: the default "PHON_A_I" row is not consulted.
  EXPECT_TRUE(runtime.HeadMorphBindings().empty());
  EXPECT_EQ(runtime.BodyMorphBindings().size(), 1u);  // body still defaults
  ASSERT_EQ(runtime.Presets().size(), 2u);
  EXPECT_EQ(Value("in_ft_angle_y"), 2.5f);
}

TEST_F(RuntimeTest, FrameCycleDrivesMorphsRotationAndClearsVisemes) {
  Load(kContractScript);
  // Going live sets RealTime, the frame duration (40) and in_VAD_ON (2), and runs on_Play, which
  // sets played and starts the follow behaviour.
  runtime.BeginRealTime(40.0f, 2);
  EXPECT_EQ(Value("RealTime"), 1.0f);
  EXPECT_EQ(Value("in_FrameDuration"), 40.0f);
  EXPECT_EQ(Value("in_VAD_ON"), 2.0f);
  EXPECT_EQ(Value("played"), 1.0f);

  runtime.SetTime(40);
  runtime.SetViseme(1, 0.75f);
  runtime.SetViseme(8, 1.0f);  // no binding: nothing happens
  runtime.SetInput("in_ft_angle_y", 0.5f);
  runtime.SetInput("no_such_input", 1.0f);
  EXPECT_EQ(Value("in_shPH_A"), 0.75f);
  EXPECT_EQ(runtime.RenderFrame(), RuntimeStatus::Ok);
  EXPECT_EQ(Value("in_shPH_A"), 0.0f);  // visemes hold one frame
  EXPECT_FLOAT_EQ(Value("jaw"), 0.75f);

  // The outputs are seeded with non-zero values so that the checks below prove GetRotation wrote
  // them.
  float x = 0, y = 1, z = 1;
  runtime.HeadMesh()->GetRotation(&x, &y, &z);
  EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_EQ(y, 0.0f);  // unbound components keep the mesh's value
  // A triple without its x binding is not applied.
  runtime.BodyMesh()->GetRotation(&x, &y, &z);
  EXPECT_EQ(y, 0.0f);

  // The follow behaviour's jaw value (0.75, copied from in_shPH_A before it cleared) must also
  // reach the head mesh's morph channel of the same name.
  CMorphController* morph = runtime.HeadMesh()->MorphController();
  ASSERT_NE(morph, nullptr);
  MorphChannel* channel = morph->FindChannel("jaw");
  ASSERT_NE(channel, nullptr);
  EXPECT_FLOAT_EQ(channel->value, 0.75f);
}

TEST_F(RuntimeTest, StopRaisesAvatarStoppedAndMissingVariableCountsAsStopped) {
  Load(kContractScript);
  EXPECT_FALSE(runtime.IsStopped());
  runtime.Stop();
  EXPECT_TRUE(runtime.IsStopped());
  // This script declares no AvatarStopped variable, so the runtime reports stopped right after
  // binding.
  Load(".var globaltime\n.entry init i\ni: stop\n");
  EXPECT_TRUE(runtime.IsStopped());
}

TEST_F(RuntimeTest, VersionOneReadyLoopIsBounded) {
  // "ready" never becomes non-zero: each frame still ends.
  Load(".version 1\n.var globaltime\n.var ready init 0\n.var count init 0\n.behaviour b b\n.entry init i\n.entry on_Play p\n"
       "b: ref count\n load count\n push 1\n add\n set\n stop\n"
       "i: stop\np: push 0\n push 0\n bstart b\n stop\n");
  // Since ready stays 0, one frame runs the behaviour exactly kMaxReadyUpdates times, and count
  // records each run.
  runtime.BeginRealTime(40.0f, 1);
  runtime.RenderFrame();
  EXPECT_EQ(Value("count"), static_cast<float>(CAvatarRuntime::kMaxReadyUpdates));

  // Ready on the third update: three updates at the same time.
  Load(".version 1\n.var globaltime\n.var ready init 0\n.var count init 0\n.behaviour b b\n.entry init i\n.entry on_Play p\n"
       "b: ref count\n load count\n push 1\n add\n set\n load count\n push 3\n ge\n jf done\n ref ready\n push 1\n set\n"
       "done: stop\n"
       "i: stop\np: push 0\n push 0\n bstart b\n stop\n");
  // Here b sets ready once count reaches 3, so the frame stops updating after the third run.
  runtime.BeginRealTime(40.0f, 1);
  runtime.RenderFrame();
  EXPECT_EQ(Value("count"), 3.0f);
}

TEST_F(RuntimeTest, ResizeKeepsTheSceneAndReleaseEmptiesEverything) {
  Load(kContractScript);
  EXPECT_EQ(runtime.Resize(176, 144, 1), RuntimeStatus::Ok);  // unchanged
  EXPECT_EQ(runtime.Resize(0, 10, 1), RuntimeStatus::Ok);     // becomes 1 x 1
  EXPECT_EQ(runtime.Device()->FrameInfo()->setup.width, 1u);
  EXPECT_EQ(runtime.Resize(320, 240, 0), RuntimeStatus::Ok);
  EXPECT_EQ(runtime.Device()->FrameInfo()->setup.width, 320u);
  EXPECT_NE(runtime.HeadMesh(), nullptr);
  EXPECT_EQ(runtime.RenderFrame(), RuntimeStatus::Ok);
  // Release drops the script machine and binding tables along with the device, so later calls that
  // need the device report NoDevice.
  runtime.Release();
  EXPECT_EQ(runtime.ScriptMachine(), nullptr);
  EXPECT_TRUE(runtime.VisemeBindings().empty());
  EXPECT_EQ(runtime.Resize(10, 10, 1), RuntimeStatus::NoDevice);
  EXPECT_EQ(runtime.SetBackgroundColor(0), RuntimeStatus::NoDevice);
}

TEST(RuntimeErrors, InitFormatsModelsAndCopies) {
  CAvatarRuntime runtime;
  // Only the third Init argument differs between the refused and the accepted call.
  EXPECT_EQ(runtime.Init(176, 144, 1, 0, 0, 1), RuntimeStatus::BadFormat);
  ASSERT_EQ(runtime.Init(176, 144, 3, 1, 0, 1), RuntimeStatus::Ok);
  // Forty bytes, three non-zero and the rest zero, which both the model loader and the script
  // loader reject.
  const uint8_t garbage[40] = {1, 2, 3};
  EXPECT_EQ(runtime.LoadModel(CMemoryBlockRef(garbage, sizeof(garbage))), RuntimeStatus::BadModel);
  EXPECT_EQ(runtime.LoadScript(CMemoryBlockRef(garbage, sizeof(garbage)), 0), RuntimeStatus::BadScript);
  // With no model, a frame still clears and draws the empty scene.
  EXPECT_EQ(runtime.RenderFrame(), RuntimeStatus::Ok);
  // Without a destination buffer, CopyFrame reports NoDevice even though the frame before
  // rendered.
  EXPECT_EQ(runtime.CopyFrame(nullptr), RuntimeStatus::NoDevice);
}

}  // namespace
