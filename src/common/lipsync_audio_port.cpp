/*
 * Adapts the lip-sync audio port to the session's CAudioPort interface. Format calls go straight
 * to the port, session calls (start, process, stop, block counter) go to the port's pipeline, and
 * viseme calls go to the analyzer the port reported when it was built. The factory can also hand
 * that analyzer pointer out beside the owning stage.
 */
#include "common/lipsync_audio_port.h"

#include "common/audio_lipsync.h"

namespace {

class CLipSyncSessionAudio final : public CAudioPort {
public:
  // CreateLipSyncAudioPort writes m_pAnalyzer while m_port is being built. m_pAnalyzer is declared
  // before m_port, so its nullptr initialiser runs first and does not overwrite what the port
  // writes; reordering the two members would lose the analyzer.
  CLipSyncSessionAudio() : m_port(CreateLipSyncAudioPort(&m_pAnalyzer)) {}

  CLipSyncAnalyzer* Analyzer() { return m_pAnalyzer; }

  int32_t NormalizeFormat(AudioDirection direction, int32_t formatId, AudioFormatWords& format) override {
    return m_port->NormalizeFormat(direction, formatId, format);
  }
  int32_t SetInputFormat(int32_t formatId, AudioFormatWords& format) override {
    return m_port->SetInputFormat(formatId, format);
  }
  int32_t SetOutputFormat(int32_t formatId, AudioFormatWords& format) override {
    return m_port->SetOutputFormat(formatId, format);
  }
  AudioFormatWords InputFormat() const override { return m_port->InputFormat(); }

  int32_t Start(LipSyncMode mode, float fps, koAudioCallback output, void* outputUser, koAudioCallback input,
                void* inputUser) override {
    // Start, ProcessAudio, Stop and BlockCounter all reach the same pipeline object, so they act
    // on one running session.
    return m_port->Pipeline().Start(mode, fps, output, outputUser, input, inputUser);
  }
  int32_t ProcessAudio(const uint8_t* data, uint32_t size, uint32_t* consumed) override {
    return m_port->Pipeline().ProcessAudio(data, size, consumed);
  }
  int32_t Stop() override { return m_port->Pipeline().Stop(); }
  uint32_t BlockCounter() const override { return m_port->Pipeline().BlockCounter(); }
  // GetVisemes and FlushVisemes bypass the pipeline and read from the analyzer directly.
  const VisemeList* GetVisemes() override { return m_pAnalyzer->GetVisemes(); }
  const VisemeList* FlushVisemes() override { return m_pAnalyzer->Flush(); }

private:
  CLipSyncAnalyzer* m_pAnalyzer = nullptr;
  std::unique_ptr<CAudioPipelinePort> m_port;
};

}  // namespace

std::unique_ptr<CAudioPort> CreateLipSyncSessionAudio(CLipSyncAnalyzer** analyzer) {
  auto stage = std::make_unique<CLipSyncSessionAudio>();
  // Filled before the stage is returned; the caller gets a plain pointer alongside the owning
  // unique_ptr.
  if (analyzer != nullptr) *analyzer = stage->Analyzer();
  return stage;
}
