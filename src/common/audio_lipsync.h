// The engine's audio stage as a context builds it: the pipeline over a
// lip-sync analyzer of its own.
#pragma once

#include <memory>

#include "common/audio_port.h"
#include "speech/lip_sync_analyzer.h"

using CLipSyncLink = CLipSyncAnalyzerLink<CLipSyncAnalyzer, LipSyncParams>;

// *analyzer, when asked for, is the analyzer the session takes its viseme
// lists from (GetVisemes, Flush); the port owns it.
std::unique_ptr<CAudioPipelinePort> CreateLipSyncAudioPort(CLipSyncAnalyzer** analyzer = nullptr);
