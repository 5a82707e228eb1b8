#include "common/audio_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace {

// Convert takes a signed byte count; bigger host chunks go in slices.
constexpr uint32_t kMaxSlice = 1u << 30;

// Reset flushes converters into scratch until they run dry; each pass takes
// at least one buffered sample, so a block's worth of passes always ends it.
constexpr int32_t kMaxFlushPasses = 1 << 17;

int32_t TruncateRate(float framesPerSecond) {
  if (!(framesPerSecond == framesPerSecond)) return 0;
  return static_cast<int32_t>(std::clamp(framesPerSecond, -1.0e9f, 1.0e9f));
}

void DrainConverter(CAudioConverter& converter, int16_t* scratch, int32_t scratchBytes) {
  if (!converter.IsBuilt()) return;
  uint32_t produced = 0;
  for (int32_t pass = 0; pass < kMaxFlushPasses; ++pass) {
    converter.Flush(scratch, scratchBytes, &produced);
    if (produced == 0) break;
  }
  // A pass that produced nothing may leave a few samples; the next session
  // must not start with them.
  converter.DropPending();
}

}  // namespace

int32_t BuildAudioConverter(CAudioConverter& converter, const CAudioFormat& source,
                            const CAudioFormat& target, int32_t outputBlockBytes) {
  if (source.SameLayout(target)) {
    converter.Release();
    return KO_OK;
  }
  const uint32_t bytesPerFrame = source.bitsPerSample * source.channels / 8;
  const int32_t channels = static_cast<int32_t>(std::min<uint32_t>(source.channels, 1u << 16));
  const int32_t rate = static_cast<int32_t>(std::min<uint32_t>(source.rate, 1u << 30));
  int32_t result;
  if (target.channels == 1 && target.bitsPerSample == 16 && target.rate == kSpeechRate &&
      outputBlockBytes == CAudioPipeline::kBlockBytes) {
    result = converter.InitTo8k(rate, bytesPerFrame, channels, CAudioPipeline::kBlockBytes, 1);
  } else {
    result = converter.Init(rate, bytesPerFrame, channels, outputBlockBytes,
                            static_cast<int32_t>(std::min<uint32_t>(target.rate, 1u << 30)), 1);
  }
  if (result < 0) return result;
  return converter.IsBuilt() ? KO_OK : KO_ERR_OUT_OF_MEMORY;
}

CAudioPipeline::CAudioPipeline(std::unique_ptr<CAudioBlockAnalyzer> analyzer)
    : m_analyzer(std::move(analyzer)) {
  SetDefaultFormats();
  if (m_analyzer) m_analyzer->AttachDefaultMap();
}

CAudioPipeline::~CAudioPipeline() { Clear(); }

void CAudioPipeline::SetDefaultFormats() {
  m_inputFormat = SpeechAudioFormat();
  m_outputFormat = SpeechAudioFormat();
  m_outputCallback = nullptr;
  m_outputUserData = nullptr;
  m_inputCallback = nullptr;
  m_inputUserData = nullptr;
  ResetCounters();
}

void CAudioPipeline::Clear() {
  m_decoderSlot.Release();
  m_encoderSlot.Release();
  m_inputConverter.Release();
  m_outputConverter.Release();
  m_inputReady = 0;
  m_outputReady = 0;
  m_inputFormat = SpeechAudioFormat();
  m_outputFormat = SpeechAudioFormat();
  ResetCounters();
}

void CAudioPipeline::TearDownInput() {
  m_inputConverter.Release();
  m_decoderSlot.Release();
  m_inputReady = 0;
  m_outputReady = 0;
  m_inputFormat = SpeechAudioFormat();
  m_outputRefusalLogged = false;
  m_tailBytes = 0;
}

int32_t CAudioPipeline::SetInputFormat(int32_t formatId, CAudioFormat& requested) {
  const int32_t normalized = NormalizeAudioFormat(AudioDirection::Input, formatId, requested);
  if (normalized < 0) return normalized;
  if (m_decoderSlot.GetFormatId() == formatId && requested.SameLayout(m_inputFormat)) {
    m_inputReady = 1;
    return KO_OK;
  }
  TearDownInput();
  switch (formatId) {
    case kAudioFormatPcm: {
      if (requested.channels == 0) return KO_ERR_INVALID_VALUE;
      const int32_t result = BuildAudioConverter(m_inputConverter, requested, SpeechAudioFormat(), kBlockBytes);
      if (result < 0) return result;
      m_inputReady = 1;
      m_inputFormat = requested;
      return KO_OK;
    }
    case kAudioFormatNone:
    case 5:
      return KO_ERR_FORMAT;
    default:
      return m_decoderSlot.Setup(formatId, requested);
  }
}

