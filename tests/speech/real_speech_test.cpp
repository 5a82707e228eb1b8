// Speech-level lip-sync on recorded prompts of the Debian package
// asterisk-core-sounds-en-wav (installed by scripts/setup.sh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/phoneme_recognizer.h"
#include "speech/speech_test_support.h"
#include "support/golden.h"
#include "support/speech_wav.h"
#include "support/speech_prompts.h"

namespace {

std::vector<int16_t> LoadPrompt(const std::string& name) {
  WavData w;
  const bool ok = ReadWavFile(SpeechPromptPath(name), w);
  EXPECT_TRUE(ok) << "missing " << SpeechPromptPath(name) << " (package asterisk-core-sounds-en-wav)";
  EXPECT_EQ(w.sampleRate, 8000u);
  return w.samples;
}

struct ReadyList {
  size_t block;  // the block that completed it
  VisemeList list;
};

// Runs the analyzer as the audio pipeline does for a session, in speech-level
// mode unless asked for phonemes.
std::vector<ReadyList> Analyze(const std::vector<int16_t>& audio, bool flush,
                               LipSyncMode mode = LipSyncMode::SpeechLevel) {
  CLipSyncAnalyzer analyzer;
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, 30, mode);
  std::vector<ReadyList> lists;
  const size_t blocks = audio.size() / 64;
  for (size_t b = 0; b < blocks; ++b)
    if (analyzer.ProcessFrame(&audio[b * 64]) == kLipSyncListReady) lists.push_back({b, *analyzer.GetVisemes()});
  if (flush) lists.push_back({blocks, *analyzer.Flush()});
  return lists;
}

std::string Format(const std::vector<ReadyList>& lists) {
  std::string out;
  for (const ReadyList& r : lists) out += std::to_string(r.block) + " " + ShowVisemes(r.list, 6) + "\n";
  return out;
}

// Block b of the clean audio is speech when within 40 dB of the loudest block.
std::vector<uint8_t> EnergyTruth(const std::vector<int16_t>& audio) {
  const size_t blocks = audio.size() / 64;
  std::vector<double> power(blocks);
  double peak = 0;
  for (size_t b = 0; b < blocks; ++b) {
    for (int i = 0; i < 64; ++i) power[b] += double(audio[b * 64 + i]) * audio[b * 64 + i];
    peak = std::max(peak, power[b]);
  }
  std::vector<uint8_t> truth(blocks);
  for (size_t b = 0; b < blocks; ++b) truth[b] = power[b] > peak * 1e-4;
  return truth;
}

}  // namespace

TEST(RealSpeech, GoldenVisemeListsOfAPrompt) {
  const std::vector<int16_t> audio = LoadPrompt("vm-intro");
  ASSERT_FALSE(audio.empty());
  const std::string actual = Format(Analyze(audio, true));
  const std::string path = std::string(VOX_SOURCE_DIR) + "/tests/speech/data/vm-intro.speech-level.txt";
  if (RegeneratingGoldenFiles()) std::ofstream(path) << actual;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  // Lines compare exactly on block, ids and active flags, weights within 1e-4.
  std::istringstream a(actual), e(expected.str());
  std::string la, le;
  int line = 0;
  while (std::getline(e, le)) {
    ++line;
    ASSERT_TRUE(std::getline(a, la)) << "list " << line << " missing";
    std::istringstream sa(la), se(le);
    std::string ta, te;
    while (se >> te) {
      ASSERT_TRUE(sa >> ta) << "list " << line << ": " << la << " vs " << le;
      unsigned ida, acta, ide, acte;
      float wa, we;
      if (std::sscanf(te.c_str(), "%u:%f:%u", &ide, &we, &acte) == 3) {
        ASSERT_EQ(std::sscanf(ta.c_str(), "%u:%f:%u", &ida, &wa, &acta), 3) << la;
        EXPECT_EQ(ida, ide) << "list " << line;
        EXPECT_EQ(acta, acte) << "list " << line;
        EXPECT_NEAR(wa, we, 1e-4) << "list " << line;
      } else {
        EXPECT_EQ(ta, te) << "list " << line;
      }
    }
    EXPECT_FALSE(sa >> ta) << "list " << line << " has more events: " << la;
  }
  EXPECT_FALSE(std::getline(a, la)) << "more lists than the golden file";
  EXPECT_EQ(line, 177);
}

