// The parameter store on its own: defaults, the per-key rules, nested lists
// and how apply results reach the host's entries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/parameter_store.h"
#include "rt/param_test_util.h"

namespace {

// Each helper builds a koParameter for the key. Set returns the store's own result, and Get hands
// back the entry, which carries both the value and its result.
class ParameterStore : public ::testing::Test {
protected:
  int32_t Set(uint32_t key, uintptr_t value) {
    koParameter entry = Entry(key, value);
    return store.Set(entry);
  }
  koParameter Get(uint32_t key, uintptr_t value = 0) {
    koParameter entry = Entry(key, value);
    // Keys tied to the audio format are answered from inEffect, not from stored values.
    store.Get(entry, inEffect);
    return entry;
  }

  CParameterStore store{nullptr};
  CAudioFormat inEffect = SpeechAudioFormat();
};

TEST_F(ParameterStore, DefaultsAndTheInitialDirtyWords) {
  // Initial dirty words; SetRealTimeDefaults then adds 0x70000 to OutputVideo (0xf9ff becomes
  // 0x7f9ff).
  EXPECT_EQ(store.Dirty().Scene, 0x1u);
  EXPECT_EQ(store.Dirty().InputAudio, 0x7u);
  EXPECT_EQ(store.Dirty().InputVideo, 0x1fu);
  EXPECT_EQ(store.Dirty().OutputAudio, 0xffu);
  EXPECT_EQ(store.Dirty().OutputVideo, 0xf9ffu);
  store.SetRealTimeDefaults();
  EXPECT_EQ(store.Dirty().OutputVideo, 0x7f9ffu);
  struct Case {
    uint32_t key;
    uintptr_t value;
  } cases[] = {{11, 1}, {25, 3}, {26, 1}, {27, 176}, {28, 144}, {36, 0x41700000}, {53, 1}, {30, 125}, {29, 128000}};
  for (const Case& c : cases) {
    const koParameter entry = Get(c.key);
    EXPECT_EQ(entry.result, 0) << c.key;
    EXPECT_EQ(entry.value, c.value) << c.key;
  }
  EXPECT_STREQ(ParamPointer<const char>(Get(39)), "");
  // Keys 6, 7 and 8/0 read what the audio stage has in effect.
  inEffect.channels = 2;
  inEffect.rate = 44100;
  EXPECT_EQ(Get(6).value, 2u);
  EXPECT_EQ(Get(7).value, 44100u);
}

TEST_F(ParameterStore, RulesCheckStoreAndMark) {
  struct Case {
    uint32_t key;
    uintptr_t value;
    int32_t result;
    uint32_t readKey;
    uintptr_t readBack;
  } cases[] = {
      {26, 2, 0, 27, 128},
      {26, 2, 0, 28, 96},
      {27, 200, 0, 26, 3},
      {14, FloatBits(0.5f), KO_ERR_INVALID_VALUE, 14, FloatBits(15.0f)},
      {14, FloatBits(126.0f), KO_ERR_INVALID_VALUE, 14, FloatBits(15.0f)},
      {14, FloatBits(1.0f), 0, 14, FloatBits(1.0f)},
      {12, 0, KO_ERR_MISSING, 12, 176},
      {12, 8193, KO_ERR_INVALID_VALUE, 12, 176},
      {53, 7, 0, 53, 1},
      {53, 0, KO_ERR_NOT_SUPPORTED, 53, 1},
      {31, 0, KO_ERR_INVALID_VALUE, 31, 0},
      {40, 3, KO_ERR_INVALID_VALUE, 40, 0},
  };
  // The key read back can differ from the key set. Setting 26 to 2 makes 27 and 28 read 128 and
  // 96, and setting 27 to 200 makes 26 read 3. A rejected value leaves the old one in place (14
  // stays 15.0, 12 stays 176), and 53 accepts 7 yet still reads 1.
  for (const Case& c : cases) {
    EXPECT_EQ(Set(c.key, c.value), c.result) << c.key << " = " << c.value;
    EXPECT_EQ(Get(c.readKey).value, c.readBack) << c.key << " = " << c.value;
  }
  // Keys the store refuses outright, whatever the value.
  for (uint32_t key : {3u, 4u, 33u, 51u, 54u, 800u, 2401u}) EXPECT_EQ(Set(key, 1), KO_ERR_NOT_SUPPORTED) << key;
}

TEST_F(ParameterStore, NestedListsAndTheirResults) {
  std::vector<koParameter> input{Entry(0, 24), Entry(2, 5)};
  koParameters inputList = List(input);
  std::vector<koParameter> output{Entry(0, 8), Entry(3, 1), Entry(1, 0)};
  koParameters outputList = List(output);
  // The inner results land in the input and output vectors because the lists point at their
  // entries; a list pointer of 0 (the last entry) is rejected as an invalid value.
  std::vector<koParameter> entries{Entry(8, Ptr(&inputList)), Entry(24, Ptr(&outputList)), Entry(8, 0)};
  for (koParameter& e : entries) store.Set(e);
  EXPECT_EQ(input[0].result, KO_ERR_INVALID_VALUE);
  EXPECT_EQ(input[1].result, 0);
  EXPECT_EQ(store.Params().inputFlag, 1);
  EXPECT_EQ(output[0].result, KO_ERR_INVALID_VALUE);
  EXPECT_EQ(output[1].result, KO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(output[2].result, 0);
  EXPECT_EQ(entries[0].result, 0);
  EXPECT_EQ(entries[2].result, KO_ERR_INVALID_VALUE);

  // An apply result reaches accepted entries only, in the nested lists of
  // accepted outer entries.
  koParameters list = List(entries);
  // Only input[1] was accepted under the input list, so only it takes the apply result; input[0]
  // keeps its own rejection.
  CParameterStore::SetResult(-10305, &list, InputSampleKey::Flag);
  EXPECT_EQ(input[1].result, -10305);
  EXPECT_EQ(input[0].result, KO_ERR_INVALID_VALUE);
  CParameterStore::SetResult(-10301, &list, ParamKey::InputSampleFormat);
  EXPECT_EQ(entries[0].result, -10301);
  EXPECT_EQ(entries[2].result, KO_ERR_INVALID_VALUE);
}

TEST_F(ParameterStore, RealTimeKeysAndTheAnimationQueue) {
  store.SetRealTimeDefaults();
  // Cleared so that the 0x20000 seen afterwards can only come from setting key 34.
  store.Dirty().OutputVideo = 0;
  koParameter flags = Entry(34, 0xABCD);
  EXPECT_EQ(store.SetRealTimeEncoderKey(flags), 0);
  EXPECT_EQ(store.RealTimeEncoderValue(ParamKey::RealTimeFlags), 0xABCDu);
  EXPECT_EQ(store.Dirty().OutputVideo, 0x20000u);
  char name[] = "wave";
  koParameter animation = Entry(3, Ptr(name));
  EXPECT_EQ(store.QueueAnimation(animation), 0);
  // Changing the caller's buffer after queuing shows the queue holds its own copy of the name.
  name[0] = 'X';
  ASSERT_EQ(store.Params().animationQueue.size(), 1u);
  EXPECT_EQ(store.Params().animationQueue[0], "wave");
  koParameter empty = Entry(3, Ptr(""));
  EXPECT_EQ(store.QueueAnimation(empty), KO_ERR_INVALID_VALUE);
  // SetRealTimeDefaults also empties the animation queue and sets the real-time flags back to 0.
  store.SetRealTimeDefaults();
  EXPECT_TRUE(store.Params().animationQueue.empty());
  EXPECT_EQ(store.RealTimeEncoderValue(ParamKey::RealTimeFlags), 0u);
}

}  // namespace
