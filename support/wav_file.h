// WAV reading and writing for the example host, the tools and the tests:
// parses RIFF/WAVE files of
// integer PCM (8, 16, 24, 32 bit) and 32-bit float, and turns them into the
// sample layout the engine takes (8-bit signed, 16-bit, or 32-bit floats on
// the scale of a signed 32-bit integer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr uint16_t kWavFormatPcm = 1;
inline constexpr uint16_t kWavFormatFloat = 3;
inline constexpr uint16_t kWavFormatExtensible = 0xFFFE;

// A parsed WAV file: its format and the sample bytes as stored (whole frames
// only, little-endian, interleaved).
struct WavAudio {
  uint16_t formatTag = 0;  // kWavFormatPcm or kWavFormatFloat (extensible resolved)
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bitsPerSample = 0;
  uint16_t blockAlign = 0;
  std::vector<uint8_t> data;

  uint64_t Frames() const { return blockAlign != 0 ? data.size() / blockAlign : 0; }
};

// Parses a whole file image. A data chunk that claims more bytes than the
// file holds (streamed writers leave 0xFFFFFFFF) is cut to what is there.
// false with a reason in *error for anything else malformed or unsupported.
bool ParseWav(const uint8_t* bytes, size_t size, WavAudio* out, std::string* error);
bool ReadWavFile(const std::string& path, WavAudio* out, std::string* error);
// Appends the whole file to *bytes; false when it cannot be opened or read
// (errno then says why).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Every frame's mean over the channels, as values in -1..1 (floats as
// stored, NaN as 0).
std::vector<double> WavMono(const WavAudio& wav);

// The audio at another rate (1 to kWavMaxResampleRate Hz), as 32-bit float
// samples with the same channels: each channel through a windowed-sinc
// low-pass at 0.45 of the lower rate, so nothing folds back. false with a
// reason in *error for a rate outside that range or a malformed input.
inline constexpr uint32_t kWavMaxResampleRate = 768000;
bool ResampleWav(const WavAudio& wav, uint32_t rate, WavAudio* out, std::string* error);

// Audio in a layout the engine accepts as PCM input.
struct EngineAudio {
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;  // 8 signed, 16 signed, 32 float on the int32 scale
  std::vector<uint8_t> bytes;

  uint32_t BlockAlign() const { return channels * (bits / 8); }
  double Seconds() const {
    return BlockAlign() != 0 && rate != 0 ? static_cast<double>(bytes.size()) / BlockAlign() / rate : 0.0;
  }
};

// The engine takes at most this many channels; more are mixed down to mono.
inline constexpr uint32_t kEngineMaxChannels = 8;

// 8-bit unsigned becomes signed, 24-bit becomes 16-bit (the top two bytes),
// 32-bit integers become floats of the same value, 32-bit floats are clamped
// to -1..1 and scaled by 2^31 (the top held just below it), 16-bit passes
// unchanged. Files with more than
// kEngineMaxChannels channels become 16-bit mono.
bool PrepareEngineAudio(const WavAudio& wav, EngineAudio* out, std::string* error);

// Writes a 16-bit PCM WAV; the header's sizes are filled in by Close.
class CWavWriter {
public:
  CWavWriter() = default;
  ~CWavWriter() { Close(); }
  CWavWriter(const CWavWriter&) = delete;
  CWavWriter& operator=(const CWavWriter&) = delete;

  bool Open(const std::string& path, uint32_t rate, uint16_t channels);
  bool Write(const void* data, size_t bytes);
  // Patches the sizes and closes; false when any write failed.
  bool Close();
  uint64_t DataBytes() const { return m_dataBytes; }
  bool IsOpen() const { return m_file != nullptr; }

private:
  FILE* m_file = nullptr;
  uint64_t m_dataBytes = 0;
  bool m_failed = false;
};
