/*
 * Wraps a heap-held audio pipeline, by default one over a lip-sync analyzer link, and forwards the
 * format calls to it; normalising goes to the shared normaliser without touching the pipeline.
 */
#include "common/engine_audio.h"

CPipelineAudioPort::CPipelineAudioPort()
    : m_pPipeline(std::make_unique<CAudioPipeline>(std::make_unique<CLipSyncLink>())) {}

CPipelineAudioPort::CPipelineAudioPort(std::unique_ptr<CAudioPipeline> pipeline) : m_pPipeline(std::move(pipeline)) {
  // A null pipeline is replaced by the default one, so Pipeline can always dereference it.
  if (!m_pPipeline) m_pPipeline = std::make_unique<CAudioPipeline>(std::make_unique<CLipSyncLink>());
}

int32_t CPipelineAudioPort::NormalizeFormat(AudioDirection direction, int32_t formatId, CAudioFormat& format) {
  return NormalizeAudioFormat(direction, formatId, format);
}

int32_t CPipelineAudioPort::SetInputFormat(int32_t formatId, CAudioFormat& format) {
  return m_pPipeline->SetInputFormat(formatId, format);
}

int32_t CPipelineAudioPort::SetOutputFormat(int32_t formatId, CAudioFormat& format) {
  return m_pPipeline->SetOutputFormat(formatId, format);
}

CAudioFormat CPipelineAudioPort::InputFormat() const { return m_pPipeline->InputFormat(); }
