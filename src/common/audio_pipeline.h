// The context's audio stage: host audio in the input format is brought to
// 8000 Hz mono 16-bit, cut into 64-sample blocks (8 ms) for the lip-sync
// analyzer, and counted; the block count is the session's audio clock. With
// an output-audio callback set, the consumed input also goes back to the host
// as received and converted to the output format.
#pragma once

#include <cstdint>
#include <memory>

#include "common/audio_codec.h"
#include "common/audio_converter.h"
#include "common/audio_format.h"
#include "common/engine_ports.h"
#include "speech/speech.h"
#include "voxavatar.h"

// What the pipeline needs of the lip-sync analyzer.
class CAudioBlockAnalyzer {
public:
  virtual ~CAudioBlockAnalyzer() = default;
  virtual void AttachDefaultMap() = 0;
  // Sets the analysis up for a session (see StartLipSyncSession).
  virtual void StartSession(int32_t framesPerSecond, LipSyncMode mode) = 0;
  // One 64-sample block; true when it completed a viseme list.
  virtual bool ProcessFrame(const int16_t* samples) = 0;
  virtual void Reset() = 0;
  // The ready list, and the last one made from what is pending.
  virtual const VisemeList* GetVisemes() const = 0;
  virtual const VisemeList* Flush() = 0;
};

// 0 or the converter's failure (-10301 the pair cannot be converted, -10305
// out of memory). Equal layouts release the converter: bytes pass unchanged.
int32_t BuildAudioConverter(CAudioConverter& converter, const CAudioFormat& source,
                            const CAudioFormat& target, int32_t outputBlockBytes);

class CAudioPipeline final : public CAudioPort {
public:
  static constexpr int32_t kBlockSamples = ::kBlockSamples;
  static constexpr int32_t kBlockBytes = kBlockSamples * 2;
  static constexpr int32_t kDeliveryBytes = 8192;

  // The pipeline owns the analyzer; without one, blocks are still cut and
  // counted but no viseme list ever completes.
  explicit CAudioPipeline(std::unique_ptr<CAudioBlockAnalyzer> analyzer = nullptr);
  ~CAudioPipeline() override;
  CAudioPipeline(const CAudioPipeline&) = delete;
  CAudioPipeline& operator=(const CAudioPipeline&) = delete;

  // Both formats the speech format, callbacks and counters zero.
  void SetDefaultFormats();
  // Slots and converters released, nothing ready, default formats.
  void Clear();

  // The input-audio group. requested is normalised in place. 0; -10301 id 1
  // or 5, or a rate that cannot be brought to 8000 Hz; -10302 coded ids;
  // -10304 no channels; -10305 out of memory; -10307 unknown id.
  int32_t SetInputFormat(int32_t formatId, CAudioFormat& requested) override;
  // The output-audio group. requested is normalised in place. 0; -10301 for
  // ids 1, 2, 3, 6 and for a rate the current input cannot be converted to
  // (the output then stays 8000 Hz mono 16-bit); -10302 ids 4, 5, 7, 8, 9;
  // -10307 unknown id.
  int32_t SetOutputFormat(int32_t formatId, CAudioFormat& requested) override;

  // Session start: reset, callbacks, analyzer configuration. Always 0.
  int32_t Start(LipSyncMode mode, float framesPerSecond, koAudioCallback outputCallback,
                void* outputUserData, koAudioCallback inputCallback, void* inputUserData) override;
  // Session end. Always 0.
  int32_t Stop() override;
  void Reset();

  // 0 when a block completed a viseme list (the call stops there; *consumed
  // tells how far), 10301 when the call's audio is used up, -10303 when the
  // input is not ready, -10302 for null data with a size. Size 0 flushes.
  // Speech-format input takes whole blocks only; the samples of a shorter
  // tail are kept aside (not consumed: the host passes them again in front of
  // its next audio) so that a flush right after still analyses them, padded,
  // and hands them to the audio callbacks.
  int32_t ProcessAudio(const uint8_t* data, uint32_t size, uint32_t* consumed) override;

  // Stores the callbacks and zeroes the counters.
  void SetCallbacks(koAudioCallback outputCallback, void* outputUserData, koAudioCallback inputCallback,
                    void* inputUserData);
  void ResetCounters();

  uint32_t BlockCounter() const override { return m_blockCounter; }
  uint64_t OutputSampleCounter() const { return m_outputSamples; }
  CAudioFormat InputFormat() const override { return m_inputFormat; }
  const CAudioFormat& OutputFormat() const { return m_outputFormat; }
  bool InputReady() const { return m_inputReady != 0; }
  bool OutputReady() const { return m_outputReady != 0; }
  CAudioBlockAnalyzer* Analyzer() { return m_analyzer.get(); }
  // The analyzer's lists (none without an analyzer).
  const VisemeList* GetVisemes() const override { return m_analyzer ? m_analyzer->GetVisemes() : nullptr; }
  const VisemeList* FlushVisemes() override { return m_analyzer ? m_analyzer->Flush() : nullptr; }
  const CAudioConverter& InputConverter() const { return m_inputConverter; }
  const CAudioConverter& OutputConverter() const { return m_outputConverter; }

private:
  int32_t ProcessBlocks(const uint8_t* data, uint32_t size, uint32_t* consumed, bool flush);
  int32_t DeliverAudio(const uint8_t* data, uint32_t bytes);
  int32_t PrepareOutput();
  void TearDownInput();
  bool FeedBlock(const int16_t* block);
  bool FeedTail();

  CAudioFormat m_inputFormat;
  CAudioFormat m_outputFormat;
  koAudioCallback m_outputCallback = nullptr;
  void* m_outputUserData = nullptr;
  koAudioCallback m_inputCallback = nullptr;
  void* m_inputUserData = nullptr;
  uint32_t m_blockCounter = 0;
  uint64_t m_outputSamples = 0;
  std::unique_ptr<CAudioBlockAnalyzer> m_analyzer;
  CAudioDecoderSlot m_decoderSlot;
  CAudioEncoderSlot m_encoderSlot;
  CAudioConverter m_inputConverter;
  CAudioConverter m_outputConverter;
  uint8_t m_inputReady = 0;
  uint8_t m_outputReady = 0;
  bool m_outputRefusalLogged = false;
  // The last call's tail of whole samples under one block (speech-format
  // input only); a later call with audio replaces it.
  uint8_t m_tail[kBlockBytes] = {};
  uint32_t m_tailBytes = 0;
};
