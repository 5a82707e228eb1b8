/*
 * Codec factories that refuse every id, plus slots that each hold at most one decoder or encoder.
 * Setup releases the current codec before asking the factory, so a refusal leaves the slot empty
 * and inactive. Query and Configure work only with an active, ready codec, and Release clears the
 * slot back to PCM. Both factories shown set the out pointer to null and return an error, so
 * neither slot becomes active.
 */
#include "common/audio_codec.h"

#include "voxavatar.h"

// kAudioFormatNone gets KO_ERR_FORMAT; every other id gets KO_ERR_MISSING.
int32_t CreateAudioDecoder(CAudioDecoder** decoder, int32_t formatId) {
  if (decoder) *decoder = nullptr;
  return formatId == kAudioFormatNone ? KO_ERR_FORMAT : KO_ERR_MISSING;
}

int32_t CreateAudioEncoder(CAudioEncoder** encoder, int32_t formatId, const CAudioFormat&) {
  if (encoder) *encoder = nullptr;
  return formatId >= 1 && formatId <= 3 ? KO_ERR_FORMAT : KO_ERR_MISSING;
}

void RecomputeAudioBitRate(int32_t formatId, CAudioFormat& format) {
  if (formatId >= 0 && formatId <= 3) {
    // For example 16 bits × 8000 Hz × 1 channel gives 128000; other ids leave bitRate unchanged.
    format.bitRate = format.bitsPerSample * format.rate * format.channels;
  }
}

int32_t AudioFormatIdOfDecoderType(int32_t typeId) {
  static constexpr int32_t kFormatOfType[] = {0, 7, 2, 3, 4, 5, 8, 6, 9};  // types 2..10
  if (typeId < 2 || typeId > 10) return -1;
  // The table is indexed by typeId - 2, for example type 3 maps to format 7.
  return kFormatOfType[typeId - 2];
}

int32_t CAudioDecoderSlot::Setup(int32_t formatId, CAudioFormat& format) {
  Release();
  // The codec word is cleared even when the factory then refuses.
  format.codecWord = 0;
  CAudioDecoder* decoder = nullptr;
  const int32_t result = CreateAudioDecoder(&decoder, formatId);
  // A non-negative result with a null decoder is turned into KO_ERR_MISSING.
  if (result < 0 || decoder == nullptr) return result < 0 ? result : KO_ERR_MISSING;
  m_decoder = decoder;
  m_active = 1;
  return KO_OK;
}

int32_t CAudioDecoderSlot::GetFormatId() const {
  // An empty slot reports PCM; an unknown decoder type gives -1.
  return m_decoder ? AudioFormatIdOfDecoderType(m_decoder->TypeId()) : kAudioFormatPcm;
}

int32_t CAudioDecoderSlot::QueryFormat(CAudioFormat& format) const {
  if (!m_active || m_decoder == nullptr || !m_decoder->IsReady()) return KO_ERR_NOT_READY;
  AudioCodecInfo info{};
  // Only channels, bits and rate are copied back.
  m_decoder->GetInfo(0, 0, &info);
  format.channels = info.channels;
  format.bitsPerSample = info.bitsPerSample;
  format.rate = info.rate;
  return KO_OK;
}

void CAudioDecoderSlot::Reset() {
  if (m_decoder) m_decoder->Reset();
}

void CAudioDecoderSlot::Release() {
  if (m_decoder) m_decoder->Release();
  m_decoder = nullptr;
  m_active = 0;
}

int32_t CAudioEncoderSlot::Setup(int32_t formatId, CAudioFormat& format) {
  Release();
  CAudioEncoder* encoder = nullptr;
  const int32_t result = CreateAudioEncoder(&encoder, formatId, format);
  if (result < 0 || encoder == nullptr) return result < 0 ? result : KO_ERR_MISSING;
  m_encoder = encoder;
  // The id is kept so that Configure can recompute the bit rate.
  m_formatId = formatId;
  m_active = 1;
  return KO_OK;
}

int32_t CAudioEncoderSlot::Configure(CAudioFormat& format) {
  if (!m_active || m_encoder == nullptr || !m_encoder->IsReady()) return KO_ERR_NOT_READY;
  const AudioCodecLayout requested{format.channels, format.bitsPerSample, format.rate};
  // granted starts as the request, so fields the encoder leaves untouched keep the requested
  // values.
  AudioCodecLayout granted = requested;
  m_encoder->Configure(&requested, &granted);
  format.channels = granted.channels;
  format.bitsPerSample = granted.bitsPerSample;
  format.rate = granted.rate;
  RecomputeAudioBitRate(m_formatId, format);
  return KO_OK;
}

void CAudioEncoderSlot::Reset(const CAudioFormat& format) {
  if (m_encoder == nullptr) return;
  // Drain what the encoder still holds; nobody wants it after a reset.
  uint8_t scratch[4096];
  uint32_t produced = 0;
  // The loop is capped at 1024 drains of 4096 bytes, so an encoder that keeps answering 1 cannot
  // loop forever; the output is discarded.
  for (int guard = 0; guard < 1024 && m_encoder->Drain(scratch, sizeof scratch, &produced) == 1; ++guard) {
  }
  const AudioCodecLayout requested{format.channels, format.bitsPerSample, format.rate};
  AudioCodecLayout granted = requested;
  m_encoder->Configure(&requested, &granted);
  // The encoder is reconfigured with the same format and then finished with the granted layout.
  m_encoder->Finish(&granted);
}

void CAudioEncoderSlot::Release() {
  if (m_encoder) m_encoder->Release();
  m_encoder = nullptr;
  m_active = 0;
  m_formatId = 0;
}

uint32_t CAudioEncoderSlot::InputFrameBytes() const {
  // Returns 0 when the slot is empty.
  return m_encoder ? m_encoder->InputFrameBytes() : 0;
}
