// The audio pipeline as the engine context sees it: the format groups go
// through CAudioPort, the session reaches the pipeline itself.
#pragma once

#include <memory>

#include "common/audio_pipeline.h"
#include "common/engine_ports.h"

class CAudioPipelinePort final : public CAudioPort {
public:
  explicit CAudioPipelinePort(std::unique_ptr<CAudioBlockAnalyzer> analyzer);

  int32_t NormalizeFormat(AudioDirection direction, int32_t formatId, AudioFormatWords& format) override;
  int32_t SetInputFormat(int32_t formatId, AudioFormatWords& format) override;
  int32_t SetOutputFormat(int32_t formatId, AudioFormatWords& format) override;
  AudioFormatWords InputFormat() const override;

  CAudioPipeline& Pipeline() { return m_pipeline; }

private:
  CAudioPipeline m_pipeline;
};

CAudioFormat ToAudioFormat(const AudioFormatWords& words);
AudioFormatWords ToFormatWords(const CAudioFormat& format);
