// 16-bit mono PCM WAV files for the speech tools, tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/wav_file.h"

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