int32_t CAudioPipeline::SetOutputFormat(int32_t formatId, CAudioFormat& requested) {
  const int32_t normalized = NormalizeAudioFormat(AudioDirection::Output, formatId, requested);
  if (normalized < 0) return normalized;
  m_outputConverter.Release();
  m_encoderSlot.Release();
  m_outputReady = 0;
  m_outputFormat = SpeechAudioFormat();
  m_outputRefusalLogged = false;
  switch (formatId) {
    case kAudioFormatPcm:
      // A rate the resampler cannot reach from the current input falls back
      // to the speech format, as refused output formats do.
      if (!CAudioConverter::CanResample(static_cast<int32_t>(m_inputFormat.rate),
                                        static_cast<int32_t>(requested.rate))) {
        return KO_ERR_FORMAT;
      }
      m_outputFormat = requested;
      return KO_OK;
    case kAudioFormatNone:
    case 2:
    case 3:
    case 6:
      return KO_ERR_FORMAT;
    case 9:
      return KO_ERR_MISSING;
    default:
      return m_encoderSlot.Setup(formatId, requested);
  }
}

int32_t CAudioPipeline::Start(LipSyncMode mode, float framesPerSecond, koAudioCallback outputCallback,
                              void* outputUserData, koAudioCallback inputCallback, void* inputUserData) {
  Reset();
  SetCallbacks(outputCallback, outputUserData, inputCallback, inputUserData);
  if (m_analyzer) m_analyzer->StartSession(TruncateRate(framesPerSecond), mode);
  return KO_OK;
}

int32_t CAudioPipeline::Stop() {
  Reset();
  return KO_OK;
}

void CAudioPipeline::Reset() {
  int16_t scratch[512];
  DrainConverter(m_inputConverter, scratch, kBlockBytes);
  DrainConverter(m_outputConverter, scratch, static_cast<int32_t>(sizeof scratch));
  m_decoderSlot.Reset();
  m_encoderSlot.Reset(m_outputFormat);
  m_tailBytes = 0;
  ResetCounters();
  if (m_analyzer) m_analyzer->Reset();
}

void CAudioPipeline::SetCallbacks(koAudioCallback outputCallback, void* outputUserData, koAudioCallback inputCallback,
                                  void* inputUserData) {
  m_outputCallback = outputCallback;
  m_outputUserData = outputUserData;
  m_inputCallback = inputCallback;
  m_inputUserData = inputUserData;
  ResetCounters();
}

void CAudioPipeline::ResetCounters() {
  m_blockCounter = 0;
  m_outputSamples = 0;
}

int32_t CAudioPipeline::ProcessAudio(const uint8_t* data, uint32_t size, uint32_t* consumed) {
  uint32_t taken = 0;
  if (consumed == nullptr) consumed = &taken;
  *consumed = 0;
  if (data == nullptr && size > 0) return KO_ERR_MISSING;
  return ProcessBlocks(data, size, consumed, size == 0);
}

bool CAudioPipeline::FeedBlock(const int16_t* block) {
  ++m_blockCounter;
  return m_analyzer && m_analyzer->ProcessFrame(block);
}

// The closing call's share of a tail the host could not make a block of:
// padded with its last sample as a converter's last block is, analysed, and
// handed to the audio callbacks, so the end of the speech is not lost.
bool CAudioPipeline::FeedTail() {
  const uint32_t tailBytes = m_tailBytes;
  m_tailBytes = 0;
  int16_t block[kBlockSamples];
  const uint32_t count = tailBytes / 2;
  std::memcpy(block, m_tail, tailBytes);
  std::fill(block + count, block + kBlockSamples, block[count - 1]);
  const bool listCompleted = FeedBlock(block);
  if (m_outputCallback) DeliverAudio(m_tail, tailBytes);
  return listCompleted;
}

