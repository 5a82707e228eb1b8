#include <gtest/gtest.h>

#include "speech/speech_test_support.h"

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/phoneme_recognizer.h"
#include "speech/viseme_filter.h"
#include "support/test_labels.h"

namespace {

std::string Show(const VisemeList& list) { return ShowVisemes(list, 3); }

// Hands out scripted results instead of listening.
class CScriptedRecognizer : public CPhonemeRecognizer {
public:
  CScriptedRecognizer() { Init(); }
  void ProcessFrame(const int16_t*, PhonemeFrameResult* out) override {
    if (script.empty()) {
      *out = PhonemeFrameResult{0, kVoicingSilence, 0.0f, 0.0f};
      return;
    }
    *out = script.front();
    script.pop_front();
  }
  std::deque<PhonemeFrameResult> script;
};

constexpr uint32_t kAA = 32, kAY = 35, kM = 17, kN = 18;

PhonemeFrameResult Voiced(uint32_t phoneme, float score) { return {phoneme, kVoicingVoiced, score, 0.0f}; }
PhonemeFrameResult Unvoiced(uint32_t phoneme, float score) { return {phoneme, kVoicingUnvoiced, score, 0.0f}; }
PhonemeFrameResult Silent() { return {0, kVoicingSilence, 1.0f, 0.0f}; }

// An analyzer configured as the audio pipeline does at a session start.
class Analyzer : public ::testing::Test {
protected:
  void Start(uint8_t phonemeMode, int32_t fps = 30, int32_t filter = -1) {
    recognizer = new CScriptedRecognizer();
    analyzer = std::make_unique<CLipSyncAnalyzer>(recognizer);
    analyzer->AttachDefaultMap();
    Session(phonemeMode, fps, filter);
  }
  void Session(uint8_t phonemeMode, int32_t fps = 30, int32_t filter = -1) {
    StartLipSyncSession(*analyzer, fps, phonemeMode ? LipSyncMode::Phoneme : LipSyncMode::SpeechLevel);
    if (filter >= 0) analyzer->SetFilterType(filter);
  }
  // Feeds one output period of results and returns the list it completes.
  std::string Period(std::vector<PhonemeFrameResult> results) {
    recognizer->script.assign(results.begin(), results.end());
    const int16_t block[64] = {};
    int32_t r = kLipSyncPending;
    for (size_t i = 0; i < results.size(); ++i) {
      r = analyzer->ProcessFrame(block);
      EXPECT_EQ(r, i + 1 < results.size() ? kLipSyncPending : kLipSyncListReady);
    }
    return Show(*analyzer->GetVisemes());
  }
  CScriptedRecognizer* recognizer = nullptr;
  std::unique_ptr<CLipSyncAnalyzer> analyzer;
};

}  // namespace

TEST_F(Analyzer, PeriodLengthFollowsTheOutputRate) {
  Start(0);
  const struct { int32_t fps, blocks; } cases[] = {{30, 4}, {25, 5}, {125, 1}, {200, 1}, {1, 125}, {0, 125}, {-7, 125}};
  const int16_t block[64] = {};
  for (const auto& c : cases) {
    analyzer->SetOutputRate(c.fps);
    analyzer->Reset();
    EXPECT_EQ(analyzer->FramesPerOutput(), c.blocks);
    for (int32_t i = 1; i < c.blocks; ++i) ASSERT_EQ(analyzer->ProcessFrame(block), kLipSyncPending) << c.fps;
    EXPECT_EQ(analyzer->ProcessFrame(block), kLipSyncListReady) << c.fps;
  }
}

TEST_F(Analyzer, SpeechLevelCarriesTheLargestSpeechScore) {
  Start(0);
  EXPECT_TRUE(analyzer->IsSpeechLevel());
  EXPECT_EQ(analyzer->Filter(), nullptr);
  EXPECT_EQ(Period({Voiced(kAA, 0.3f), Unvoiced(kM, 0.7f), Silent(), {0, kVoicingNoSignal, 0.9f, 0}}), "16:0.700:1");
  // Silence and zero scores add nothing: only the release of viseme 16.
  EXPECT_EQ(Period({Silent(), Voiced(kAA, 0.0f), Silent(), Silent()}), "16:0.000:0");
  EXPECT_EQ(Period({Silent(), Silent(), Silent(), Silent()}), "");
  EXPECT_EQ(Period({Silent(), Silent(), Voiced(kAA, 0.5f), Silent()}), "16:0.500:1");
}

