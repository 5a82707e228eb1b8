// Configures a lip-sync analyzer the way the audio pipeline does at the start
// of a session; shared by the evaluation tool, tests and benchmarks.
#pragma once

#include "speech/lip_sync_analyzer.h"

inline void StartLipSyncSession(CLipSyncAnalyzer& analyzer, int32_t fps, bool phonemeMode) {
  analyzer.SetOutputRate(fps);
  LipSyncParams params;
  analyzer.GetRecognizerDefaults(&params);
  analyzer.SetRecognizerParams(phonemeMode ? 1 : 0, &params);
  analyzer.SetFilterType(phonemeMode ? kVisemeFilterDominant : kVisemeFilterNone);
}
