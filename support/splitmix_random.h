// A small deterministic generator (splitmix64) for the training and
// measuring tools: the same seed gives the same perturbations and samples
// on every machine and standard library.
#pragma once

#include <cstdint>

class CSplitMixRandom {
public:
  explicit CSplitMixRandom(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [a, b).
  double Uniform(double a, double b) { return a + (b - a) * static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Uniform in 0 .. n - 1 (n > 0).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

private:
  uint64_t m_state;
};
