// The sample avatar talking in speech-level mode: recorded prompts go through
// the lip-sync analyzer as the engine runs it (25 frames a second), and each
// frame's voice-activity weight drives the avatar as the session does. The
// mouth must open and nearly close like syllables while the weight carries
// voice, and shut at once in pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "avatar/avatar_runtime.h"
#include "avatar/sample/sample_avatar_fixture.h"
#include "avatar/script/script_machine.h"
#include "speech/lip_sync_analyzer.h"
#include "speech/lip_sync_session.h"
#include "speech/speech_test_support.h"
#include "support/speech_prompts.h"
#include "support/speech_wav.h"

namespace sample_avatar {
namespace {

constexpr int kFps = 25;
constexpr float kFramePeriodMs = 1000.0f / kFps;
constexpr uint32_t kVoiceActivity = 16;

std::vector<int16_t> LoadPrompt(const std::string& prompt) {
  WavData wav;
  const bool read = ReadWavFile(SpeechPromptPath(prompt), wav);
  EXPECT_TRUE(read) << "missing " << SpeechPromptPath(prompt) << " (package asterisk-core-sounds-en-wav)";
  EXPECT_EQ(wav.sampleRate, 8000u);
  return wav.samples;
}

// The voice-activity weight of each output frame (0 where the list has none).
std::vector<float> SpeechLevelWeights(const std::vector<int16_t>& samples) {
  CLipSyncAnalyzer analyzer;
  analyzer.AttachDefaultMap();
  StartLipSyncSession(analyzer, kFps, LipSyncMode::SpeechLevel);
  std::vector<float> weights;
  for (size_t at = 0; at + 64 <= samples.size(); at += 64) {
    if (analyzer.ProcessFrame(&samples[at]) != kLipSyncListReady) continue;
    float weight = 0.0f;
    for (const VisemeEvent& event : *analyzer.GetVisemes())
      if (event.visemeId == kVoiceActivity) weight = event.weight;
    weights.push_back(weight);
  }
  return weights;
}

// Turns of direction of a series, counting only swings of at least `swing`
// from the last extreme.
int Reversals(const std::vector<int>& series, int swing) {
  int turns = 0, direction = 0;
  int extreme = series.empty() ? 0 : series.front();
  for (const int value : series) {
    if (direction >= 0 && value > extreme) extreme = value;
    if (direction <= 0 && value < extreme) extreme = value;
    if (direction == 0 && series.front() - value >= swing) direction = -1;
    if (direction == 0 && value - series.front() >= swing) direction = 1;
    if (direction == 1 && extreme - value >= swing) {
      ++turns;
      direction = -1;
      extreme = value;
    } else if (direction == -1 && value - extreme >= swing) {
      ++turns;
      direction = 1;
      extreme = value;
    }
  }
  return turns;
}

class SampleAvatarSpeech : public SampleAvatar {
protected:
  // The script's own measure of the speech-level mouth per frame: 0 shut, 1
  // the full opening.
  std::vector<float> ScriptOpenings(const std::vector<float>& weights) {
    Begin(true, kFramePeriodMs);
    CScriptMachine* machine = m_renderer.Runtime().ScriptMachine();
    int32_t index = -1;
    EXPECT_TRUE(machine != nullptr && machine->FindVariable("mouth_open", index));
    std::vector<float> openings;
    for (const float weight : weights) {
      FrameWith(weight > 0.0f ? kVoiceActivity : 0, weight);
      ScriptVariable variable;
      openings.push_back(machine != nullptr && machine->GetVariableInfo(index, variable) ? variable.value : 1.0f);
    }
    m_renderer.End();
    return openings;
  }

