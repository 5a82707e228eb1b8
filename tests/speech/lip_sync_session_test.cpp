// The one set-up of a lip-sync analyzer for a session.
#include <gtest/gtest.h>

#include <cstdint>

#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/viseme_filter.h"

namespace {

// Only key value 0 selects phoneme mode; any other value selects speech level, even the largest
// uint32. The reverse mapping gives back 0 and 1.
TEST(LipSyncSession, KeyValuesSelectTheMode) {
  struct Case {
    uint32_t value;
    LipSyncMode mode;
  } cases[] = {{0, LipSyncMode::Phoneme}, {1, LipSyncMode::SpeechLevel}, {7, LipSyncMode::SpeechLevel},
               {0xFFFFFFFFu, LipSyncMode::SpeechLevel}};
  for (const Case& c : cases) EXPECT_EQ(LipSyncModeOfKey(c.value), c.mode) << c.value;
  EXPECT_EQ(KeyValueOfLipSyncMode(LipSyncMode::Phoneme), 0u);
  EXPECT_EQ(KeyValueOfLipSyncMode(LipSyncMode::SpeechLevel), 1u);
}

// The period length comes from 125 blocks a second divided by the frame rate, with the remainder
// dropped: 25 fps gives 5 blocks, 30 gives 4, and 15 gives 8.
TEST(LipSyncSession, EachModeGetsItsDecodingAndFilter) {
  struct Case {
    LipSyncMode mode;
    int32_t fps;
    bool speechLevel;
    int32_t filterType;
    int32_t framesPerOutput;
  } cases[] = {{LipSyncMode::Phoneme, 25, false, kVisemeFilterDominant, 5},
               {LipSyncMode::SpeechLevel, 30, true, kVisemeFilterNone, 4},
               {LipSyncMode::SpeechLevel, 15, true, kVisemeFilterNone, 8}};
  for (const Case& c : cases) {
    CLipSyncAnalyzer analyzer;
    analyzer.AttachDefaultMap();
    StartLipSyncSession(analyzer, c.fps, c.mode);
    EXPECT_EQ(analyzer.IsSpeechLevel(), c.speechLevel) << c.fps;
    EXPECT_EQ(analyzer.FilterType(), c.filterType) << c.fps;
    EXPECT_EQ(analyzer.FramesPerOutput(), c.framesPerOutput) << c.fps;
    // A filter object exists only when the filter type is dominant, so speech-level sessions run
    // without one.
    EXPECT_EQ(analyzer.Filter() != nullptr, c.filterType == kVisemeFilterDominant) << c.fps;
    // The recognizer's own decision delay: 18 blocks.
    EXPECT_EQ(analyzer.DecisionDelay(), 18) << c.fps;
  }
}

// This runs without attaching a map. At 25 fps the 5-block period gives 125 / 5 = 25, so the
// filter's rate equals the output rate exactly.
TEST(LipSyncSession, TheDominantFilterRunsAtTheOutputRate) {
  CLipSyncAnalyzer analyzer;
  StartLipSyncSession(analyzer, 25, LipSyncMode::Phoneme);
  const auto* filter = dynamic_cast<const CVisemeDominantFilter*>(analyzer.Filter());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Rate(), 25);
}

}  // namespace
