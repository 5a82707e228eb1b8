// The engine's audio stage as a session drives it: the pipeline's format
// groups, its session operations and the lip-sync analyzer's viseme lists.
#pragma once

#include <memory>

#include "common/engine_ports.h"

class CLipSyncAnalyzer;

// *analyzer, when asked for, is the stage's analyzer (for tests).
std::unique_ptr<CAudioPort> CreateLipSyncSessionAudio(CLipSyncAnalyzer** analyzer = nullptr);
