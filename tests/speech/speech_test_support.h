// Helpers shared by the speech tests.
#pragma once

#include <algorithm>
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