TEST_F(Analyzer, PhonemeModeKeepsTheLargestProductPerViseme) {
  Start(1, 30, kVisemeFilterNone);
  EXPECT_FALSE(analyzer->IsSpeechLevel());
  // "n" spreads over E and U; "aa" adds A; the larger product wins, no sums.
  EXPECT_EQ(Period({Voiced(kN, 0.5f), Voiced(kN, 0.8f), Voiced(kAA, 0.2f), Voiced(kN, 0.6f)}),
            "3:0.400:1 4:0.400:1 1:0.200:1");
  // "sil" has an empty row: only releases for the visemes that carried weight.
  EXPECT_EQ(Period({Voiced(0, 1.0f), Voiced(0, 1.0f), Voiced(0, 1.0f), Voiced(0, 1.0f)}),
            "3:0.000:0 4:0.000:0 1:0.000:0");
  // A phoneme outside the map is ignored.
  EXPECT_EQ(Period({Voiced(77, 1.0f), Silent(), Silent(), Silent()}), "");
}

TEST_F(Analyzer, WeightsAboveOneAreNormalised) {
  Start(1, 30, kVisemeFilterNone);
  // "ay": A 0.8 + O 0.3 = 1.1, scaled by 1/1.1 rounded to f32.
  const float factor = static_cast<float>(1.0L / (static_cast<long double>(0.8f) + 0.3f));
  Period({Voiced(kAY, 1.0f), Silent(), Silent(), Silent()});
  const VisemeList& l = *analyzer->GetVisemes();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].weight, 0.8f * factor);
  EXPECT_EQ(l[1].weight, 0.3f * factor);
  // Exactly 1.0 and below stay as they are.
  EXPECT_EQ(Period({Voiced(kAY, 0.5f), Silent(), Silent(), Silent()}), "1:0.400:1 2:0.150:1");
}

TEST_F(Analyzer, PhonemeModeSmoothsWithTheDominantFilterAtTheFirstSessionRate) {
  Start(1);
  auto* filter = dynamic_cast<CVisemeDominantFilter*>(analyzer->Filter());
  ASSERT_NE(filter, nullptr);
  // The first session's filter is told 125 / 4 = 31 frames per second.
  EXPECT_EQ(filter->Rate(), 31);
  const float rise = 0.4f * (30.0f / 31.0f);
  EXPECT_FLOAT_EQ(filter->RiseStep(), rise);
  Period({Voiced(kAA, 1.0f), Voiced(kAA, 1.0f), Voiced(kAA, 1.0f), Voiced(kAA, 1.0f)});
  EXPECT_FLOAT_EQ((*analyzer->GetVisemes())[0].weight, rise);
  // Next session: the real rate restores the steps; the filter is kept.
  analyzer->Flush();
  analyzer->Reset();
  Session(1);
  EXPECT_EQ(analyzer->Filter(), filter);
  EXPECT_EQ(filter->Rate(), 30);
  EXPECT_FLOAT_EQ(filter->RiseStep(), 0.4f);
  EXPECT_EQ(Period({Voiced(kM, 1.0f), Silent(), Silent(), Silent()}), "6:0.400:1");
  // Switching to speech-level mode drops the filter.
  analyzer->Reset();
  Session(0);
  EXPECT_EQ(analyzer->Filter(), nullptr);
}

TEST_F(Analyzer, FlushCompletesThePeriod) {
  Start(0);
  Period({Voiced(kAA, 0.3f), Silent(), Silent(), Silent()});
  // Right after a completed period the made-up unvoiced result opens the mouth.
  EXPECT_EQ(Show(*analyzer->Flush()), "16:1.000:1");
  // Mid-period only what was fed counts.
  analyzer->Reset();
  recognizer->script = {Voiced(kAA, 0.25f)};
  const int16_t block[64] = {};
  EXPECT_EQ(analyzer->ProcessFrame(block), kLipSyncPending);
  EXPECT_EQ(Show(*analyzer->Flush()), "16:0.250:1");
  // In phoneme mode the made-up result is "sil", which adds nothing.
  Start(1);
  EXPECT_EQ(Show(*analyzer->Flush()), "");
}

