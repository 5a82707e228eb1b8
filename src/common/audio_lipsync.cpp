#include "common/audio_lipsync.h"

std::unique_ptr<CAudioPipelinePort> CreateLipSyncAudioPort(CLipSyncAnalyzer** analyzer) {
  auto link = std::make_unique<CLipSyncLink>();
  if (analyzer) *analyzer = &link->Get();
  return std::make_unique<CAudioPipelinePort>(std::move(link));
}
