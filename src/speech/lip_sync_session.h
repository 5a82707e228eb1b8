// How a lip-sync analyzer is set up for one session, in one place for the
// engine's audio pipeline and every tool, benchmark and test that runs the
// analyzer the way a session does.
#pragma once

#include <cstdint>

class CLipSyncAnalyzer;

// The two ways the mouth follows speech.
enum class LipSyncMode : uint8_t {
  Phoneme,      // mouth shapes per recognised phoneme, through the visemes map
  SpeechLevel,  // the voice-activity viseme follows the speech score
};

// The mode a speech-level mode key value selects: 0 is phoneme mode, any
// other value speech level.
constexpr LipSyncMode LipSyncModeOfKey(uint32_t value) {
  return value == 0 ? LipSyncMode::Phoneme : LipSyncMode::SpeechLevel;
}
constexpr uint32_t KeyValueOfLipSyncMode(LipSyncMode mode) { return mode == LipSyncMode::Phoneme ? 0u : 1u; }

// One list per output frame at framesPerSecond, the recognizer's defaults in
// the mode's decoding, and the mode's viseme filter: the dominant-viseme
// filter for phonemes, none for speech level.
void StartLipSyncSession(CLipSyncAnalyzer& analyzer, int32_t framesPerSecond, LipSyncMode mode);
