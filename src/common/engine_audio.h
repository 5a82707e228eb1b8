// The context's audio stage: the audio pipeline with its lip-sync analyzer,
// seen through the engine's audio interface.
#pragma once

#include <memory>

#include "common/audio_pipeline.h"
#include "common/engine_ports.h"
#include "speech/lip_sync_analyzer.h"

using CLipSyncLink = CLipSyncAnalyzerLink<CLipSyncAnalyzer, LipSyncParams>;

class CPipelineAudioPort final : public CAudioPort {
public:
  CPipelineAudioPort();
  // Over a pipeline built elsewhere (tests hand in their own analyzer).
  explicit CPipelineAudioPort(std::unique_ptr<CAudioPipeline> pipeline);

  int32_t NormalizeFormat(AudioDirection direction, int32_t formatId, CAudioFormat& format) override;
  int32_t SetInputFormat(int32_t formatId, CAudioFormat& format) override;
  int32_t SetOutputFormat(int32_t formatId, CAudioFormat& format) override;
  CAudioFormat InputFormat() const override;

  // The session drives the pipeline and reads the analyzer's lists.
  CAudioPipeline& Pipeline() { return *m_pPipeline; }

private:
  std::unique_ptr<CAudioPipeline> m_pPipeline;
};
