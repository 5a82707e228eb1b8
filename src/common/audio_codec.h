// Codec interfaces and the pipeline's decoder and encoder slots. No codec is
// built in: the factories refuse every coded id, so the slots stay empty and
// only PCM flows. A codec added behind the factories plugs in here.
#pragma once

#include <cstdint>

#include "common/audio_format.h"

struct AudioCodecInfo {
  uint32_t reserved;
  uint32_t channels;
  uint32_t bitsPerSample;
  uint32_t rate;
};

struct AudioCodecLayout {
  uint32_t channels;
  uint32_t bitsPerSample;
  uint32_t rate;
};

class CAudioDecoder {
public:
  virtual void Release() = 0;
  virtual bool IsReady() = 0;
  virtual void Decode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outCapacity,
                      uint32_t* used, uint32_t* produced) = 0;
  virtual void Reset() = 0;
  virtual uint32_t FrameSamples() = 0;
  virtual int32_t TypeId() = 0;
  virtual void GetInfo(uint32_t, uint32_t, AudioCodecInfo* info) = 0;

protected:
  virtual ~CAudioDecoder() = default;
};

class CAudioEncoder {
public:
  virtual void Release() = 0;
  virtual bool IsReady() = 0;
  virtual void Configure(const AudioCodecLayout* requested, AudioCodecLayout* granted) = 0;
  virtual void Finish(const AudioCodecLayout* layout) = 0;
  // 1 while more output is pending.
  virtual int32_t Drain(uint8_t* out, uint32_t capacity, uint32_t* produced) = 0;
  virtual void EncodeFrames(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t outCapacity,
                            uint32_t* used, uint32_t* produced) = 0;
  virtual uint32_t OutputFrameBytes() = 0;
  virtual uint32_t InputFrameBytes() = 0;

protected:
  virtual ~CAudioEncoder() = default;
};

// -10301 for id 1, -10302 for every other id; *decoder is set to null.
int32_t CreateAudioDecoder(CAudioDecoder** decoder, int32_t formatId);
// -10301 for ids 1 to 3, -10302 for every other id; *encoder is set to null.
int32_t CreateAudioEncoder(CAudioEncoder** encoder, int32_t formatId, const CAudioFormat& format);

// For ids 0 to 3 the bit rate becomes bits x rate x channels.
void RecomputeAudioBitRate(int32_t formatId, CAudioFormat& format);

// Decoder type id to audio format id; -1 for unknown types.
int32_t AudioFormatIdOfDecoderType(int32_t typeId);

class CAudioDecoderSlot {
public:
  ~CAudioDecoderSlot() { Release(); }
  // Clears the codec word and asks the factory; returns its refusal.
  int32_t Setup(int32_t formatId, CAudioFormat& format);
  // 0 when empty (PCM).
  int32_t GetFormatId() const;
  // -10303 unless a ready decoder sits in the slot.
  int32_t QueryFormat(CAudioFormat& format) const;
  void Reset();
  void Release();
  bool IsActive() const { return m_active != 0; }

private:
  uint8_t m_active = 0;
  CAudioDecoder* m_decoder = nullptr;
};

class CAudioEncoderSlot {
public:
  ~CAudioEncoderSlot() { Release(); }
  int32_t Setup(int32_t formatId, CAudioFormat& format);
  // -10303 unless a ready encoder sits in the slot.
  int32_t Configure(CAudioFormat& format);
  void Reset(const CAudioFormat& format);
  void Release();
  bool IsActive() const { return m_active != 0; }
  uint32_t InputFrameBytes() const;

private:
  int32_t m_formatId = 0;
  uint8_t m_active = 0;
  CAudioEncoder* m_encoder = nullptr;
};
