// Signals and measurements shared by the audio tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace audiotest {


// Interleaved PCM of a sine (same on every channel) in the engine's input
// encodings: 8-bit signed, 16-bit, 32-bit float on the 32-bit integer scale.
inline std::vector<uint8_t> Tone(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t frames,
                                 double frequency, double amplitude /* 0..1 */) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * bits / 8);
  uint8_t* p = bytes.data();
  for (uint32_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
    for (uint32_t ch = 0; ch < channels; ++ch) {
      if (bits == 8) {
        *p++ = static_cast<uint8_t>(static_cast<int8_t>(std::lround(v * 127.0)));
      } else if (bits == 16) {
        const int16_t s = static_cast<int16_t>(std::lround(v * 32767.0));
        *p++ = static_cast<uint8_t>(s & 0xFF);
        *p++ = static_cast<uint8_t>((s >> 8) & 0xFF);
      } else {
        const float f = static_cast<float>(v * 2147418112.0);
        std::memcpy(p, &f, 4);
        p += 4;
      }
    }
  }
  return bytes;
}

inline double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Magnitude of one DFT bin (Goertzel), normalised to the sine amplitude.
inline double ToneLevel(const std::vector<int16_t>& s, size_t from, size_t to, double frequency,
                        double rate) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  double re = 0.0, im = 0.0;
  for (size_t i = from; i < to; ++i) {
    re += s[i] * std::cos(w * static_cast<double>(i));
    im -= s[i] * std::sin(w * static_cast<double>(i));
  }
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(to - from);
}

}  // namespace audiotest