TEST_F(Analyzer, NoMapWarmUpAndDelay) {
  recognizer = new CScriptedRecognizer();
  analyzer = std::make_unique<CLipSyncAnalyzer>(recognizer);
  const int16_t block[64] = {};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(analyzer->ProcessFrame(block), kLipSyncNoMap);
  CVisemeMap empty;
  analyzer->AttachMap(&empty);  // a map without weights is no map
  EXPECT_EQ(analyzer->ProcessFrame(block), kLipSyncNoMap);
  analyzer->AttachDefaultMap();
  analyzer->SetWarmupFrames(2);
  EXPECT_EQ(analyzer->ProcessFrame(block), kLipSyncWarmUp);
  EXPECT_EQ(analyzer->ProcessFrame(block), kLipSyncWarmUp);
  EXPECT_EQ(analyzer->ProcessFrame(block), kLipSyncPending);

  EXPECT_EQ(analyzer->DecisionDelay(), 14);
  LipSyncParams p;
  analyzer->GetRecognizerDefaults(&p);
  EXPECT_EQ(p.decisionDelay, 18u);
  EXPECT_FLOAT_EQ(p.speechThreshold, 0.45f);
  EXPECT_EQ(p.penalties[1], -30.0f);
  for (const auto& c : std::vector<std::pair<uint32_t, int32_t>>{{18, 18}, {14, 14}, {64, 64}, {13, 14}, {65, 14}, {0, 14}}) {
    p.decisionDelay = c.first;
    analyzer->SetRecognizerParams(0, &p);
    EXPECT_EQ(analyzer->DecisionDelay(), c.second);
    EXPECT_EQ(analyzer->GetDelayMs(), c.second * 8);
    EXPECT_EQ(recognizer->Params().decisionDelay, static_cast<uint32_t>(c.second));
    EXPECT_EQ(recognizer->Params().decodingFlag, 0u);
  }
}

TEST(LipSyncAnalyzer, BuiltWithItsOwnRecognizer) {
  CLipSyncAnalyzer analyzer;
  analyzer.AttachDefaultMap();
  EXPECT_EQ(analyzer.Recognizer()->FrameCounter(), 10u);
  EXPECT_EQ(analyzer.FilterType(), kVisemeFilterSlew);
  EXPECT_EQ(analyzer.Filter(), nullptr);
  analyzer.SetOutputRate(25);
  LipSyncParams p;
  analyzer.GetRecognizerDefaults(&p);
  analyzer.SetRecognizerParams(0, &p);
  analyzer.SetFilterType(0);
  const int16_t block[64] = {};
  int ready = 0;
  for (int i = 0; i < 50; ++i) ready += analyzer.ProcessFrame(block) == kLipSyncListReady;
  EXPECT_EQ(ready, 10);
  EXPECT_TRUE(analyzer.GetVisemes()->empty());  // digital silence: mouth shut
  // A new session carries the recognizer on; only a missing record resets it.
  analyzer.Flush();
  analyzer.Reset();
  analyzer.SetRecognizerParams(0, &p);
  EXPECT_EQ(analyzer.Recognizer()->FrameCounter(), 60u);
  analyzer.SetRecognizerParams(0, nullptr);
  EXPECT_EQ(analyzer.Recognizer()->FrameCounter(), 0u);
  EXPECT_TRUE(analyzer.IsSpeechLevel());
}

VOX_TEST_LABEL(LipSyncAnalyzer.ParallelConstructionSharesTheGlobalTables, threads);
TEST(LipSyncAnalyzer, ParallelConstructionSharesTheGlobalTables) {
  std::vector<std::thread> threads;
  std::vector<int> columns(6, -1);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&columns, i] {
      CLipSyncAnalyzer analyzer;
      analyzer.AttachDefaultMap();
      const int16_t block[64] = {};
      columns[i] = analyzer.ProcessFrame(block) == kLipSyncPending ? static_cast<int>(GetDefaultVisemeMap().Columns()) : 0;
    });
  for (auto& t : threads) t.join();
  for (int c : columns) EXPECT_EQ(c, 7);
}