TEST(RealSpeech, MouthOpensForSpeechAndShutsInSilence) {
  // Three prompts with a second of quiet between them and after them.
  std::vector<int16_t> clean;
  for (const char* name : {"vm-intro", "tt-weasels", "conf-onlyperson"}) {
    const std::vector<int16_t> p = LoadPrompt(name);
    clean.insert(clean.end(), p.begin(), p.end() - p.size() % 64);
    clean.insert(clean.end(), 8000, 0);
  }
  const std::vector<uint8_t> truth = EnergyTruth(clean);
  const std::vector<int16_t> floorNoise = Noise(clean.size(), 3.0, 11);
  const std::vector<int16_t> loudNoise = Noise(clean.size(), 300.0, 12);  // about 20 dB below the speech
  for (const auto* noise : {&floorNoise, &loudNoise}) {
    std::vector<int16_t> audio(clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
      audio[i] = static_cast<int16_t>(std::clamp(int(clean[i]) + int((*noise)[i]), -32768, 32767));
    const std::vector<ReadyList> lists = Analyze(audio, false);
    int speechFrames = 0, open = 0, silentFrames = 0, shut = 0;
    for (const ReadyList& r : lists) {
      // The list describes audio about 19 blocks before the block that completed it.
      const long described = static_cast<long>(r.block) - 19;
      if (described < 8 || described + 8 >= static_cast<long>(truth.size())) continue;
      bool allSpeech = true, allSilent = true;
      for (long b = described - 3; b <= described; ++b) allSpeech = allSpeech && truth[b];
      for (long b = described - 8; b <= described + 8; ++b) allSilent = allSilent && !truth[b];
      const bool isOpen = !r.list.empty() && r.list[0].visemeId == kVisemeVoiceActivity && r.list[0].weight > 0;
      if (allSpeech) {
        ++speechFrames;
        open += isOpen;
      }
      if (allSilent) {
        ++silentFrames;
        shut += !isOpen;
      }
    }
    ASSERT_GT(speechFrames, 100);
    ASSERT_GT(silentFrames, 50);
    EXPECT_GT(open, speechFrames * 8 / 10) << open << " of " << speechFrames;
    EXPECT_GT(shut, silentFrames * 85 / 100) << shut << " of " << silentFrames;
  }
}

// Phoneme mode with the built-in acoustic model on a prompt: "Password
// incorrect. Please enter your password followed by the pound key."
TEST(RealSpeech, PhonemeModeShowsTheMouthShapesOfAPrompt) {
  CPhonemeRecognizer recognizer;
  ASSERT_EQ(recognizer.Init(), 0);
  ASSERT_TRUE(recognizer.HasAcousticModel());

  const std::vector<int16_t> audio = LoadPrompt("auth-incorrect");
  ASSERT_FALSE(audio.empty());
  const std::vector<ReadyList> lists = Analyze(audio, true, LipSyncMode::Phoneme);
  std::set<uint32_t> shown;
  size_t firstShown = audio.size();
  for (const ReadyList& r : lists)
    for (const VisemeEvent& e : r.list)
      if (e.weight > 0.0f) {
        EXPECT_GE(e.visemeId, 1u);
        EXPECT_LE(e.visemeId, 7u);
        shown.insert(e.visemeId);
        firstShown = std::min(firstShown, r.block);
      }
  // The lips close (p, b, m), the teeth show (s, z), the mouth opens.
  EXPECT_TRUE(shown.count(6)) << "closed lips";
  EXPECT_TRUE(shown.count(7)) << "sibilant";
  EXPECT_TRUE(shown.count(1)) << "open";
  EXPECT_GE(shown.size(), 5u);
  // Nothing shows before the decision delay has passed.
  EXPECT_GE(firstShown, 18u);
  // The same audio gives the same lists.
  EXPECT_EQ(Format(lists), Format(Analyze(audio, true, LipSyncMode::Phoneme)));
}