  // The mouth's opening per frame for the given weights.
  std::vector<int> Openings(const std::vector<float>& weights) {
    Begin(true, kFramePeriodMs);
    std::vector<int> openings;
    for (const float weight : weights) {
      FrameWith(weight > 0.0f ? kVoiceActivity : 0, weight);
      openings.push_back(Opening());
    }
    m_renderer.End();
    return openings;
  }
};

struct Stretch {
  size_t from, to;  // frames [from, to)
  bool voice;
};

std::vector<Stretch> Stretches(const std::vector<float>& weights) {
  std::vector<Stretch> runs;
  for (size_t i = 0; i < weights.size();) {
    size_t j = i;
    while (j < weights.size() && (weights[j] > 0.0f) == (weights[i] > 0.0f)) ++j;
    runs.push_back({i, j, weights[i] > 0.0f});
    i = j;
  }
  return runs;
}

// Over real speech: in every stretch of a second or more of voice the opening
// turns at least three times a second, each swing a quarter of the stretch's
// widest opening or more, so the mouth opens and nearly closes again rather
// than holding; from the second frame of every pause of 150 ms or more the
// mouth is shut.
TEST_F(SampleAvatarSpeech, TalksInSyllablesAndShutsInPauses) {
  int stretches = 0, pauses = 0;
  for (const char* prompt : {"vm-intro", "vm-options"}) {
    SCOPED_TRACE(prompt);
    const std::vector<float> weights = SpeechLevelWeights(LoadPrompt(prompt));
    const std::vector<int> openings = Openings(weights);
    ASSERT_EQ(openings.size(), weights.size());
    for (const Stretch& run : Stretches(weights)) {
      const double seconds = static_cast<double>(run.to - run.from) / kFps;
      if (run.voice && seconds >= 1.0) {
        ++stretches;
        const std::vector<int> part(openings.begin() + static_cast<long>(run.from),
                                    openings.begin() + static_cast<long>(run.to));
        const int widest = *std::max_element(part.begin(), part.end());
        EXPECT_GT(widest, 100) << "frames " << run.from << " to " << run.to;
        EXPECT_GE(Reversals(part, std::max(widest / 4, 15)), 3.0 * seconds)
            << "frames " << run.from << " to " << run.to;
      } else if (!run.voice && seconds >= 0.15) {
        ++pauses;
        for (size_t k = run.from + 1; k < run.to; ++k) EXPECT_EQ(openings[k], 0) << "pause frame " << k;
      }
    }
  }
  EXPECT_GE(stretches, 5);
  EXPECT_GE(pauses, 5);
}

// A 0.4 s pause between recorded words, a breath in it, over a hiss 50 dB
// under the speech: from 120 ms into the pause to its end (as the mouth
// shows it, 136 ms late) the mouth opens at most a fifth of its full
// opening.
TEST_F(SampleAvatarSpeech, AtMostAFifthOpenInAPauseBetweenWords) {
  const std::vector<int16_t> clean = LoadPrompt("conf-adminmenu-162");
  ASSERT_GT(clean.size(), 8000u * 16u);
  const std::vector<float> openings = ScriptOpenings(SpeechLevelWeights(WithNoise(clean, 50.0, 3)));
  const int from = (14856 + 120 + 136) / 40, to = (15256 + 136) / 40 - 1;
  ASSERT_LT(to, static_cast<int>(openings.size()));
  for (int k = from; k < to; ++k) EXPECT_LE(openings[static_cast<size_t>(k)], 0.2f) << "frame " << k;
}

// Where the weight varies with the voice the opening follows it: a weak
// voice opens the mouth much less than a strong one.
TEST_F(SampleAvatarSpeech, OpeningFollowsTheWeight) {
  auto widest = [this](float weight) {
    const std::vector<int> openings = Openings(std::vector<float>(2 * kFps, weight));
    return *std::max_element(openings.begin(), openings.end());
  };
  const int strong = widest(0.9f), middle = widest(0.65f), weak = widest(0.45f);
  EXPECT_GT(strong, 150);
  EXPECT_LT(middle, strong * 3 / 4);
  EXPECT_LT(weak, middle * 3 / 4);
  EXPECT_GT(weak, 0);
}

// A steady voice still gives syllables of changing length: the frames from
// one widest opening to the next differ, so no fixed beat shows.
TEST_F(SampleAvatarSpeech, SyllablesKeepNoFixedBeat) {
  const std::vector<int> openings = Openings(std::vector<float>(6 * kFps, 0.85f));
  std::vector<int> peaks;
  for (size_t i = 1; i + 1 < openings.size(); ++i)
    if (openings[i] > openings[i - 1] && openings[i] >= openings[i + 1]) peaks.push_back(static_cast<int>(i));
  std::vector<int> gaps;
  for (size_t i = 1; i < peaks.size(); ++i) gaps.push_back(peaks[i] - peaks[i - 1]);
  ASSERT_GE(gaps.size(), 15u) << "3 to 6 syllables a second";
  ASSERT_LE(gaps.size(), 36u);
  std::vector<int> lengths = gaps;
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  EXPECT_GE(lengths.size(), 3u);
  EXPECT_GE(lengths.back() - lengths.front(), 2);
  // Nor does the same run of syllable lengths come back a few syllables on.
  for (size_t period = 1; period <= 4; ++period) {
    int same = 0;
    for (size_t i = period; i < gaps.size(); ++i) same += gaps[i] == gaps[i - period];
    EXPECT_LT(same, static_cast<int>(gaps.size() - period) * 3 / 4) << "period " << period;
  }
}

}  // namespace
}  // namespace sample_avatar
