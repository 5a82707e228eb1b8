/*
 * Tests CAnimatorRT's parameter handling over fake engine stages. SetParameters and GetParameters
 * take key lists and write a result into each entry. Dirty-group flags record which groups must be
 * applied again; the tests also cover the order groups apply in, when the context counts as
 * initialised, and the process entry points. The fixture builds the context from FakePorts: its
 * journal records each stage call and its fields set the result codes the fakes return. SetOne and
 * Get wrap a single entry. MakeReady sets key 25 and an avatar handle, which is enough to reach
 * the initialised state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "imaging/memory_block.h"
#include "rt/animator_rt.h"
#include "rt/fake_engine_ports.h"
#include "rt/param_test_util.h"
#include "speech/acoustic_model.h"
#include "support/live_block.h"
#include "support/log_capture.h"

using namespace paramgroup;

namespace {

class AnimatorTest : public ::testing::Test {
protected:
  // Members are built in declaration order, so fakes exists before context takes its ports.
  AnimatorTest() : context(fakes.Make()) {}

  int32_t Set(std::vector<koParameter>& entries) {
    koParameters list = List(entries);
    return context.SetParameters(&list);
  }
  // Sets one key and answers its entry's result.
  int32_t SetOne(uint32_t key, uintptr_t value) {
    std::vector<koParameter> entries{Entry(key, value)};
    EXPECT_EQ(Set(entries), 0);
    // The list call itself must answer 0 even when the entry is refused, since refusals go into
    // the entry's result.
    return entries[0].result;
  }
  koParameter Get(uint32_t key, uintptr_t value = 0) {
    std::vector<koParameter> entries{Entry(key, value)};
    koParameters list = List(entries);
    EXPECT_EQ(context.GetParameters(&list), 0);
    return entries[0];
  }
  // The first call of a host: output format, an avatar, and the defaults.
  void MakeReady() {
    std::vector<koParameter> entries{Entry(25, 0), Entry(2, Ptr(avatar.Handle()))};
    Set(entries);
    ASSERT_TRUE(context.IsInitialised());
  }

  // Declared before avatar, which is built over these bytes.
  uint8_t avatarBytes[4] = {1, 2, 3, 4};
  CLiveBlock avatar{avatarBytes, sizeof(avatarBytes)};
  FakePorts fakes;
  CAnimatorRT context;
};

TEST_F(AnimatorTest, FirstCallAppliesEveryGroupInTheFixedOrder) {
  LogCapture capture(0);
  std::vector<koParameter> entries{Entry(25, 0)};
  // Only key 25 is given, yet the first call applies every group, in the journal order below, and
  // sets the default grey background.
  ASSERT_EQ(Set(entries), 0);
  // Input audio, input video, output video, (output audio has no callback),
  // scene.
  const std::vector<std::string> expected{"NormalizeInput", "SetInputFormat", "Start",          "SetFlags",
                                          "SetCallbacks",   "Init",           "Resize",
                                          "InitEncoder",    "CheckEncoder",   "SetOutputBuffer", "SetBackgroundColor"};
  EXPECT_EQ(fakes.journal.calls, expected);
  EXPECT_EQ(entries[0].result, 0);
  EXPECT_TRUE(context.IsInitialised());
  EXPECT_TRUE(capture.HasAt(0, "parameters applied\n"));
  EXPECT_EQ(fakes.renderer->color, 0x808080u);
  // A second call with nothing new applies nothing.
  fakes.journal.calls.clear();
  std::vector<koParameter> none;
  Set(none);
  EXPECT_TRUE(fakes.journal.calls.empty());
}

// readBack differs from value where the setter normalises, e.g. key 53 set to 0xFFFFFFFF reads
// back as 1.
struct AcceptedCase {
  uint32_t key;
  uintptr_t value;
  uintptr_t readBack;
};

TEST_F(AnimatorTest, AcceptedValuesApplyAndReadBack) {
  MakeReady();
  int user = 0;
  const uintptr_t pointer = Ptr(&user);
  const AcceptedCase cases[] = {
      {5, 0, 0},         {6, 2, 2},          {7, 44100, 44100},  {10, 0, 0},
      {10, 6, 6},        {11, 2, 2},         {12, 8192, 8192},   {13, 1, 1},
      {14, FloatBits(125.0f), FloatBits(125.0f)}, {14, FloatBits(1.0f), FloatBits(1.0f)},
      {15, 7, 7},        {16, 8, 8},         {17, 64000, 64000}, {18, 2, 2},
      {19, 16000, 16000}, {20, pointer, pointer}, {21, pointer, pointer}, {25, 1, 1},
      {26, 0, 0},        {27, 8192, 8192},   {28, 2, 2},         {29, 5, 5},
      {30, 0xFFFFFFFFu, 0xFFFFFFFFu}, {31, 9, 9}, {32, 0, 0},     {33, 3, 3},
      {34, 4, 4},        {35, 5, 5},         {36, FloatBits(30.0f), FloatBits(30.0f)}, {37, 3, 3},
      {38, 3, 3},        {40, 2, 2},         {41, pointer, pointer}, {42, pointer, pointer},
      {43, pointer, pointer}, {44, pointer, pointer}, {45, pointer, pointer}, {52, 1, 1},
      {53, 1, 1},        {53, 0xFFFFFFFFu, 1},
  };
  for (const AcceptedCase& c : cases) {
    EXPECT_EQ(SetOne(c.key, c.value), 0) << "key " << c.key;
    EXPECT_EQ(Get(c.key).value, c.readBack) << "key " << c.key;
  }
}

TEST_F(AnimatorTest, NumbersInTheSubKeyRangeAreNoKeys) {
  // The rule table files sub-keys as 100 x key + sub-key; a host key of that
  // number is still unknown.
  EXPECT_EQ(SetOne(800, 8), KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(SetOne(2401, 0), KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(Get(800).result, KO_ERR_NOT_SUPPORTED);
}

TEST_F(AnimatorTest, RefusedKeysDoNotStopTheApply) {
  LogCapture capture(0);
  std::vector<koParameter> entries{Entry(4, 1)};
  // Key 4 is refused as a non-real-time feature, but the apply still runs: the tracker starts and
  // the context becomes ready.
  ASSERT_EQ(Set(entries), 0);
  EXPECT_EQ(entries[0].result, KO_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(capture.HasAt(1, "param[00] non real-time only feature\n"));
  EXPECT_TRUE(fakes.journal.Called("Start"));
  // No converted-frame callback, so format 3 does not keep it from being ready.
  EXPECT_TRUE(context.IsInitialised());
}

TEST_F(AnimatorTest, ConvertedFrameCallbackNeedsAnEncoder) {
  LogCapture capture(0);
  // Format 3 with a converted-frame callback (key 43) needs an encoder that the fake refuses. Key
  // 25 gets NOT_SUPPORTED, output video stays dirty and the context is not ready.
  std::vector<koParameter> entries{Entry(25, 3), Entry(43, 0x1234)};
  ASSERT_EQ(Set(entries), 0);
  EXPECT_EQ(entries[0].result, KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(entries[1].result, 0);
  EXPECT_FALSE(context.IsInitialised());
  EXPECT_EQ(context.Dirty().OutputVideo & kVidFormat, kVidFormat);
  EXPECT_TRUE(capture.HasAt(1, "video encoder initialization error\n"));
  char flags[80];
  // Output audio keeps its format bits: no output-audio callback to apply
  // them for.
  EXPECT_EQ(context.Dirty().OutputAudio, 0xfu);
  // The expected log line is built from the current OutputVideo flags so the test does not fix
  // that group's other bits.
  std::snprintf(flags, sizeof(flags), "flags:[00000000][00000000][00000000][0000000F][%08X]\n",
                context.Dirty().OutputVideo);
  EXPECT_TRUE(capture.HasAt(1, flags));
  // Setting a format the output can convert makes it ready.
  EXPECT_EQ(SetOne(25, 2), 0);
  EXPECT_TRUE(context.IsInitialised());
}

TEST_F(AnimatorTest, PhonemeModeIsAcceptedWithTheBuiltInAcousticModel) {
  ASSERT_TRUE(HasUsableBuiltInAcousticModel());
  LogCapture capture(0);
  // Key 53 accepts 0 and logs it as "[00000000]"; any nonzero value such as 5 reads back as 1.
  EXPECT_EQ(SetOne(53, 0), 0);
  EXPECT_EQ(Get(53).value, 0u);
  EXPECT_TRUE(capture.Has("[00000000]\n"));
  EXPECT_EQ(SetOne(53, 5), 0);
  EXPECT_EQ(Get(53).value, 1u);
}

TEST_F(AnimatorTest, FailedAvatarLoadKeepsTheContextUninitialised) {
  // The renderer's load result comes back as key 2's result. The avatar bytes still reach the
  // renderer and the scene stays dirty.
  fakes.renderer->loadResult = -2401;
  std::vector<koParameter> entries{Entry(25, 0), Entry(2, Ptr(avatar.Handle()))};
  Set(entries);
  EXPECT_EQ(entries[1].result, -2401);
  EXPECT_EQ(fakes.renderer->avatarBytes, std::vector<uint8_t>({1, 2, 3, 4}));
  EXPECT_EQ(context.Dirty().Scene, kSceneAvatar);
  EXPECT_FALSE(context.IsInitialised());
  // The handle was forgotten: nothing is loaded again until key 2 is set.
  fakes.journal.calls.clear();
  EXPECT_EQ(SetOne(37, 2), 0);
  EXPECT_FALSE(fakes.journal.Called("LoadAvatar"));
  EXPECT_FALSE(context.IsInitialised());
  fakes.renderer->loadResult = 0;
  EXPECT_EQ(SetOne(2, Ptr(avatar.Handle())), 0);
  EXPECT_TRUE(context.IsInitialised());
}

TEST_F(AnimatorTest, SameKeyTwiceGetsTheApplyResultInBoth) {
  // Both entries for key 2 receive the apply failure, not just the last.
  fakes.renderer->loadResult = -10304;
  std::vector<koParameter> entries{Entry(2, Ptr(avatar.Handle())), Entry(2, Ptr(avatar.Handle()))};
  Set(entries);
  EXPECT_EQ(entries[0].result, -10304);
  EXPECT_EQ(entries[1].result, -10304);
}

TEST_F(AnimatorTest, ApplyResultNeverOverwritesASetterRefusal) {
  // The tracker fails to start. Key 12 = 0 keeps its setter refusal and key 11 = 9 its invalid
  // value; only key 13, which was accepted, takes the apply result, and the log shows its change
  // from 0.
  fakes.tracker->startResult = -10305;
  LogCapture capture(0);
  std::vector<koParameter> entries{Entry(12, 0), Entry(13, 200), Entry(11, 9)};
  Set(entries);
  EXPECT_EQ(entries[0].result, KO_ERR_MISSING);      // refused by the setter
  EXPECT_EQ(entries[1].result, -10305);              // accepted, then the apply failed
  EXPECT_EQ(entries[2].result, KO_ERR_INVALID_VALUE);
  EXPECT_TRUE(capture.HasAt(0, "param[1].key[13].result(0->-10305)\n"));
  EXPECT_TRUE(capture.HasAt(1, "setting input video parameters error\n"));
  EXPECT_EQ(context.Dirty().InputVideo, 0x1fu);
}

TEST_F(AnimatorTest, FormatNotAvailableCountsAsApplied) {
  // KO_ERR_FORMAT reaches the entry but clears the output-audio dirty flags, so an unavailable
  // format counts as applied.
  fakes.audio->outputResult = KO_ERR_FORMAT;
  int dummy = 0;
  std::vector<koParameter> entries{Entry(22, Ptr(&dummy)), Entry(16, 2)};
  Set(entries);
  EXPECT_EQ(entries[1].result, KO_ERR_FORMAT);
  EXPECT_TRUE(fakes.journal.Called("SetOutputFormat"));
  EXPECT_EQ(context.Dirty().OutputAudio, 0u);
}

TEST_F(AnimatorTest, NormalisedInputFormatIsStoredAndMarksTheOutput) {
  MakeReady();
  // 10 channels are accepted and stored as 8, the value the pipeline uses.
  int32_t entryResult = SetOne(6, 10);
  EXPECT_EQ(entryResult, 0);
  EXPECT_EQ(ParamU32(Get(6)), 8u);  // what the pipeline uses
  EXPECT_EQ(context.Params().inputChannels, 8u);
  // The output format is applied again once a callback is there.
  EXPECT_EQ(context.Dirty().OutputAudio & kOutFormat, kOutFormat);
}

TEST_F(AnimatorTest, NestedListsGetPerEntryResults) {
  std::vector<koParameter> input{Entry(0, 24), Entry(2, 5)};
  koParameters inputList = List(input);
  std::vector<koParameter> output{Entry(0, 8), Entry(3, 1), Entry(5, 1), Entry(1, 0)};
  koParameters outputList = List(output);
  // Keys 8 and 24 carry nested lists, and each sub-entry gets its own result. Input sub-key 0 = 24
  // and output sub-key 0 = 8 are invalid, and output sub-key 3 is unsupported. Input sub-key 2 = 5
  // stores inputFlag as 1. A null list under key 8 is invalid.
  std::vector<koParameter> entries{Entry(8, Ptr(&inputList)), Entry(24, Ptr(&outputList)), Entry(8, 0)};
  Set(entries);
  EXPECT_EQ(input[0].result, KO_ERR_INVALID_VALUE);
  EXPECT_EQ(input[1].result, 0);
  EXPECT_EQ(context.Params().inputFlag, 1);
  EXPECT_EQ(entries[0].result, 0);
  EXPECT_EQ(output[0].result, KO_ERR_INVALID_VALUE);
  EXPECT_EQ(output[1].result, KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(output[2].result, 0);
  EXPECT_EQ(output[3].result, 0);
  EXPECT_EQ(entries[1].result, 0);
  EXPECT_EQ(entries[2].result, KO_ERR_INVALID_VALUE);  // null nested list

  std::vector<koParameter> read{Entry(0), Entry(1), Entry(5), Entry(4)};
  koParameters readList = List(read);
  koParameter outer = Get(24, Ptr(&readList));
  EXPECT_EQ(outer.result, 0);
  // Output sub-key 0 still reads 16 because setting it to 8 was refused.
  EXPECT_EQ(ParamU32(read[0]), 16u);
  EXPECT_EQ(ParamU32(read[1]), 0u);
  EXPECT_EQ(ParamU32(read[2]), 1u);
  EXPECT_EQ(read[3].result, KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(Get(8, 0).result, KO_ERR_INVALID_VALUE);
}

TEST_F(AnimatorTest, NestedApplyFailureReachesSubEntries) {
  // An input apply failure is written into every sub-entry, even the refused value 32, and into
  // the outer entry.
  fakes.audio->inputResult = KO_ERR_MISSING;
  std::vector<koParameter> input{Entry(0, 32), Entry(2, 0)};
  koParameters inputList = List(input);
  std::vector<koParameter> entries{Entry(8, Ptr(&inputList))};
  Set(entries);
  EXPECT_EQ(input[0].result, KO_ERR_MISSING);
  EXPECT_EQ(input[1].result, KO_ERR_MISSING);
  EXPECT_EQ(entries[0].result, KO_ERR_MISSING);
}

TEST_F(AnimatorTest, RendererTypeChangeReappliesTheBackground) {
  MakeReady();
  EXPECT_EQ(fakes.renderer->type, 1u);
  fakes.journal.calls.clear();
  // No converter for 3 (refused by the encoder), no raw callback: type 2.
  EXPECT_EQ(SetOne(25, 3), KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(fakes.renderer->type, 2u);
  EXPECT_TRUE(fakes.journal.Called("SetBackgroundColor"));
}

TEST_F(AnimatorTest, BackgroundPictureWinsOverColourUntilColourIsSetAgain) {
  MakeReady();
  uint8_t picture[16] = {};
  CLiveBlock block(picture, sizeof(picture), HandleKind::Image);
  fakes.journal.calls.clear();
  EXPECT_EQ(SetOne(1, Ptr(block.Handle())), 0);
  EXPECT_TRUE(fakes.journal.Called("SetBackgroundImage"));
  const uint8_t color[3] = {1, 2, 3};
  // The three colour bytes pack first byte lowest: {1, 2, 3} becomes 0x030201, replacing the
  // picture. An empty picture or a null colour is refused.
  EXPECT_EQ(SetOne(0, Ptr(color)), 0);
  EXPECT_EQ(fakes.renderer->color, 0x030201u);
  CLiveBlock empty(picture, 0, HandleKind::Image);
  EXPECT_EQ(SetOne(1, Ptr(empty.Handle())), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(SetOne(0, 0), KO_ERR_INVALID_VALUE);
}

TEST_F(AnimatorTest, OutputAudioCallbackKeysResetWhenTheirUserIsTheContext) {
  MakeReady();
  int dummy = 0;
  // Key 23 set to the context's own handle clears both the output-audio callback and its user, so
  // key 22 reads back 0.
  std::vector<koParameter> entries{Entry(22, Ptr(&dummy)), Entry(23, Ptr(context.Handle())), Entry(40, 1)};
  Set(entries);
  EXPECT_EQ(context.Params().outputAudioCallback, nullptr);
  EXPECT_EQ(context.Params().outputAudioUser, nullptr);
  EXPECT_EQ(ParamU32(Get(22)), 0u);
}

TEST_F(AnimatorTest, CameraPictureFlagSendsCameraPicturesToTheVideoOutput) {
  EXPECT_FALSE(fakes.video->cameraPictures);
  MakeReady();
  EXPECT_TRUE(fakes.video->cameraPictures);  // shown only while initialised
  // Key 38 = 1 connects the tracker's picture sink to the video output with flags 1, so frames
  // reach Compose; value 2 disconnects it.
  EXPECT_EQ(SetOne(38, 1), 0);
  ASSERT_EQ(fakes.tracker->sink, static_cast<CCameraPictureSink*>(fakes.video));
  EXPECT_EQ(fakes.video->flags, 1u);
  uint8_t luma[4] = {};
  fakes.tracker->sink->ComposeCameraFrame(luma, 2, 2);
  EXPECT_TRUE(fakes.journal.Called("Compose"));
  EXPECT_EQ(SetOne(38, 2), 0);
  EXPECT_EQ(fakes.tracker->sink, nullptr);
  // A dirty group switches camera pictures off again.
  fakes.renderer->loadResult = KO_ERR_INVALID_VALUE;
  // A failed avatar load leaves the scene dirty and the context not ready, and camera pictures go
  // off.
  EXPECT_NE(SetOne(2, Ptr(avatar.Handle())), 0);
  EXPECT_FALSE(context.IsInitialised());
  EXPECT_FALSE(fakes.video->cameraPictures);
}

TEST_F(AnimatorTest, AnimationNamesAreCopied) {
  LogCapture capture(0);
  char name[] = "wave";
  EXPECT_EQ(SetOne(3, Ptr(name)), 0);
  // Changing the caller's buffer after the set leaves the queued name unchanged, showing the name
  // was copied.
  name[0] = 'X';
  ASSERT_EQ(context.Params().animationQueue.size(), 1u);
  EXPECT_EQ(context.Params().animationQueue[0], "wave");
  EXPECT_TRUE(capture.HasAt(0, "animation value [wave]\n"));
  EXPECT_EQ(SetOne(3, Ptr("")), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(SetOne(3, 0), KO_ERR_INVALID_VALUE);
  // Up to 4096 bytes are taken whole, a longer name not at all.
  const std::string longName(4096, 'a');
  EXPECT_EQ(SetOne(3, Ptr(longName.c_str())), 0);
  ASSERT_EQ(context.Params().animationQueue.size(), 2u);
  EXPECT_EQ(context.Params().animationQueue[1], longName);
  EXPECT_TRUE(capture.HasAt(0, "animation value [" + longName + "]\n"));
  const std::string tooLong(100000, 'a');
  // At 100000 bytes the name is refused and the queue stays at two entries. Key 3 cannot be read:
  // it is write-only.
  EXPECT_EQ(SetOne(3, Ptr(tooLong.c_str())), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(context.Params().animationQueue.size(), 2u);
  EXPECT_EQ(Get(3).result, KO_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(capture.HasAt(1, "param[00] invalid request for write only parameter\n"));
}

TEST_F(AnimatorTest, FileNameIsCopiedAndReadBackAsOurCopy) {
  char name[] = "/nonexistent/out.bin";
  EXPECT_EQ(SetOne(39, Ptr(name)), 0);
  name[1] = 'X';
  const char* stored = ParamPointer<const char>(Get(39));
  EXPECT_STREQ(stored, "/nonexistent/out.bin");
  // The stored name lives at a different address from the caller's buffer. Unlike key 3, an empty
  // name is accepted; only null is refused.
  EXPECT_NE(stored, name);
  EXPECT_EQ(SetOne(39, 0), KO_ERR_INVALID_VALUE);
  EXPECT_EQ(SetOne(39, Ptr("")), 0);
  EXPECT_STREQ(ParamPointer<const char>(Get(39)), "");
}

TEST_F(AnimatorTest, ProcessCallsRefuseUntilInitialised) {
  LogCapture capture(0);
  uint8_t bytes[8] = {};
  // Starts at 99 so the test can see it is set to 0 on refusal.
  uint32_t consumed = 99;
  EXPECT_EQ(context.ProcessAudioData(bytes, 8, &consumed), KO_ERR_NOT_READY);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(context.ProcessVideoData(bytes, 8, &consumed), KO_ERR_NOT_READY);
  EXPECT_TRUE(capture.HasAt(1, "not initialized.\n"));

  MakeReady();
  // Once ready, a zero length or null buffer answers MISSING. Eight bytes are all consumed and
  // reach the tracker, and a stopped tracker makes the context not ready again.
  EXPECT_EQ(context.ProcessVideoData(bytes, 0, &consumed), KO_ERR_MISSING);
  EXPECT_EQ(context.ProcessVideoData(nullptr, 8, &consumed), KO_ERR_MISSING);
  EXPECT_EQ(context.ProcessVideoData(bytes, 8, &consumed), 0);
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(fakes.tracker->pushed.size(), 8u);
  fakes.tracker->running = false;
  EXPECT_EQ(context.ProcessVideoData(bytes, 8, &consumed), KO_ERR_NOT_READY);

  EXPECT_EQ(context.ProcessAudioData(nullptr, 0, &consumed), KO_ERR_MISSING);
  // The recording audio stage cannot start a session: its refusal, nothing taken.
  EXPECT_EQ(context.ProcessAudioData(bytes, 8, &consumed), KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(consumed, 0u);
  EXPECT_FALSE(context.InSession());
  EXPECT_EQ(context.GetPreviewImage(nullptr), KO_ERR_MISSING);
}

TEST_F(AnimatorTest, MissingListAnswersMissing) {
  EXPECT_EQ(context.SetParameters(nullptr), KO_ERR_MISSING);
  EXPECT_EQ(context.GetParameters(nullptr), KO_ERR_MISSING);
  // A count of 3 with no entry array answers MISSING.
  koParameters broken{3, nullptr};
  EXPECT_EQ(context.SetParameters(&broken), KO_ERR_MISSING);
}

TEST(AnimatorTeardown, TrackerGoesFirstRendererLast) {
  FakePorts fakes;
  {
    CAnimatorRT context(fakes.Make());
    // The journal is cleared after construction so only the destructor calls are compared.
    fakes.journal.calls.clear();
  }
  const std::vector<std::string> expected{"~Tracker", "~Audio", "~VideoOutput", "~Renderer"};
  EXPECT_EQ(fakes.journal.calls, expected);
}

TEST(AnimatorStandIns, WithoutRealStagesNoContextBecomesReady) {
  LogCapture capture(0);
  // With empty ports no stage exists. SetParameters still answers 0, but key 25 is refused, errors
  // are logged, and processing stays NOT_READY even with a null consumed pointer.
  CAnimatorRT context{CEnginePorts{}};
  std::vector<koParameter> entries{Entry(25, 0)};
  koParameters list = List(entries);
  EXPECT_EQ(context.SetParameters(&list), 0);
  EXPECT_FALSE(context.IsInitialised());
  EXPECT_EQ(entries[0].result, KO_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(capture.HasAt(2, "input audio format is invalid [-10307]\n"));
  EXPECT_TRUE(capture.HasAt(1, "3D initialization\n"));
  EXPECT_TRUE(capture.HasAt(1, "background loading error\n"));
  uint8_t bytes[4] = {};
  EXPECT_EQ(context.ProcessAudioData(bytes, 4, nullptr), KO_ERR_NOT_READY);
}

}  // namespace
