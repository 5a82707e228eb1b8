/*
 * Builds the audio pipeline around its own lip-sync block analyzer.
 */
#include "common/audio_lipsync.h"

std::unique_ptr<CAudioPipeline> CreateLipSyncAudio(CLipSyncAnalyzer** analyzer) {
  auto block = std::make_unique<CLipSyncBlockAnalyzer>();
  if (analyzer != nullptr) *analyzer = &block->Analyzer();
  return std::make_unique<CAudioPipeline>(std::move(block));
}