int32_t CAudioPipeline::ProcessBlocks(const uint8_t* data, uint32_t size, uint32_t* consumed, bool flush) {
  *consumed = 0;
  int32_t result = KO_NEED_MORE_DATA;
  if (!m_inputReady) {
    // Only a decoder could name the input format now, and none is built in.
    const int32_t query = m_decoderSlot.QueryFormat(m_inputFormat);
    if (query < 0) return query;
    const int32_t built = BuildAudioConverter(m_inputConverter, m_inputFormat, SpeechAudioFormat(), kBlockBytes);
    if (built < 0) return built;
    m_inputReady = 1;
    m_outputReady = 0;
  }
  const uint8_t* const callData = data;
  if (flush) {
    // A list completed by the tail ends this call; the next flush call
    // finds the pipeline empty and closes the deliveries.
    if (m_tailBytes > 0 && FeedTail()) return KO_OK;
  } else {
    m_tailBytes = 0;  // any tail comes again at the front of this audio
  }
  int16_t block[kBlockSamples];
  for (;;) {
    const int16_t* samples = block;
    if (m_inputConverter.IsBuilt()) {
      uint32_t produced = 0;
      if (flush) {
        m_inputConverter.Flush(block, kBlockBytes, &produced);
      } else {
        uint32_t taken = 0;
        m_inputConverter.Convert(data, static_cast<int32_t>(std::min(size, kMaxSlice)), block, kBlockBytes,
                                 &taken, &produced);
        *consumed += taken;
        data += taken;
        size -= taken;
      }
      if (produced == 0) break;
      // A short block is filled up with its last sample.
      const uint32_t count = produced / 2;
      std::fill(block + count, block + kBlockSamples, block[count - 1]);
    } else {
      if (flush) break;
      if (size < static_cast<uint32_t>(kBlockBytes)) {
        m_tailBytes = size & ~1u;  // whole samples only
        std::memcpy(m_tail, data, m_tailBytes);
        break;
      }
      // Already the speech format: the caller's bytes are the block.
      if (reinterpret_cast<uintptr_t>(data) % alignof(int16_t) == 0) {
        samples = reinterpret_cast<const int16_t*>(data);
      } else {
        std::memcpy(block, data, kBlockBytes);
      }
      *consumed += kBlockBytes;
      data += kBlockBytes;
      size -= kBlockBytes;
    }
    if (FeedBlock(samples)) {
      result = KO_OK;
      break;
    }
  }
  if (m_outputCallback) {
    if (flush) {
      // A flush of the converter, then an empty piece: the host's input
      // callback sees two zero-length calls at the end, which hosts take as
      // the end of the audio.
      if (DeliverAudio(callData, *consumed + size) >= 0) DeliverAudio(callData, 0);
    } else if (*consumed > 0) {
      DeliverAudio(callData, *consumed);
    }
  }
  return result;
}

int32_t CAudioPipeline::PrepareOutput() {
  const double block = static_cast<double>(m_outputFormat.rate) * 64.0 / std::max(m_inputFormat.rate, 1u) + 0.5;
  const int32_t blockBytes = static_cast<int32_t>(std::min(block, 1.0e6)) * 2;
  const int32_t result = BuildAudioConverter(m_outputConverter, m_inputFormat, m_outputFormat, blockBytes);
  if (result < 0 && !m_outputRefusalLogged) {
    m_outputRefusalLogged = true;
    VOX_LOG(kLogError, "output audio conversion %u Hz to %u Hz not available [%d]\n", m_inputFormat.rate,
            m_outputFormat.rate, result);
  }
  return result;
}

int32_t CAudioPipeline::DeliverAudio(const uint8_t* data, uint32_t bytes) {
  const bool flush = bytes == 0;
  if (!m_outputReady) {
    const int32_t prepared = PrepareOutput();
    if (prepared < 0) return prepared;
    m_outputReady = 1;
  }
  if (m_inputCallback) m_inputCallback(data, bytes, m_inputUserData);
  const uint32_t bitsPerFrame = std::max(m_outputFormat.channels * m_outputFormat.bitsPerSample, 1u);
  auto hand = [&](const void* piece, uint32_t pieceBytes) {
    if (pieceBytes == 0) return;
    m_outputCallback(piece, pieceBytes, m_outputUserData);
    m_outputSamples += static_cast<uint64_t>(pieceBytes) * 8 / bitsPerFrame;
  };
  if (!m_outputConverter.IsBuilt()) {
    if (!flush) hand(data, bytes);
    return KO_OK;
  }
  int16_t piece[kDeliveryBytes / 2];
  for (;;) {
    uint32_t produced = 0;
    uint32_t taken = 0;
    if (flush) {
      m_outputConverter.Flush(piece, kDeliveryBytes, &produced);
    } else {
      m_outputConverter.Convert(data, static_cast<int32_t>(std::min(bytes, kMaxSlice)), piece, kDeliveryBytes,
                                &taken, &produced);
      data += taken;
      bytes -= taken;
    }
    if (produced == 0 && taken == 0) break;
    hand(piece, produced);
    if (!flush && bytes == 0) break;
  }
  return KO_OK;
}
