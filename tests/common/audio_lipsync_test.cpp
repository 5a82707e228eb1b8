// The pipeline driving the real lip-sync analyzer through the link, as the
// engine context will wire it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "audio_test_util.h"
#include "common/audio_lipsync.h"
#include "speech/lip_sync_analyzer.h"
#include "voxavatar.h"

namespace {

// Default member initializers run in declaration order: analyzer is still null when
// CreateLipSyncAudio receives its address, and pipeline binds to *owned, so it must stay declared
// after owned.
struct Session {
  CLipSyncAnalyzer* analyzer = nullptr;
  std::unique_ptr<CAudioPipeline> owned = CreateLipSyncAudio(&analyzer);
  CAudioPipeline& pipeline = *owned;
  // Sets 16-bit PCM input with the given channels and rate, and returns the pipeline's result
  // code.
  int32_t SetPcm(uint32_t channels, uint32_t rate) {
    CAudioFormat f;
    f.channels = channels;
    f.rate = rate;
    f.bitsPerSample = 16;
    return pipeline.SetInputFormat(kAudioFormatPcm, f);
  }
  // Feeds like the session loop; returns the lists completed.
  int32_t Feed(const std::vector<uint8_t>& audio, std::vector<VisemeList>* lists) {
    // Each KO_OK call completes one list and is counted. KO_NEED_MORE_DATA ends the loop and
    // leaves the untaken tail unfed. No flush is made, so a partial last list is never counted.
    int32_t ready = 0;
    for (size_t at = 0; at < audio.size();) {
      uint32_t consumed = 0;
      const int32_t r =
          pipeline.ProcessAudio(audio.data() + at, static_cast<uint32_t>(audio.size() - at), &consumed);
      EXPECT_TRUE(r == KO_OK || r == KO_NEED_MORE_DATA) << r;
      at += consumed;
      if (r != KO_OK) break;
      ++ready;
      if (lists) lists->push_back(*analyzer->GetVisemes());
    }
    return ready;
  }
};

// One second of audio makes about 125 analysis blocks. At 25 fps that is 5 blocks per list, so 124
// finished blocks give 124 / 5 = 24 lists. Restarting at 30 fps gives 4 blocks per list and clears
// the block counter.
TEST(AudioLipSync, ListsFollowTheBlockClockAtTheOutputRate) {
  Session s;
  ASSERT_EQ(s.SetPcm(2, 44100), KO_OK);
  s.pipeline.Start(LipSyncMode::Phoneme, 25.0f, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s.analyzer->FramesPerOutput(), 5);
  EXPECT_EQ(s.analyzer->FilterType(), kVisemeFilterDominant);
  EXPECT_FALSE(s.analyzer->IsSpeechLevel());
  const auto audio = audiotest::Tone(44100, 2, 16, 44100, 220.0, 0.3);
  const int32_t ready = s.Feed(audio, nullptr);
  EXPECT_EQ(s.pipeline.BlockCounter(), 124u);  // the 125th block waits for the flush
  EXPECT_EQ(ready, 124 / 5);
  s.pipeline.Start(LipSyncMode::SpeechLevel, 30.0f, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(s.analyzer->IsSpeechLevel());
  EXPECT_EQ(s.analyzer->FramesPerOutput(), 4);
  EXPECT_EQ(s.pipeline.BlockCounter(), 0u);
}

TEST(AudioLipSync, SpeechAt48kRaisesVoiceActivity) {
  // Makes real speech with flite, converts it with sox to raw 48 kHz stereo 16-bit, and skips the
  // test when either tool is missing.
  if (std::system("command -v flite >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "flite or sox not available";
  }
  const std::filesystem::path dir = std::filesystem::path(VOX_BINARY_DIR) / "audio_reference";
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "lipsync.wav").string(), raw = (dir / "lipsync_48k.raw").string();
  ASSERT_EQ(std::system(("flite -t \"Hello there, how are you today?\" -o " + wav + " >/dev/null 2>&1 && sox " +
                         wav + " -t raw -r 48000 -c 2 -e signed-integer -b 16 " + raw + " >/dev/null 2>&1")
                            .c_str()),
            0);
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // More than one second of audio: 48000 frames of 4 bytes each.
  ASSERT_GT(audio.size(), 48000u * 4);

  Session s;
  ASSERT_EQ(s.SetPcm(2, 48000), KO_OK);
  s.pipeline.Start(LipSyncMode::SpeechLevel, 25.0f, nullptr, nullptr, nullptr, nullptr);
  std::vector<VisemeList> lists;
  s.Feed(audio, &lists);
  float loudest = 0.0f;
  for (const VisemeList& list : lists) {
    for (const VisemeEvent& e : list) {
      // In speech-level mode every event carries viseme 16; only the weight varies, and some
      // weight must rise above zero.
      EXPECT_EQ(e.visemeId, 16u);
      loudest = std::max(loudest, e.weight);
    }
  }
  EXPECT_GT(loudest, 0.0f);
  // Without a flush, the stored lists match the whole groups of 5 blocks that were fed.
  EXPECT_EQ(static_cast<size_t>(s.pipeline.BlockCounter() / 5), lists.size());
}

}  // namespace
