/*
 * Sets the output rate, then the recognizer's own defaults in the mode's decoding, then the
 * filter. The parameter step resets the analyzer before the filter is chosen.
 */
#include "speech/lip_sync_session.h"

#include "speech/lip_sync_analyzer.h"

void StartLipSyncSession(CLipSyncAnalyzer& analyzer, int32_t framesPerSecond, LipSyncMode mode) {
  const bool phonemes = mode == LipSyncMode::Phoneme;
  analyzer.SetOutputRate(framesPerSecond);
  LipSyncParams params{};
  analyzer.GetRecognizerDefaults(&params);
  analyzer.SetRecognizerParams(phonemes ? 1 : 0, &params);
  analyzer.SetFilterType(phonemes ? kVisemeFilterDominant : kVisemeFilterNone);
}
