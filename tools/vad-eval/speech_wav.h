// 16-bit mono PCM WAV files for the speech tools, tests and benchmarks,
// read through the example host's WAV parser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wav_file.h"

struct WavData {
  uint32_t sampleRate = 0;
  std::vector<int16_t> samples;
};

// False unless the file is a 16-bit mono integer PCM WAV.
inline bool ReadWavFile(const std::string& path, WavData& out) {
  WavAudio wav;
  std::string error;
  if (!ReadWavFile(path, &wav, &error)) return false;
  if (wav.formatTag != kWavFormatPcm || wav.channels != 1 || wav.bitsPerSample != 16) return false;
  out.sampleRate = wav.rate;
  out.samples.resize(wav.data.size() / 2);
  if (!out.samples.empty()) std::memcpy(out.samples.data(), wav.data.data(), out.samples.size() * 2);
  return true;
}

// Writes 16-bit mono PCM; false when the file cannot be written.
inline bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  auto u32 = [&](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto u16 = [&](uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(1);
  u32(sampleRate);
  u32(sampleRate * 2);
  u16(2);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(dataBytes);
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return std::fclose(f) == 0;
}
