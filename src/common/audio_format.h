// The audio format record that travels between the parameter apply and the
// audio pipeline, and the normaliser that turns a requested format into one
// the engine can handle.
#pragma once

#include <cstdint>

enum class AudioDirection { Input, Output };

// One audio format, as the parameter apply hands it to the audio stage and
// the stage keeps it. The setting words belong to the context and the codec
// slots; nothing in the audio path reads them, but they travel with the
// record.
struct CAudioFormat {
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bitRate = 0;
  uint32_t bitsPerSample = 0;
  uint8_t sampleFlag = 0;  // key 8 sub-key 2 (input) or key 24 sub-key 1 (output)
  uint8_t setting = 0;
  uint32_t settings[3] = {0, 0, 0};
  uint32_t codecWord = 0;

  // Channels, bits and rate: what decides whether two formats need a converter.
  bool SameLayout(const CAudioFormat& other) const {
    return channels == other.channels && bitsPerSample == other.bitsPerSample &&
           rate == other.rate;
  }
};

// Audio format ids: 0 is linear PCM, 1 means none, 2 to 9 are coded formats
// the engine knows by their rates but has no codec for.
constexpr int32_t kAudioFormatPcm = 0;
constexpr int32_t kAudioFormatNone = 1;
constexpr int32_t kAudioFormatLastId = 9;

constexpr uint32_t kSpeechRate = 8000;
constexpr uint32_t kPcmMinRate = 5512;
constexpr uint32_t kPcmMaxRate = 96000;
constexpr uint32_t kPcmMaxChannels = 8;

// What speech analysis always receives: mono, 8000 Hz, 16 bits (bit rate 128000).
CAudioFormat SpeechAudioFormat();

// Rewrites channels, rate, bits and (for PCM) the bit rate in place.
// 0; -10301 for id 1; -10307 for ids outside 0..9 (the record is left as it
// was in both failure cases). Ids 2..9 normalise fine; their codecs refuse
// them later.
int32_t NormalizeAudioFormat(AudioDirection direction, int32_t formatId, CAudioFormat& format);
