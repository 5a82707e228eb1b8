#include "common/audio_lipsync.h"

std::unique_ptr<CAudioPipelinePort> CreateLipSyncAudioPort(CLipSyncAnalyzer** analyzer) {
  auto block = std::make_unique<CLipSyncBlockAnalyzer>();
  if (analyzer) *analyzer = &block->Analyzer();
  return std::make_unique<CAudioPipelinePort>(std::move(block));
}
