// Minimal reader of 16-bit mono PCM WAV files, for tools and tests only.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct WavData {
  uint32_t sampleRate = 0;
  std::vector<int16_t> samples;
};

// False unless the file is RIFF/WAVE with a 16-bit mono PCM "fmt " chunk
// and a "data" chunk.
inline bool ReadWavFile(const std::string& path, WavData& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, &bytes[at], 2);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (size > bytes.size() - body) return false;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
      if (u16(body) != 1 || u16(body + 2) != 1 || u16(body + 14) != 16) return false;
      out.sampleRate = u32(body + 4);
      haveFormat = true;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0 && haveFormat) {
      out.samples.resize(size / 2);
      std::memcpy(out.samples.data(), &bytes[body], out.samples.size() * 2);
      return true;
    }
    at = body + size + (size & 1u);
  }
  return false;
}
