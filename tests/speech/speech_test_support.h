// Helpers shared by the speech tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "speech/viseme_list.h"

// Gaussian noise of the given standard deviation, reproducible by seed.
inline std::vector<int16_t> Noise(size_t n, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist(0.0, amplitude);
  std::vector<int16_t> out(n);
  for (auto& s : out) s = static_cast<int16_t>(std::clamp(dist(rng), -32768.0, 32767.0));
  return out;
}

// The samples with Gaussian noise at an SNR against their speech (the mean
// power of the 64-sample blocks within 40 dB of the loudest).
inline std::vector<int16_t> WithNoise(const std::vector<int16_t>& clean, double snrDb, uint32_t seed) {
  const size_t blocks = clean.size() / 64;
  std::vector<double> power(blocks, 0.0);
  double top = 0.0, sum = 0.0;
  size_t loud = 0;
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < 64; ++i) power[b] += double(clean[b * 64 + i]) * clean[b * 64 + i] / 64.0;
    top = std::max(top, power[b]);
  }
  for (size_t b = 0; b < blocks; ++b)
    if (power[b] > top * 1e-4) sum += power[b], ++loud;
  const double deviation = loud ? std::sqrt(sum / double(loud) / std::pow(10.0, snrDb / 10.0)) : 0.0;
  const std::vector<int16_t> noise = Noise(clean.size(), deviation, seed);
  std::vector<int16_t> out(clean.size());
  for (size_t i = 0; i < clean.size(); ++i)
    out[i] = static_cast<int16_t>(std::clamp(int(clean[i]) + noise[i], -32768, 32767));
  return out;
}

// "id:weight:active" per event, for compact expectations.
inline std::string ShowVisemes(const VisemeList& list, int decimals) {
  std::string s;
  char buf[48];
  for (const VisemeEvent& e : list) {
    std::snprintf(buf, sizeof(buf), "%s%u:%.*f:%u", s.empty() ? "" : " ", e.visemeId, decimals, e.weight, e.active);
    s += buf;
  }
  return s;
}
