// The engine's audio stage as a context builds it: the pipeline over a
// lip-sync analyzer of its own.
#pragma once

#include <memory>

#include "common/audio_pipeline.h"
#include "speech/speech.h"

// The lip-sync analyzer seen as the pipeline's block analyzer.
class CLipSyncBlockAnalyzer final : public CAudioBlockAnalyzer {
public:
  CLipSyncAnalyzer& Analyzer() { return m_analyzer; }

  void AttachDefaultMap() override { m_analyzer.AttachDefaultMap(); }
  void StartSession(int32_t framesPerSecond, LipSyncMode mode) override {
    StartLipSyncSession(m_analyzer, framesPerSecond, mode);
  }
  bool ProcessFrame(const int16_t* samples) override { return m_analyzer.ProcessFrame(samples) == kLipSyncListReady; }
  void Reset() override { m_analyzer.Reset(); }
  const VisemeList* GetVisemes() const override { return m_analyzer.GetVisemes(); }
  const VisemeList* Flush() override { return m_analyzer.Flush(); }

private:
  CLipSyncAnalyzer m_analyzer;
};

// *analyzer, when asked for, is the pipeline's analyzer (for tests); the
// pipeline owns it.
std::unique_ptr<CAudioPipeline> CreateLipSyncAudio(CLipSyncAnalyzer** analyzer = nullptr);
